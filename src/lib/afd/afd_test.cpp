/*
 * Checks the episode life cycle, the cap on pending episodes, detector names and forwarding with a
 * bounded wait. A scripted detector supplies exact severities, so each opening, growth and closing
 * can be predicted update by update. The forwarding test swaps the global log output for a capture
 * and puts the stderr sink back at its end.
 */
#include "afd/afd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "testing/base/log_capture.h"

namespace px::afd {
namespace {

using api_client::Event;

// Reports the severities it is given, one per update; 0 means no fault.
class ScriptedDetector : public detector::Detector {
 public:
  explicit ScriptedDetector(std::deque<double>* script) : script_(script) {}
  std::optional<Fault> Update(double, double) override {
    // An exhausted script keeps answering 0, that is, no fault. The deque belongs to the test and
    // must outlive the detector.
    double s = script_->empty() ? 0 : script_->front();
    if (!script_->empty()) script_->pop_front();
    if (s == 0) return std::nullopt;
    return Fault{"stall", 0, s, "scripted"};
  }

 private:
  std::deque<double>* script_;
};

TEST(FaultDetector, AnEpisodeOpensGrowsAndClosesWithItsPeakSeverity) {
  // Seconds 100 to 102 form one episode with peak 9 and duration 3, the 0 at 103 closes it, and
  // the 6 at 104 opens another.
  std::deque<double> script{7, 9, 8, 0, 6, 0};
  FaultDetector fd;
  fd.Add("stall:disk", std::make_unique<ScriptedDetector>(&script));

  EXPECT_TRUE(fd.AddObservation(0, 0, 100));
  auto opened = fd.TakeUnrecordedFaults();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Start, 100u);
  EXPECT_EQ(opened[0].Duration, 1);
  EXPECT_EQ(opened[0].Score, 7);
  EXPECT_EQ(opened[0].Category, "stall:disk");
  EXPECT_EQ(opened[0].UUID.size(), 32u);

  EXPECT_TRUE(fd.AddObservation(0, 0, 101));
  EXPECT_TRUE(fd.AddObservation(0, 0, 102));
  // Growth changes only the open episode, so neither list gains an entry.
  EXPECT_TRUE(fd.TakeUnrecordedFaults().empty());
  EXPECT_TRUE(fd.TakeEndedFaults().empty());

  EXPECT_FALSE(fd.AddObservation(0, 0, 103));
  auto ended = fd.TakeEndedFaults();
  ASSERT_EQ(ended.size(), 1u);
  // The same UUID shows that the ended event is the one reported at opening.
  EXPECT_EQ(ended[0].UUID, opened[0].UUID);
  EXPECT_EQ(ended[0].Start, 100u);
  EXPECT_EQ(ended[0].Duration, 3);
  EXPECT_EQ(ended[0].Score, 9);

  // The next report is a new episode with an identifier of its own.
  EXPECT_TRUE(fd.AddObservation(0, 0, 104));
  auto next = fd.TakeUnrecordedFaults();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].UUID, opened[0].UUID);
  EXPECT_EQ(next[0].Start, 104u);
}

TEST(FaultDetector, KeepsOnlyTheNewestFifteenEpisodesBetweenTakes) {
  std::deque<double> script;
  // Each severity is followed by a 0, giving twenty episodes of one second over forty updates. The
  // cap drops severities 1 to 5, so the lists start at 6.
  for (int i = 1; i <= 20; i++) {
    script.push_back(i);
    script.push_back(0);
  }
  FaultDetector fd;
  fd.Add("x", std::make_unique<ScriptedDetector>(&script));
  for (std::uint32_t s = 1; s <= 40; s++) (void)fd.AddObservation(0, 0, s);
  auto opened = fd.TakeUnrecordedFaults();
  auto ended = fd.TakeEndedFaults();
  ASSERT_EQ(opened.size(), 15u);
  ASSERT_EQ(ended.size(), 15u);
  EXPECT_EQ(opened.front().Score, 6);
  EXPECT_EQ(opened.back().Score, 20);
  EXPECT_EQ(ended.front().Score, 6);
}

TEST(FaultDetector, RegisterTakesKnownNamesAndRefusesTheRestWholesale) {
  EXPECT_EQ(splitDetectorAndConfigNames("stall:disk"),
            std::make_pair(std::string("stall"), std::string("disk")));
  EXPECT_EQ(splitDetectorAndConfigNames("pile-up"),
            std::make_pair(std::string("pile-up"), std::string()));
  EXPECT_EQ(splitDetectorAndConfigNames("stall:disk:x"),
            std::make_pair(std::string("stall:disk:x"), std::string()));

  // An unknown config is accepted for a known kind; only the kind decides whether a name is
  // refused.
  for (const char* ok : {"stall:disk", "stall", "stall:other", "pile-up", "pile-up:x"}) {
    EXPECT_TRUE(createDetector(ok).ok()) << ok;
  }
  EXPECT_EQ(createDetector("stall:disk:x").error().Text(),
            "afd: unknown detector \"stall:disk:x\"");

  // A registry with a pile-up detector reports; a failed Register leaves it so.
  FaultDetector fd;
  ASSERT_TRUE(fd.Register({"pile-up"}).ok());
  EXPECT_EQ(fd.Register({"stall:disk", "bogus"}).Text(), "afd: unknown detector \"bogus\"");
  // The first 59 updates stay silent and the sixtieth reports, which shows that the pile-up
  // detector survived the refused names.
  for (int i = 1; i < 60; i++) ASSERT_FALSE(fd.AddObservation(0, 150, i));
  EXPECT_TRUE(fd.AddObservation(0, 150, 60));
}

TEST(ForwardFaults, FillsDeliversAndGivesUpOnAFullQueueWithinTheBudget) {
  auto capture = std::make_shared<testing::LogLines>();
  log::SetOutput(capture);
  // Room for two of three events and no reader: u2 waits out its share of the budget and is
  // dropped with a warning.
  chan::Chan<Event> queue(2);
  std::vector<Event> list(3);
  for (int i = 0; i < 3; i++) list[i].UUID = "u" + std::to_string(i);
  auto fill = [](Event& e) { e.Type = "Disk Device Stall"; };

  EXPECT_FALSE(FaultDetector::ForwardFaults(list, queue, "tracker", fill));
  ASSERT_EQ(queue.Len(), 2u);
  EXPECT_EQ(queue.TryRecv()->Type, "Disk Device Stall");
  EXPECT_NE(capture->Text().find("[WARN] pid[" + std::to_string(getpid()) +
                                 "] unable to send fault event u2 to tracker"),
            std::string::npos)
      << capture->Text();

  EXPECT_TRUE(FaultDetector::ForwardFaults({}, queue, "API", fill));
  // Room made by a reader while it waits is used.
  chan::Chan<Event> one(1);
  // The only slot is taken, so the send below can succeed only once the reader has emptied it. A
  // single event may wait the full 500 ms.
  ASSERT_TRUE(one.TrySend(Event{}));
  std::thread reader([&] { one.Recv(); });
  EXPECT_TRUE(FaultDetector::ForwardFaults({Event{}}, one, "API", fill));
  reader.join();
  log::SetOutput(log::StderrSink());
}

}  // namespace
}  // namespace px::afd
