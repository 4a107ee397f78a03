/*
 * Passes each sample through three detectors and on to the next queue, while a detached thread
 * delivers the events they raise. That thread shares ownership of the event and completion queues,
 * and a guard closes the first and waits on the second before the function returns.
 */
#include "hoststat/events/detect_events.h"

#include <thread>

#include "hoststat/afd/disk_stall.h"
#include "hoststat/events/swap_rate.h"

namespace px::hoststat::events {

namespace {

// On every way out: close the events queue, then wait until the sender has finished.
struct StopSender {
  chan::Chan<api_client::Event>& events;
  chan::Chan<chan::Unit>& senderDone;
  ~StopSender() {
    events.Close();
    senderDone.Recv();
  }
};

}  // namespace

void detectEvents(chan::Chan<api_client::Event>& faults, chan::Chan<telemetry::Sample>& samples,
                  chan::Chan<telemetry::Sample>& samplesOut, checkin::State& st,
                  const DetectSettings& settings) {
  auto events = std::make_shared<chan::Chan<api_client::Event>>(kEventQueueCapacity);
  auto senderDone = std::make_shared<chan::Chan<chan::Unit>>(1);
  // A token for StopSender: if a constructor or the thread start throws, its Recv finds this
  // instead of waiting for a sender that never ran. Once the thread exists the token is taken
  // back, so that Recv waits for the sender.
  senderDone->Send(chan::Unit{});
  StopSender stopSender{*events, *senderDone};

  diskFullDetector diskFull(settings.diskFull, *events, *settings.clock);
  highSwapRateDetector swapRate(*events, *settings.clock);
  afd::DiskStallSettings stallSettings;
  stallSettings.host = settings.diskFull.host;
  stallSettings.disableDiskFaultDetection = settings.disableDiskFaultDetection;
  afd::DiskStallDetector diskStall(stallSettings, faults, *events);

  std::thread([events, senderDone, sender = settings.sender] {
    RunEventSender(*events, *senderDone, sender);
  }).detach();
  senderDone->Recv();

  while (auto s = samples.Recv()) {
    diskFull.detect(*s);
    swapRate.detect(*s);
    diskStall.detect(*s);
    // Moved out last, because the detectors read the sample and may add points to it.
    samplesOut.Send(std::move(*s));
    st.Ok();
  }
}

}  // namespace px::hoststat::events
