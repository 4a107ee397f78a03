/*
 * Records a stack when a Panic is built, and later reads text or stack from an exception_ptr by
 * rethrowing it, so the pointer must not be null.
 */
#include "base/panic.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace px {

Panic::Panic(const std::string& text) : std::runtime_error(text), stack_(CurrentStack(1)) {}

std::string CurrentStack(int skip) {
  std::ostringstream out;
  // The extra one hides this function's own frame; 64 caps the depth.
  out << boost::stacktrace::stacktrace(static_cast<std::size_t>(skip) + 1, 64);
  return out.str();
}

std::string ExceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string ExceptionStack(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    return p.Stack();
  } catch (...) {
    return CurrentStack(1);
  }
}

}  // namespace px
