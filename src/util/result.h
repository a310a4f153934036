// Error values: operations return a result or an error carrying its message text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ostrel {

// An error value; empty message means "no error".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  explicit operator bool() const { return !message_.empty(); }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// A value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  T& Value() { return *value_; }
  const T& Value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  const Error& Err() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace ostrel
