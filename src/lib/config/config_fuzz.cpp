// libFuzzer target for the option readers: a configuration file, the command line and the
// environment, over options of every kind. The first byte picks the source; the rest is the
// file's text, or the arguments or environment entries separated by NUL bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace {

using namespace px::config;

std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The configuration file: an in-memory file rewritten for every input, named by its
// descriptor's path (a regular file, as the reader insists).
std::string configFile(std::string_view text) {
  static const int fd = ::memfd_create("fuzz-config", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    std::abort();
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::ostringstream out;
  Config c;
  c.Name = "px-hoststat";
  c.Version = "1.7.919";
  c.EnvPrefix = "PX";
  c.Environment = std::vector<std::string>{};
  c.Stdout = &out;
  c.ExitProcess = [](int) {};
  std::vector<std::string> args;
  switch (bytes[0] % 3) {
    case 0:
      c.ConfigFile = configFile(text);
      break;
    case 1:
      args = splitAtNul(text);
      break;
    default:
      c.Environment = splitAtNul(text);
      break;
  }
  c.Init();
  int level;
  std::uint64_t hostID;
  std::string token;
  std::int64_t size64, ranged;
  double ratio;
  bool flag;
  std::chrono::nanoseconds interval;
  StringSlice uris{{"127.0.0.1:8034"}};
  StringChoose choice = NewStringChooseMap({{"auto", 0}, {"true", 1}, {"false", 2}}, "auto");
  Bundle bundle({{"quiet", {"log-level=1", "flag"}}, {"loud", {"log-level=6", "ratio=0.5"}}});
  c.IntVar(&level, "log-level", 4, "Logging level");
  c.Uint64Var(&hostID, "host-id", 0, "Host ID");
  c.StringVar(&token, "api-token", "", "Token");
  c.Int64Var(&size64, "log-max-size", 50, "Max. size");
  c.Int64RangeVar(&ranged, "ranged", 5, 1, 100, "Within 1 and 100");
  c.Float64Var(&ratio, "ratio", 0.25, "A ratio");
  c.BoolVar(&flag, "flag", false, "A flag");
  c.DurationVar(&interval, "interval", std::chrono::minutes(30), "Interval");
  c.Var(&uris, "aggr-uri", "URIs");
  c.Var(&choice, "count-file-descriptors", "A choice");
  c.Var(&bundle, "preset", "A bundle");
  c.AddSensitive({"api-token"});
  if (c.Parse(args).ok()) {
    (void)c.CurrentConfig();
    (void)c.MarshalJSON();
  }
  return 0;
}
