// Matchers for texts checked against a regular expression (RE2 syntax) on every platform:
// GoogleTest's own regular expressions on Windows know no classes or counts.
#pragma once

#include <gmock/gmock.h>
#include <re2/re2.h>

#include <string>

namespace ostrel::testing {

// The whole text matches the pattern.
MATCHER_P(MatchesPattern, pattern, "matches the pattern " + ::testing::PrintToString(std::string(pattern))) {
  return RE2::FullMatch(std::string(arg), std::string(pattern));
}

// Some part of the text matches the pattern ("^" is the start of the text).
MATCHER_P(ContainsPattern, pattern,
          "contains the pattern " + ::testing::PrintToString(std::string(pattern))) {
  return RE2::PartialMatch(std::string(arg), std::string(pattern));
}

}  // namespace ostrel::testing
