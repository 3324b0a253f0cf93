// Errors as values: a null Error means success, a non-null one carries a message and, when it was
// made by wrapping or joining, the errors it wraps. Sentinels are named constants compared by
// identity (errors::Is), which sees through any depth of wrapping and joining.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumelui {

class Error {
 public:
  Error() = default;  // no error

  // A new error with the given text; each call makes a distinct identity.
  static Error New(std::string text);
  // An error with the full text given that wraps `inner` (Go's fmt.Errorf with %w somewhere in it).
  static Error Wrapping(std::string text, Error inner);

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Error& other) const { return node_ == other.node_; }  // identity

  // The message; empty for no error.
  const std::string& Message() const;
  // The errors this one wraps directly (one for Wrap, several for Join).
  const std::vector<Error>& Unwrap() const;

 private:
  struct Node {
    std::string text;
    std::vector<Error> wrapped;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
  friend Error Join(std::vector<Error> errs);
};

// "prefix: inner"; no error stays no error.
Error Wrap(Error inner, std::string_view prefix);
// The non-null errors of the list, texts joined by newlines; no error when there are none.
Error Join(std::vector<Error> errs);

namespace errors {
// Whether err is target or wraps it (through Wrap, Wrapping and Join at any depth).
bool Is(const Error& err, const Error& target);
}  // namespace errors

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace lumelui
