#pragma once
// A cancellation handle: one side calls Cancel() from any thread, the side doing the work
// registers what to do then (close a connection, wake a wait). Used for dials and requests.

#include <functional>
#include <mutex>

namespace px::xnet::conn {

class CancelHandle {
 public:
  CancelHandle() = default;
  CancelHandle(const CancelHandle&) = delete;
  CancelHandle& operator=(const CancelHandle&) = delete;

  // Abandons the work this handle was given to. Idempotent; callable before, during or after it.
  void Cancel();
  bool Cancelled() const;

  // For the side doing the work: runs `fn` on Cancel() (in the cancelling thread), or at once
  // here when the handle is already cancelled. One action at a time; a new one replaces the
  // old. The action must not call back into this handle.
  void OnCancel(std::function<void()> fn);
  // Drops the action; once this returns the action is not running and will not run.
  void ClearOnCancel();

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;        // guarded by mu_
  std::function<void()> action_;  // guarded by mu_
};

}  // namespace px::xnet::conn
