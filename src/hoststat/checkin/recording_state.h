/*
 * Keeps a task's statuses in memory, so that a test can pass it as a State and read back what was
 * reported. The reporting methods all end in store(), which appends to the history under the mutex
 * and then calls the subscriber. Nothing is written to the process-wide table.
 */
#pragma once
// A State for tests: records every status stored, in order, with its event text.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hoststat/checkin/state.h"

namespace px::checkin {

class RecordingState : public State {
 public:
  explicit RecordingState(std::string name = "test") : name_(std::move(name)) {}

  void Ok() override { store("OK", ""); }
  void Warn(const std::string& text) override { store("Warn", text); }
  void Error(const std::string& text) override { store("Error", text); }
  void Unfinished(const std::string& text) override { store("Unfinished", text); }
  void CondOk(bool ok) override { ok ? Ok() : Error(""); }
  // Stores plain "Exited" whatever came before, and later statuses are still accepted.
  void Exit() override { store("Exited", ""); }
  // Empty until something is stored; there is no initial "Started".
  std::string Get() override {
    std::lock_guard<std::mutex> l(mu_);
    return history_.empty() ? "" : history_.back().first;
  }
  std::string Name() const override { return name_; }
  void Subscribe(std::function<void(const std::string&)> callback) override {
    std::lock_guard<std::mutex> l(mu_);
    callback_ = std::move(callback);
  }

  // Every (status, event text) stored so far.
  std::vector<std::pair<std::string, std::string>> History() {
    std::lock_guard<std::mutex> l(mu_);
    return history_;
  }

 private:
  void store(const std::string& status, const std::string& text) {
    std::function<void(const std::string&)> cb;
    {
      std::lock_guard<std::mutex> l(mu_);
      history_.emplace_back(status, text);
      cb = callback_;
    }
    // Called on a copy after the lock is released, so the callback may itself use Get() or
    // History(), which take the same non-recursive mutex.
    if (cb) cb(status);
  }
  std::string name_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> history_;  // guarded by mu_
  std::function<void(const std::string&)> callback_;          // guarded by mu_
};

}  // namespace px::checkin
