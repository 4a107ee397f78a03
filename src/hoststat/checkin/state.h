#pragma once
// A task's status handle. Every long-running task reports through one: "OK", "Warn", "Error"
// or "Unfinished" after each pass, and Exit() on every way out of its function.

#include <functional>
#include <memory>
#include <string>

namespace px::checkin {

class State {
 public:
  virtual ~State() = default;
  virtual void Ok() = 0;
  virtual void Warn(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  virtual void Unfinished(const std::string& text) = 0;
  // Ok() when ok, else Error("").
  virtual void CondOk(bool ok) = 0;
  // Ends the task: stores "Exited" (or its variant); after an unexpected failure "Error" first.
  virtual void Exit() = 0;
  // The task's current status in the table.
  virtual std::string Get() = 0;
  virtual std::string Name() const = 0;
  // Sets the callback called with every status stored.
  virtual void Subscribe(std::function<void(const std::string&)> callback) = 0;
};

}  // namespace px::checkin
