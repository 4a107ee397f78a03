#pragma once
// Ordinary failures are values: an Error carries the failure's code and text, a Result<T>
// either a value or an Error. Callers log them and go on; exceptions are kept for unexpected
// failures.

#include <string>
#include <utility>
#include <variant>

namespace px {

// What kind of failure an Error is, for callers that act on the kind: they compare codes, never
// texts.
enum class ErrorCode {
  kOk,                // no failure
  kNotFound,          // a file, key, name or address that is not there
  kPermissionDenied,  // the agent's user may not do it
  kUnavailable,       // a peer or resource that may come back: refused, reset, busy
  kInvalidArgument,   // input that is malformed or out of range
  kInternal,          // anything else
  kDeadlineExceeded,  // a time limit passed before the operation ended
  kUnimplemented,     // an operation this platform does not have
};

// A failure with a code and a text, or no failure at all (default-constructed), like a nil
// error.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : Error(ErrorCode::kInternal, std::move(text)) {}
  Error(ErrorCode code, std::string text) : text_(std::move(text)), code_(code) {}

  static Error None() { return Error(); }

  bool ok() const { return code_ == ErrorCode::kOk; }
  const std::string& Text() const { return text_; }
  ErrorCode code() const { return code_; }

  bool operator==(const Error& o) const = default;

 private:
  std::string text_;
  ErrorCode code_ = ErrorCode::kOk;
};

// The failure a Result holds when it was made from an Error that is no failure: such a result
// would hold neither a value nor a failure.
inline constexpr char kResultWithoutFailure[] =
    "internal error: a result was made from an error that is no failure";

// Either a value or a failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error err)                          // NOLINT: implicit on purpose
      : v_(err.ok() ? Error(ErrorCode::kInternal, kResultWithoutFailure) : std::move(err)) {}

  bool ok() const { return v_.index() == 0; }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; a no-failure Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace px
