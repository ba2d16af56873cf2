// Errors as values. Every fallible operation returns base::Result<T>; a layer that passes an
// error on puts its own context in front ("failed to clean output dir: " + cause), so the final
// text reads as a chain.
//
// An error also carries a kind, which travels unchanged through every Wrap. Code that must
// decide (retry, give up, map to another error) tests the kind, never the text: the texts are
// for people and may be reworded without changing what the program does.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

enum class ErrorKind {
  // Nothing a caller decides on.
  kOther,
  // The statement never reached the server ("driver: bad connection"): it may go to another
  // connection as it is.
  kBadConnection,
  // A read from the server failed and the connection was closed ("invalid connection").
  kInvalidConnection,
  // Any other failure that left the connection unusable, so that it was closed: a malformed or
  // out-of-sequence packet, a write cut short after the statement was partly sent.
  kBrokenConnection,
  // The server answered with an error packet; code() holds its error number.
  kServer,
  // The peer sent more than the client agreed to hold; the connection was closed.
  kTooLarge,
  // A one-row read found no row ("sql: no rows in result set").
  kNoRows,
  // The model generator abandoned the run ("generate struct fail"): the text is the stop's own,
  // never wrapped in context, and main ends the process with status 2 after writing it.
  kFatalStop,
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // An error the server reported with its error number.
  static Error Server(int code, std::string message) {
    Error e(std::move(message), ErrorKind::kServer);
    e.code_ = code;
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The server's error number for kServer, else 0.
  int code() const { return code_; }

  bool IsBadConnection() const { return kind_ == ErrorKind::kBadConnection; }
  bool IsInvalidConnection() const { return kind_ == ErrorKind::kInvalidConnection; }
  // Whether the connection the operation ran on was given up halfway through it (read failed,
  // packet broken or out of sequence, write cut short): the statement may or may not have run,
  // and a fresh connection would start clean.
  bool IsBrokenConnection() const {
    return kind_ == ErrorKind::kInvalidConnection || kind_ == ErrorKind::kBrokenConnection;
  }
  bool IsServer() const { return kind_ == ErrorKind::kServer; }
  bool IsTooLarge() const { return kind_ == ErrorKind::kTooLarge; }
  bool IsNoRows() const { return kind_ == ErrorKind::kNoRows; }
  bool IsFatalStop() const { return kind_ == ErrorKind::kFatalStop; }

  // Returns a new error whose text is context + ": " + this error's text, of the same kind.
  Error Wrap(std::string_view context) const {
    Error e = *this;
    e.message_ = std::string(context) + ": " + message_;
    return e;
  }

  // The same text as another kind (a layer that classes a failure anew).
  Error As(ErrorKind kind) const {
    Error e = *this;
    e.kind_ = kind;
    if (kind != ErrorKind::kServer) e.code_ = 0;
    return e;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  int code_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Whether r failed with an error that test holds for: FailedWith(r, &Error::IsBadConnection).
template <typename T>
bool FailedWith(const Result<T>& r, bool (Error::*test)() const) {
  return !r && (r.error().*test)();
}

// Wraps an error with context, ready to return.
inline std::unexpected<Error> Wrap(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(cause.Wrap(context));
}

}  // namespace base
