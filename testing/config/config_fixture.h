#pragma once
// The configuration tests' fixture: a Config like the agent's, on injected sources (an
// environment list, files in a scratch directory, a fake parameter store, captured standard
// output and a recorded exit). In the package's namespace, like the tests it serves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "testing/base/temp_dir.h"
#include "testing/config/fake_parameter_store.h"
#include "testing/config/isolated_config.h"

namespace px::config {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Name = "px-hoststat";
    c.Version = "1.7.919";
    c.EnvPrefix = "PX";
    // The built-in default list: files that need not exist.
    c.ConfigFile = path("px-hoststat.conf") + "," + path("global.conf");
    testing::Isolate(c, out);
    c.ExitProcess = [this](int code) { exits.push_back(code); };  // recorded
    c.NewParameterStore = [this]() -> Result<std::unique_ptr<ParameterStore>> {
      storesMade++;
      if (!storeAvailable) return Error("no credentials");
      return std::unique_ptr<ParameterStore>(new Forward(&store));
    };
    c.Init();
    c.IntVar(&logLevel, "log-level", 4, "Logging level");
    c.Uint64Var(&hostID, "host-id", 0, "Perform work related to this host ID");
    c.StringVar(&apiToken, "api-token", "", "The token to use for API communications");
    c.StringVar(&proxyURI, "proxy-uri", "", "The URI for a http, https or socks5 proxy");
    c.Int64Var(&logMaxSize, "log-max-size", 50, "Max. size (in MB) for the log");
    c.DurationVar(&interval, "cloud-tags-interval", std::chrono::minutes(30), "Interval");
    c.BoolVar(&binProto, "aggr-bin-proto", true, "Use the binary protocol");
    c.Var(&aggrURI, "aggr-uri", "The URI of the aggregator");
    c.Var(&countFDs, "count-file-descriptors", "Count file descriptors");
    c.AddSensitive({"api-token"});
  }
  std::string path(const std::string& name) const { return tmp.Join(name); }
  std::string write(const std::string& name, const std::string& content) {
    return tmp.Write(name, content);
  }
  CurrentOption current(const std::string& name) { return c.CurrentConfig().at(name); }

  // Lets the test keep the store after the Config takes ownership of its client.
  struct Forward : ParameterStore {
    explicit Forward(testing::FakeParameterStore* s) : s(s) {}
    Result<ParametersPage> GetParametersByPath(const std::string& p, bool d,
                                               const std::string& t) override {
      return s->GetParametersByPath(p, d, t);
    }
    testing::FakeParameterStore* s;
  };

  px::testing::TempDir tmp;
  Config c;
  std::ostringstream out;
  std::vector<int> exits;
  testing::FakeParameterStore store;
  bool storeAvailable = true;
  int storesMade = 0;

  int logLevel;
  std::uint64_t hostID;
  std::string apiToken, proxyURI;
  std::int64_t logMaxSize;
  std::chrono::nanoseconds interval;
  bool binProto;
  StringSlice aggrURI{{"/var/run/pelorix/vu-vavudidave/sock", "127.0.0.1:8034"}};
  StringChoose countFDs = NewStringChooseMap({{"auto", 0}, {"true", 1}, {"false", 2}}, "auto");
};

}  // namespace px::config
