#pragma once
// Test helpers of the network and socket collectors: the lines of the process-wide log and of
// the back-off loggers, captured.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hoststat/sys/explogger/explogger.h"
#include "log/log.h"

namespace px::sys::stats {

class capturedLines : public log::Sink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  // A back-off logger's destination that records "prefix text".
  explogger::LineLogger BackOffLine() {
    return [this](const std::string& prefix, const std::string& text) {
      WriteLine(prefix + " " + text);
    };
  }
  // How many lines contain text.
  int Count(std::string_view text) {
    int n = 0;
    for (const std::string& l : Get()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The process-wide log goes to a capturedLines for the scope's life.
class logCapture {
 public:
  explicit logCapture(int level = log::INFO) : lines(std::make_shared<capturedLines>()) {
    log::SetOutput(lines);
    log::SetLevel(level);
  }
  ~logCapture() {
    log::SetOutput(log::StderrSink());
    log::SetLevel(log::INFO);
  }
  std::shared_ptr<capturedLines> lines;
};

}  // namespace px::sys::stats
