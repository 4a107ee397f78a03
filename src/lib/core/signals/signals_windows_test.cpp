// The service control manager's stop road: an interrupt raised by code reaches the handler as
// Ctrl+C does, also when it is raised before delivery is armed. Each case runs in a process of
// its own (the signal queue is process-wide and made once).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/signals/platform.h"
#include "core/signals/signals.h"

namespace px::signals {
namespace {

using namespace std::chrono_literals;

std::future<Signal> handleInBackground() {
  auto received = std::make_shared<std::promise<Signal>>();
  auto future = received->get_future();
  std::thread([received] {
    bool first = true;
    HandleStandardSignals([&](Signal s) {
      if (first) received->set_value(s);
      first = false;
    });
  }).detach();
  return future;
}

TEST(RaiseInterrupt, ReachesTheHandlerOnceDeliveryIsArmed) {
  auto received = handleInBackground();
  while (!StandardSignalsArmed()) std::this_thread::sleep_for(1ms);
  RaiseInterrupt();
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(received.get(), Signal::kInterrupt);
}

TEST(RaiseInterrupt, RaisedBeforeDeliveryIsArmedIsKeptAndHandedOn) {
  RaiseInterrupt();
  auto received = handleInBackground();
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(received.get(), Signal::kInterrupt);
}

}  // namespace
}  // namespace px::signals
