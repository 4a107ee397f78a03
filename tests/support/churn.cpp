/*
 * Runs the px-churn helper as a child process for the lifetime of a Churn object: the factories
 * choose its mode, the constructor returns once it prints "ready", and the destructor ends it with
 * SIGTERM.
 */
#include "support/churn.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>

namespace px::testing {

Churn::Churn(const std::vector<std::string>& args) {
  proc_ = std::make_unique<Process>(BinaryDir() + "/tests/px-churn", args);
  if (!proc_->WaitForStdout("ready", std::chrono::seconds(20))) {
    throw std::runtime_error("px-churn did not start:\n" + proc_->Transcript());
  }
}

std::unique_ptr<Churn> Churn::Processes(int perSecond, int lifeMs) {
  return std::unique_ptr<Churn>(
      new Churn({"processes", std::to_string(perSecond), std::to_string(lifeMs)}));
}

std::unique_ptr<Churn> Churn::Connections(int perSecond, int total) {
  return std::unique_ptr<Churn>(
      new Churn({"connections", std::to_string(perSecond), std::to_string(total)}));
}

Churn::~Churn() {
  proc_->Signal(SIGTERM);
  proc_->Wait(std::chrono::seconds(20));
}

long Churn::Count() {
  const auto lines = proc_->StdoutLines();
  // Searching from the end finds the newest report: after "count 50" and "count 100" the result is
  // 100.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->rfind("count ", 0) == 0) return std::stol(it->substr(6));
  }
  return 0;
}

}  // namespace px::testing
