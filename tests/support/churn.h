#pragma once
// Load on the host for end-to-end tests, made by the px-churn helper program: processes that
// start and exit, or loopback TCP connections that open and close, at a steady rate, until
// the object goes.

#include <memory>
#include <string>

#include "support/process.h"

namespace px::testing {

class Churn {
 public:
  // `perSecond` processes a second, each living `lifeMs` milliseconds.
  static std::unique_ptr<Churn> Processes(int perSecond, int lifeMs);
  // `perSecond` connections a second until `total` were made. The server side closes first,
  // so the rows left in TIME_WAIT (about `total` for a minute) hold no ephemeral port.
  static std::unique_ptr<Churn> Connections(int perSecond, int total);
  ~Churn();  // stops the helper, which reaps what it started
  // How many were made, as of the helper's last report (once a second).
  long Count();

 private:
  explicit Churn(const std::vector<std::string>& args);
  std::unique_ptr<Process> proc_;
};

}  // namespace px::testing
