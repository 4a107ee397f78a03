#pragma once
// A log destination for tests: keeps every line written, for checks on what was logged.

#include <mutex>
#include <string>
#include <string_view>

#include "log/log.h"

namespace px::log {

class CaptureSink : public Sink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu_);
    text_ += line;
  }
  // Everything written so far.
  std::string Text() {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    text_.clear();
  }

 private:
  std::mutex mu_;
  std::string text_;  // guarded by mu_
};

}  // namespace px::log
