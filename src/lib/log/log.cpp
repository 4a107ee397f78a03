#include "log/log.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/stderr.h"

namespace px::log {

namespace {

class StderrWriter : public Sink {
 public:
  void WriteLine(std::string_view line) override { WriteStderr(line); }
};

std::atomic<clock::Clock*> gClock{&clock::Real()};

// "2024/03/01 12:00:05 ": local date and time, always this many characters.
constexpr std::size_t kStampSize = 20;

// Writes the stamp of `t` over the first kStampSize characters of `line`.
void stamp(std::chrono::system_clock::time_point t, std::string& line) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = platform::LocalTime(secs);
  char head[64];
  const std::size_t n = std::strftime(head, sizeof head, "%Y/%m/%d %H:%M:%S ", &tm);
  line.replace(0, kStampSize, head, n);  // a year outside 1000..9999 just makes it longer
}

std::atomic<int> gLevel{INFO};
std::atomic<bool> gSourceHeader{false};
std::mutex gLevelMu;  // held by SetLevel while it changes level and header flags

// The output logger: its destination and the lock that serialises lines.
struct OutputLogger {
  std::mutex mu;
  std::shared_ptr<Sink> sink;  // guarded by mu
};

OutputLogger& output() {
  static OutputLogger* o = [] {
    auto* out = new OutputLogger;  // never freed: logging must work until the process ends
    out->sink = std::make_shared<StderrWriter>();
    return out;
  }();
  return *o;
}

}  // namespace

std::string String(int level) {
  static const char* names[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                "INFO",     "VERBOSE", "DEBUG", "SOURCE"};
  if (level < 0 || level > 7) return std::to_string(level);
  return names[level];
}

void SetLevel(int n) {
  std::lock_guard<std::mutex> l(gLevelMu);
  if (n < DISABLED) n = DISABLED;
  if (n > SOURCE) n = SOURCE;
  if (n == SOURCE) {
    gSourceHeader = true;
    gLevel = DEBUG;
  } else {
    gSourceHeader = false;
    gLevel = n;
  }
}

int Level() { return gLevel.load(std::memory_order_relaxed); }

void SetOutput(std::shared_ptr<Sink> sink) {
  auto& o = output();
  std::lock_guard<std::mutex> l(o.mu);
  o.sink = std::move(sink);
}

void WriteStderr(std::string_view bytes) { platform::WriteStderr(bytes); }

std::shared_ptr<Sink> StderrSink() { return std::make_shared<StderrWriter>(); }

void Output(const std::source_location& loc, std::string_view text) {
  // Room for the stamp first; it is written under the lock.
  std::string line(kStampSize, ' ');
  if (gSourceHeader.load(std::memory_order_relaxed)) {
    std::string_view file = loc.file_name();
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
      file.remove_prefix(slash + 1);
    }
    line += file;
    line += ':';
    line += std::to_string(loc.line());
    line += ": ";
  }
  line += text;
  if (line.back() != '\n') line += '\n';
  auto& o = output();
  std::lock_guard<std::mutex> l(o.mu);
  stamp(gClock.load(std::memory_order_relaxed)->Now(), line);
  o.sink->WriteLine(line);
}

std::string Tag(std::string_view levelName, std::string_view text) {
  std::string s = "[";
  s += levelName;
  s += "] ";
  if (Level() >= INFO) {
    s += "pid[";
    s += std::to_string(platform::ProcessId());
    s += "] ";
  }
  s += text;
  return s;
}

namespace detail {

void SetClock(clock::Clock& clock) { gClock = &clock; }

bool Enabled(int threshold) { return Level() >= threshold; }

void Write(const std::source_location& loc, std::string_view levelName, std::string_view text) {
  Output(loc, Tag(levelName, text));
}

void FatalExit() { px::Exit(1); }

}  // namespace detail

}  // namespace px::log
