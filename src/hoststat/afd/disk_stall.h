#pragma once
// Disk stall detection: from each disk's operation, busy-time and weighted busy-time counters
// it derives the throughput (operations per second) and the average number of operations in
// progress while the disk was busy, adds the latter to the sample, and feeds both to the disk's
// fault registry. A stall episode is announced twice: to the fault tracker when it opens, and
// to the API with its full duration and peak severity when it closes.
//
// The models learn rates only: a disk's first reading (no earlier one to derive from) feeds
// nothing. A second in which requests were in flight at both readings and none completed is a
// hang, a stall whatever the models say. A disk missing from kGoneAfterSamples disk samples in
// a row is gone: its open episode closes and is sent as usual, and its state is dropped.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "afd/afd.h"
#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/telemetry/telemetry.h"
#include "core/telemetry/timeseries/timeseries.h"

namespace px::hoststat::afd {

// The detector set of every disk.
inline constexpr char kStallDetectorName[] = "stall:disk";
// Consecutive disk samples without a disk after which it counts as gone. One missing sample is
// ordinary: a disk whose counters were reset sits out one.
inline constexpr int kGoneAfterSamples = 3;

// The Meta of a closed stall episode: {"device":"c_","metrics":["os.disk.c_.avg_ios_in_progress"]}.
struct diskStallMeta {
  std::string device;
  std::vector<std::string> metrics;
};
Result<std::string> EncodeMeta(const diskStallMeta& m);

struct DiskStallSettings {
  std::uint64_t host = 0;
  bool disableDiskFaultDetection = false;
  // Fills a new disk's registry; by default it registers kStallDetectorName.
  std::function<void(px::afd::FaultDetector&)> setUpRegistry;
};

class DiskStallDetector {
 public:
  // recordedFaults: the fault tracker's inbound queue; events: the API events queue.
  DiskStallDetector(DiskStallSettings settings, chan::Chan<api_client::Event>& recordedFaults,
                    chan::Chan<api_client::Event>& events);

  // Examines every disk with a "os.disk.<d>.tput" point and both time counters, and counts
  // the known disks that a disk sample leaves out.
  void detect(telemetry::Sample& s);

  // Disks whose state is kept.
  std::size_t KnownDisks() const { return disks_.size(); }

 private:
  struct Disk {
    px::afd::FaultDetector faultDetector;
    timeseries::Deriver throughputDeriver;
    timeseries::Deriver ioTimeDeriver;
    timeseries::Deriver ioTimeWeightedDeriver;
    double inFlight = 0;           // requests in flight at the last reading
    std::uint64_t lastSample = 0;  // the disk sample that last held the disk
    int missed = 0;                // disk samples in a row without it
  };
  Disk& disk(std::string_view device);
  void detectDisk(telemetry::Sample& s, std::string_view device);
  // Takes the disk's closed episodes and sends them to the API, counting them in the sample.
  void sendEnded(telemetry::Sample& s, px::afd::FaultDetector& fd, std::string_view device);
  // Drops the disks that the disk sample `s` left out once too often, closing their episodes.
  void forgetGone(telemetry::Sample& s);
  void fill(api_client::Event& e, std::string_view device) const;

  DiskStallSettings settings_;
  chan::Chan<api_client::Event>& recordedFaults_;
  chan::Chan<api_client::Event>& events_;
  std::map<std::string, Disk, std::less<>> disks_;
  std::uint64_t diskSamples_ = 0;  // disk samples seen, numbering them
  // Reused from sample to sample so that a quiet second allocates nothing but the points added.
  std::vector<std::string> devices_;
  std::string match_, name_, name2_;
};

}  // namespace px::hoststat::afd
