#include "xnet/conn/cancel.h"

namespace px::xnet::conn {

// The action runs under the lock so that ClearOnCancel can promise it has finished.
void CancelHandle::Cancel() {
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  if (action_) action_();
}

bool CancelHandle::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void CancelHandle::OnCancel(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  action_ = std::move(fn);
  if (cancelled_ && action_) action_();
}

void CancelHandle::ClearOnCancel() {
  std::lock_guard lock(mu_);
  action_ = nullptr;
}

}  // namespace px::xnet::conn
