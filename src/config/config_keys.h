// Every key of the configuration file with its default, unit, limits and reader: the one
// table that the configuration reference (docs/configuration.md) and the sample
// configuration file of the packages are generated from.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ostrel::config {

struct KeyInfo {
  std::string_view key;            // a key family ends with "."
  std::string_view kind;           // boolean, integer, 64-bit integer, text, list
  std::string_view default_value;  // as the file would hold it; empty: an empty value
  std::string_view unit;           // empty when the value has none
  std::string_view limits;         // what is done with values out of range; empty: none
  std::string_view read_by;        // the part of the agent that reads it
  std::string_view about;
};

// The keys in the order the loader applies them, then the key families.
std::span<const KeyInfo> ConfigKeys();

// The configuration reference in Markdown.
std::string ConfigurationReference();

// A configuration file with every key commented out at its default.
std::string SampleConfiguration();

}  // namespace ostrel::config
