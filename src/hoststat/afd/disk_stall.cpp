#include "hoststat/afd/disk_stall.h"

#include "api-client/json_writer.h"
#include "log/log.h"

namespace px::hoststat::afd {

namespace {

// name = "os.disk." + device + suffix, in a buffer that keeps its capacity.
const std::string& diskPoint(std::string& name, std::string_view device, std::string_view suffix) {
  // The result refers to the caller's buffer, so the next call with the same buffer changes the
  // earlier name too.
  name.assign("os.disk.").append(device).append(suffix);
  return name;
}

// Whether the Deriver has a reading from before `second` to give a rate from.
bool hasEarlierReading(const timeseries::Deriver& d, ts::Ts second) {
  return d.PrevTs != 0 && d.PrevTs < second;
}

// The disk-I/O collector's total queue length: in every sample of that collector, even one
// without any disk.
constexpr char kTotalInFlight[] = "os.disk.ios_in_progress";

}  // namespace

Result<std::string> EncodeMeta(const diskStallMeta& m) {
  api_client::JsonWriter w;
  w.BeginObject();
  w.Key("device");
  w.String(m.device);
  w.Key("metrics");
  w.BeginArray();
  for (const auto& metric : m.metrics) w.String(metric);
  w.EndArray();
  w.EndObject();
  return std::move(w).Finish();
}

DiskStallDetector::DiskStallDetector(DiskStallSettings settings,
                                     chan::Chan<api_client::Event>& recordedFaults,
                                     chan::Chan<api_client::Event>& events)
    : settings_(std::move(settings)), recordedFaults_(recordedFaults), events_(events) {
  if (!settings_.setUpRegistry) {
    settings_.setUpRegistry = [](px::afd::FaultDetector& fd) {
      if (Error err = fd.Register({kStallDetectorName}); !err.ok()) log::Warnln(err.Text());
    };
  }
}

// Creates a disk's entry on first sight and sets up its registry just that once. Map entries do
// not move, so the reference stays good when other disks are added.
DiskStallDetector::Disk& DiskStallDetector::disk(std::string_view device) {
  auto it = disks_.find(device);
  if (it != disks_.end()) return it->second;
  Disk& d = disks_[std::string(device)];
  settings_.setUpRegistry(d.faultDetector);
  return d;
}

void DiskStallDetector::fill(api_client::Event& e, std::string_view device) const {
  e.Host = settings_.host;
  e.Type = "Disk Device Stall";
  e.Metric = "os.disk." + std::string(device) + ".tput";
  e.Level = "warn";
  e.Message =
      Sprintf("Disk Stall - Device %s, Duration %f, Severity %f", device, e.Duration, e.Score);
}

void DiskStallDetector::detect(telemetry::Sample& s) {
  // Devices first: the points added below may move the sample's storage.
  std::size_t n = 0;
  for (const auto& p : s.Points()) {
    if (!telemetry::MatchPattern("os.disk.%.tput", p.Name, &match_)) continue;
    if (n == devices_.size()) devices_.emplace_back();
    devices_[n++].assign(match_);
  }
  const bool diskSample = n > 0 || s.Has(kTotalInFlight);
  if (!diskSample) return;
  diskSamples_++;
  for (std::size_t i = 0; i < n; i++) detectDisk(s, devices_[i]);
  forgetGone(s);
}

void DiskStallDetector::detectDisk(telemetry::Sample& s, std::string_view device) {
  const std::string& busyName = diskPoint(name_, device, ".total_io_us");
  const std::string& weightedName = diskPoint(name2_, device, ".weighted_io_us");
  if (!s.Has(busyName) || !s.Has(weightedName)) return;
  const double busyTotal = s.Get(busyName);
  const double weightedTotal = s.Get(weightedName);
  const double opsTotal = s.Get(diskPoint(name_, device, ".tput"));
  const std::string& inFlightName = diskPoint(name_, device, ".ios_in_progress");
  const double inFlight = s.Has(inFlightName) ? s.Get(inFlightName) : 0;

  Disk& d = disk(device);
  d.lastSample = diskSamples_;
  d.missed = 0;
  const ts::Ts second = s.Timestamp;
  // A rate needs an earlier reading of its counter: without one, the Derivers' 0 is no
  // measurement and must not teach the models a disk at rest.
  const bool rated = hasEarlierReading(d.throughputDeriver, second) &&
                     hasEarlierReading(d.ioTimeDeriver, second) &&
                     hasEarlierReading(d.ioTimeWeightedDeriver, second);
  // Requests outstanding at both readings and not one completed in between: they hang.
  const bool stuck =
      rated && opsTotal == d.throughputDeriver.PrevVal && d.inFlight > 0 && inFlight > 0;
  d.inFlight = inFlight;
  const double t = d.throughputDeriver.Add(opsTotal, second);
  const double busy = d.ioTimeDeriver.Add(busyTotal, second);
  const double weighted = d.ioTimeWeightedDeriver.Add(weightedTotal, second);
  // Operations in progress on average while the disk was busy.
  const double c = busy > 0 ? weighted / busy : 0;
  s.Add(diskPoint(name_, device, ".avg_ios_in_progress"), c, telemetry::kGauge);

  if (settings_.disableDiskFaultDetection || !rated) return;

  auto& fd = d.faultDetector;
  if (stuck ? fd.AddStuck(inFlight, second) : fd.AddObservation(t, c, second)) {
    log::Println("fault in progress");
    px::afd::FaultDetector::ForwardFaults(fd.TakeUnrecordedFaults(), recordedFaults_, "tracker",
                                          [&](api_client::Event& e) { fill(e, device); });
  }
  sendEnded(s, fd, device);
}

void DiskStallDetector::sendEnded(telemetry::Sample& s, px::afd::FaultDetector& fd,
                                  std::string_view device) {
  if (!fd.HasEndedFaults()) return;
  // The metadata is only needed for closed episodes, so it is built only for them.
  std::string meta;
  auto encoded =
      EncodeMeta({std::string(device), {diskPoint(name_, device, ".avg_ios_in_progress")}});
  if (encoded.ok()) {
    meta = std::move(*encoded);
  } else {
    log::Warnf("failed to encode fault metadata: %v", encoded.error());
  }
  auto ended = fd.TakeEndedFaults();
  const auto count = static_cast<double>(ended.size());
  px::afd::FaultDetector::ForwardFaults(std::move(ended), events_, "API",
                                        [&](api_client::Event& e) {
                                          fill(e, device);
                                          e.Meta = meta;
                                        });
  s.Add(diskPoint(name_, device, ".pelorix_faults"), count, telemetry::kCount);
}

void DiskStallDetector::forgetGone(telemetry::Sample& s) {
  for (auto it = disks_.begin(); it != disks_.end();) {
    Disk& d = it->second;
    if (d.lastSample == diskSamples_ || ++d.missed < kGoneAfterSamples) {
      ++it;
      continue;
    }
    log::Printf("disk %s left the disk samples: its state is dropped", it->first);
    d.faultDetector.EndAll();
    sendEnded(s, d.faultDetector, it->first);
    it = disks_.erase(it);
  }
}

}  // namespace px::hoststat::afd
