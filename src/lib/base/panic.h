#pragma once
// Unexpected failures raised by our own code. A Panic records the stack where it was raised so
// that the robust runner and the start-up task can report where a task failed.

#include <exception>
#include <stdexcept>
#include <string>

namespace px {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& text);
  // The stack at the point the Panic was constructed, one frame per line.
  const std::string& Stack() const { return stack_; }

 private:
  std::string stack_;
};

// The current stack, one frame per line, skipping `skip` innermost frames of the caller.
std::string CurrentStack(int skip = 0);

// Text of an in-flight exception: its what() for std::exception, a fixed text otherwise.
std::string ExceptionText(const std::exception_ptr& e);
// The stack captured with the exception when it is a Panic, else the stack of the caller.
std::string ExceptionStack(const std::exception_ptr& e);

}  // namespace px
