/*
 * Runs VictoriaMetrics or Prometheus as a child process and reads the stored samples back over
 * HTTP. The derived constructor calls start(), which launches the program, polls its ready path
 * and only then creates the client that query() uses. Samples() and WaitFor() both go through the
 * virtual query(), which turns the receiver's JSON into millisecond timestamps and values. A
 * failed request counts as no samples, so WaitFor() simply polls again.
 */
#include "support/tsdb.h"

#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace px::testing {

using namespace std::chrono_literals;

namespace {

class victoriaMetrics final : public Tsdb {
 public:
  explicit victoriaMetrics(const TempDir& dir) {
    // The base constructor has already picked port_, so it can go into the arguments. The response
    // cache is off so that repeated queries see newly written samples.
    start("/usr/bin/victoria-metrics",
          {"-storageDataPath=" + dir.Path() + "/vm",
           "-httpListenAddr=127.0.0.1:" + std::to_string(port_), "-retentionPeriod=1d",
           "-loggerLevel=ERROR", "-search.disableCache"},
          "/health", 30s);
  }
  const char* Name() const override { return "VictoriaMetrics"; }

 protected:
  // The export API gives the raw samples, one JSON line per series.
  std::vector<StoredSample> query(const std::string& selector) override {
    auto r =
        client_->Get("/api/v1/export", httplib::Params{{"match[]", selector}}, httplib::Headers{});
    std::vector<StoredSample> out;
    if (!r || r->status != 200) return out;
    std::istringstream lines(r->body);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      auto j = nlohmann::json::parse(line);
      const auto& v = j["values"];
      const auto& t = j["timestamps"];
      // The two arrays run in parallel, and the shorter one bounds the loop.
      for (std::size_t i = 0; i < v.size() && i < t.size(); ++i) {
        out.push_back({t[i].get<std::int64_t>(), v[i].get<double>()});
      }
    }
    return out;
  }
};

class prometheus final : public Tsdb {
 public:
  explicit prometheus(const TempDir& dir) {
    const std::string config = dir.Path() + "/prometheus.yml";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Prometheus reads it.
    std::ofstream(config) << "global:\n  evaluation_interval: 1m\n";
    start("/usr/bin/prometheus",
          {"--config.file=" + config, "--storage.tsdb.path=" + dir.Path() + "/prometheus",
           "--web.listen-address=127.0.0.1:" + std::to_string(port_),
           "--web.enable-remote-write-receiver", "--log.level=warn"},
          "/-/ready", 60s);
  }
  const char* Name() const override { return "Prometheus"; }

 protected:
  // A range selector in an instant query gives the raw samples.
  std::vector<StoredSample> query(const std::string& selector) override {
    auto r = client_->Get("/api/v1/query", httplib::Params{{"query", selector + "[1h]"}},
                          httplib::Headers{});
    std::vector<StoredSample> out;
    if (!r || r->status != 200) return out;
    auto j = nlohmann::json::parse(r->body);
    for (const auto& series : j["data"]["result"]) {
      for (const auto& v : series["values"]) {
        // Prometheus sends the time in seconds as a number and the value as a string. Adding 0.5
        // rounds to the nearest millisecond: 1700000000.123 becomes 1700000000123 even if the
        // product falls just below it.
        out.push_back({static_cast<std::int64_t>(v[0].get<double>() * 1000 + 0.5),
                       std::stod(v[1].get<std::string>())});
      }
    }
    return out;
  }
};

}  // namespace

// base_ is built from port_, which works because port_ is declared first.
Tsdb::Tsdb() : port_(FreePort()), base_("http://127.0.0.1:" + std::to_string(port_)) {}

// Defined here because the header only forward-declares httplib::Client, and destroying client_
// needs the full type.
Tsdb::~Tsdb() = default;

void Tsdb::start(const std::string& program, const std::vector<std::string>& args,
                 const std::string& readyPath, std::chrono::milliseconds timeout) {
  proc_ = std::make_unique<Process>(program, args);
  if (!waitReady(readyPath, timeout)) {
    const std::string name = program.substr(program.rfind('/') + 1);
    // The exception leaves the derived constructor, so the base part is destroyed and the process
    // ends with proc_.
    throw std::runtime_error(name + " did not start:\n" + proc_->Transcript());
  }
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_keep_alive(true);
}

bool Tsdb::waitReady(const std::string& path, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(1s);
    // A refused connection gives an empty result and counts as not ready yet. The deadline is
    // checked between attempts only, so a slow attempt can overrun it.
    if (auto r = c.Get(path); r && r->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::vector<StoredSample> Tsdb::Samples(const std::string& selector) { return query(selector); }

std::optional<double> Tsdb::WaitFor(const std::string& selector, std::int64_t ms,
                                    std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const StoredSample& s : query(selector)) {
      if (s.ms == ms) return s.value;
    }
    // The clock is looked at after the query, so even a zero timeout gets one full try.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(500ms);
  }
}

std::unique_ptr<Tsdb> StartVictoriaMetrics(const TempDir& dir) {
  if (::access("/usr/bin/victoria-metrics", X_OK) != 0) return nullptr;
  return std::make_unique<victoriaMetrics>(dir);
}

std::unique_ptr<Tsdb> StartPrometheus(const TempDir& dir) {
  if (::access("/usr/bin/prometheus", X_OK) != 0) return nullptr;
  return std::make_unique<prometheus>(dir);
}

std::optional<double> PointValue(const std::string& line, const std::string& name) {
  // The leading space and the "=" make the whole name match: "util" does not match in "
  // cpu_util=0.5". From " util=0.5 type=X" stod reads 0.5 and stops at the space.
  const std::string needle = " " + name + "=";
  const std::size_t at = line.find(needle);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(line.substr(at + needle.size()));
}

}  // namespace px::testing
