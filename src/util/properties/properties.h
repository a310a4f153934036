// A parsed properties file: keys with raw values, the comments before each key, the keys
// in file order, and "${name}" references expanded on reading.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/properties/encoding.h"
#include "util/result.h"

namespace ostrel::properties {

struct Properties {
  std::string Prefix = "${";  // opens a reference
  std::string Postfix = "}";  // closes a reference
  bool DisableExpansion = false;

  std::map<std::string, std::string> m;               // key -> raw value
  std::map<std::string, std::vector<std::string>> c;  // key -> comment lines directly before it
  std::vector<std::string> k;                         // keys in order of first appearance
  // key -> the lines (counted by line feeds, from 1) where the key stands, in file order;
  // the last one holds the value
  std::map<std::string, std::vector<int>> lines;

  // The key's value with references expanded (raw when DisableExpansion), or nothing for a
  // missing key. An expansion error goes to the error handler as "<error> in \"key = raw\"";
  // when the handler returns, the result is nothing.
  std::optional<std::string> Get(const std::string& key) const;

  // Like Get, but an expansion error is returned instead of handled.
  Result<std::optional<std::string>> TryGet(const std::string& key) const;

  // A copy of k.
  std::vector<std::string> Keys() const { return k; }

  // Expands every reference in text: a name that is a key gives its raw value, any other
  // name the environment variable of that name (empty when unset); inserted text is
  // expanded in turn. Errors: "malformed expression", "circular reference". unset, when
  // given, receives each name that is neither a key nor a set environment variable.
  Result<std::string> Expand(std::string_view text, std::vector<std::string>* unset = nullptr) const;
};

// Lexes and parses decoded text. Errors: the lexer's messages and "properties: Line %d: %s".
Result<Properties> Parse(const std::u32string& text);

// Decodes, parses and checks that every value expands.
Result<Properties> Load(std::string_view bytes, Encoding encoding);

// Expands environment references in path, reads the file, appends a line feed and loads it.
Result<Properties> LoadFile(const std::string& path, Encoding encoding);

// LoadFile, with every error sent to the error handler (by default the process ends).
Properties MustLoadFile(const std::string& path, Encoding encoding);

// The error handler of MustLoadFile and Get. The default writes the message to standard
// error behind the local date and time and ends the process with status 1.
using ErrorHandler = std::function<void(const Error&)>;
void SetErrorHandler(ErrorHandler handler);  // an empty handler restores the default
void HandleError(const Error& error);

}  // namespace ostrel::properties
