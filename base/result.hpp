// Errors as values. Every fallible operation returns base::Result<T>; a layer that passes an
// error on puts its own context in front ("failed to clean output dir: " + cause), so the final
// text reads as a chain.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Returns a new error whose text is context + ": " + this error's text.
  Error Wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + message_);
  }

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Wraps an error with context, ready to return.
inline std::unexpected<Error> Wrap(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(cause.Wrap(context));
}

}  // namespace base
