// ws2_32 wrapper: the start-up of Windows sockets, shared by the dialer and the aggregator's
// sockets.
#include "w32/sockets.h"
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"

namespace px::w32 {
namespace {

constinit const windows::Proc<decltype(::WSAStartup)> wsaStartup{L"ws2_32.dll", "WSAStartup"};

}  // namespace

bool StartSockets() {
  static const bool started = [] {
    auto* start = wsaStartup.Get();
    WSADATA data;
    return start != nullptr && start(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace px::w32
