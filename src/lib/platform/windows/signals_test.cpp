// The service control manager's stop road: an interrupt raised by code reaches the delivery as
// Ctrl+C does, also when it is raised before delivery is armed. Each case runs in a process of
// its own (delivery is process-wide and armed once).
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace px::platform {
namespace {

using namespace std::chrono_literals;

// Arms delivery; the future gets the first signal delivered.
std::future<Signal> deliverFirst() {
  auto received = std::make_shared<std::promise<Signal>>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  auto future = received->get_future();
  DeliverStandardSignals([received, first](Signal s) {
    if (first->exchange(false)) received->set_value(s);
  });
  return future;
}

TEST(RaiseInterrupt, ReachesTheDeliveryOnceItIsArmed) {
  EXPECT_FALSE(StandardSignalsArmed());
  auto received = deliverFirst();
  EXPECT_TRUE(StandardSignalsArmed());
  RaiseInterrupt();
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(received.get(), Signal::kInterrupt);
}

TEST(RaiseInterrupt, RaisedBeforeDeliveryIsArmedIsKeptAndHandedOn) {
  RaiseInterrupt();
  auto received = deliverFirst();
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(received.get(), Signal::kInterrupt);
}

}  // namespace
}  // namespace px::platform
