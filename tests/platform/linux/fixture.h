// The saved kernel files the parser tests read.
#pragma once

#include <string>

#include "util/temp_dir.h"

namespace ostrel::testing {

inline std::string Fixture(const std::string& name) {
  return ReadFile(std::string(OSTREL_TEST_DATA) + "/linux/" + name);
}

}  // namespace ostrel::testing
