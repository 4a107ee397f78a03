#pragma once
// The process-wide leveled logger.
//
// A line reads "2024/03/01 12:00:05 [INFO] pid[4711] checkin OK": local date and time, the
// message's level in brackets, the process ID whenever the configured level is INFO or higher,
// and the text. Every message comes in three forms: plain (Print: operands joined, a space
// only between two operands that are both not text), formatted (Printf) and line (Println:
// operands separated by spaces). Each line reaches the destination in one write.

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/exit.h"
#include "base/format.h"
#include "base/panic.h"
#include "core/clock/clock.h"
#include "log/logfile/logfile.h"

namespace px::log {

enum LogLevel : int {
  DISABLED = 0,
  FATAL = 1,
  ERROR = 2,
  WARN = 3,
  INFO = 4,
  VERBOSE = 5,
  DEBUG = 6,
  SOURCE = 7,
};

// The level's name ("DISABLED" ... "SOURCE"); the number itself for a value outside 0..7.
std::string String(int level);

// Clamps n to 0..7. SOURCE turns on file:line in the header and stores DEBUG.
void SetLevel(int n);
int Level();

// A destination of whole lines. WriteLine gets one complete line, break included, and should
// hand it to its destination in one write; failures are not reported.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void WriteLine(std::string_view line) = 0;
};

// Writes bytes to standard error, all of them unless it fails. When standard error is a pipe
// whose reader has gone, the bytes are lost and nothing else: the process is not signalled.
void WriteStderr(std::string_view bytes);

// Replaces the destination (standard error at start). Meant for start-up, before other tasks run.
void SetOutput(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> StderrSink();

// Switches the output to the rotating log file at `path`. An opening error is returned and
// the output stays as it was.
Error UseLogfile(const std::string& path, const logfile::Options& options);

// Where the system logger listens on Linux.
inline constexpr const char* kSyslogSocket = "/dev/log";

// Switches the output to the system logger, each line tagged with `name` and the process ID,
// its level as the priority. Linux only; elsewhere it fails with "syslog unsupported". A logger
// that cannot be reached is an error and the output stays as it was.
Error UseSyslog(std::string_view name);
// The same with the logger's socket at socketPath.
Error UseSyslogAt(std::string_view name, const std::string& socketPath);

// Writes `text` through the output logger: date and time header (and file:line when SOURCE is
// in force), then the text and a line break unless it already ends with one. The time is read
// under the lock that orders the lines, so lines never leave out of time order.
void Output(const std::source_location& loc, std::string_view text);

// The level tag of a message: "[LEVEL] text", with " pid[N]" after the tag at INFO and above.
std::string Tag(std::string_view levelName, std::string_view text);

namespace detail {
// Where line headers read the wall time; the real clock unless a test replaces it (the clock
// must outlive every line written until it is replaced).
void SetClock(clock::Clock& clock);
bool Enabled(int threshold);
void Write(const std::source_location& loc, std::string_view levelName, std::string_view text);
[[noreturn]] void FatalExit();
}  // namespace detail

// A format string that remembers where it was written, for the SOURCE header.
struct Format {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Format(
      const S& f, std::source_location l = std::source_location::current())  // NOLINT
      : text(f), loc(l) {}
  std::string_view text;
  std::source_location loc;
};

// ---- formatted forms ----

template <class... A>
void Debugf(Format f, const A&... args) {
  if (detail::Enabled(DEBUG)) detail::Write(f.loc, "DEBUG", Sprintf(f.text, args...));
}
template <class... A>
void Printf(Format f, const A&... args) {
  if (detail::Enabled(INFO)) detail::Write(f.loc, "INFO", Sprintf(f.text, args...));
}
template <class... A>
void Warnf(Format f, const A&... args) {
  if (detail::Enabled(WARN)) detail::Write(f.loc, "WARN", Sprintf(f.text, args...));
}
template <class... A>
[[noreturn]] void Fatalf(Format f, const A&... args) {
  if (detail::Enabled(FATAL)) detail::Write(f.loc, "FATAL", Sprintf(f.text, args...));
  detail::FatalExit();
}
template <class... A>
[[noreturn]] void Panicf(Format f, const A&... args) {
  std::string s = Sprintf(f.text, args...);
  if (detail::Enabled(ERROR)) detail::Write(f.loc, "FATAL", s);
  throw px::Panic(s);
}

// ---- plain and line forms ----
// The first operand remembers where the call was written, for the SOURCE header. (Functions,
// not objects: `log::Println(x);` must never read as the declaration of a variable x.)

struct FirstOperand {
  template <class T>
  FirstOperand(const T& v, std::source_location l = std::source_location::current())  // NOLINT
      : arg(MakeArg(v)), loc(l) {}
  FmtArg arg;
  std::source_location loc;
};

namespace detail {
template <class... A>
std::string join(bool line, const FirstOperand& first, const A&... rest) {
  const FmtArg list[] = {first.arg, MakeArg(rest)...};
  return line ? SprintlnArgs(list, 1 + sizeof...(A)) : SprintArgs(list, 1 + sizeof...(A));
}
}  // namespace detail

#define PX_LOG_FORM(NAME, THRESHOLD, LEVELNAME, LINE, THEN)                 \
  template <class... A>                                                     \
  void NAME(FirstOperand first, const A&... rest) {                         \
    std::string s = detail::join(LINE, first, rest...);                     \
    if (detail::Enabled(THRESHOLD)) detail::Write(first.loc, LEVELNAME, s); \
    THEN;                                                                   \
  }

PX_LOG_FORM(Debug, DEBUG, "DEBUG", false, (void)0)
PX_LOG_FORM(Debugln, DEBUG, "DEBUG", true, (void)0)
PX_LOG_FORM(Print, INFO, "INFO", false, (void)0)
PX_LOG_FORM(Println, INFO, "INFO", true, (void)0)
PX_LOG_FORM(Warnln, WARN, "WARN", true, (void)0)
#undef PX_LOG_FORM

template <class... A>
[[noreturn]] void Fatal(FirstOperand first, const A&... rest) {
  std::string s = detail::join(false, first, rest...);
  if (detail::Enabled(FATAL)) detail::Write(first.loc, "FATAL", s);
  detail::FatalExit();
}
template <class... A>
[[noreturn]] void Fatalln(FirstOperand first, const A&... rest) {
  std::string s = detail::join(true, first, rest...);
  if (detail::Enabled(FATAL)) detail::Write(first.loc, "FATAL", s);
  detail::FatalExit();
}
template <class... A>
[[noreturn]] void Panic(FirstOperand first, const A&... rest) {
  std::string s = detail::join(false, first, rest...);
  if (detail::Enabled(ERROR)) detail::Write(first.loc, "FATAL", s);
  throw px::Panic(s);
}
template <class... A>
[[noreturn]] void Panicln(FirstOperand first, const A&... rest) {
  std::string s = detail::join(true, first, rest...);
  if (detail::Enabled(ERROR)) detail::Write(first.loc, "FATAL", s);
  throw px::Panic(s);
}

// An empty handle on the process-wide logger, for components that take a logger object.
struct Logger {
  template <class... A>
  void Warnf(Format f, const A&... args) const {
    log::Warnf(f, args...);
  }
  template <class... A>
  void Printf(Format f, const A&... args) const {
    log::Printf(f, args...);
  }
  template <class... A>
  void Print(FirstOperand first, const A&... rest) const {
    log::Print(std::move(first), rest...);
  }
  template <class... A>
  void Println(FirstOperand first, const A&... rest) const {
    log::Println(std::move(first), rest...);
  }
  template <class... A>
  [[noreturn]] void Fatalf(Format f, const A&... args) const {
    log::Fatalf(f, args...);
  }
  template <class... A>
  [[noreturn]] void Panicf(Format f, const A&... args) const {
    log::Panicf(f, args...);
  }
  template <class... A>
  [[noreturn]] void Fatal(FirstOperand first, const A&... rest) const {
    log::Fatal(std::move(first), rest...);
  }
  template <class... A>
  [[noreturn]] void Fatalln(FirstOperand first, const A&... rest) const {
    log::Fatalln(std::move(first), rest...);
  }
  template <class... A>
  [[noreturn]] void Panic(FirstOperand first, const A&... rest) const {
    log::Panic(std::move(first), rest...);
  }
  template <class... A>
  [[noreturn]] void Panicln(FirstOperand first, const A&... rest) const {
    log::Panicln(std::move(first), rest...);
  }
};

}  // namespace px::log
