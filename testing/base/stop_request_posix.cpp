#include <signal.h>
#include <unistd.h>

#include "testing/base/stop_request.h"

namespace px::testing {

namespace {

template <int kSignal>
void raiseAtSelf() {
  ::kill(::getpid(), kSignal);
}

constexpr StopRequest kRequests[] = {
    {"SIGTERM", "terminated", raiseAtSelf<SIGTERM>},
    {"SIGINT", "interrupt", raiseAtSelf<SIGINT>},
    {"SIGHUP", "hangup", raiseAtSelf<SIGHUP>},
};

}  // namespace

std::span<const StopRequest> StopRequests() { return kRequests; }

}  // namespace px::testing
