// The system logger as the log's destination on Linux: every line becomes one datagram to the
// logger's socket (/dev/log, where the journal listens under systemd), in the classic form
//   <PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE
// with the facility "daemon" and the line's level as the severity, so that the journal (and
// journalctl -p) knows a warning from an info line. The message is the line as the log file
// has it, less its date and time, which the header carries.
//
// A line the logger does not take (it restarts, or its socket stays full for a second) goes to
// standard error instead, which a service manager also keeps; the first of an outage says so.

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

#include "log/log.h"

namespace px::log {

namespace {

constexpr std::size_t kStampSize = 20;  // "YYYY/MM/DD HH:MM:SS " at the head of every line
constexpr int kFacilityDaemon = 3 << 3;

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

// The syslog severity of a line, read from its level tag "[NAME]" (after the stamp and, with
// the SOURCE header, the file and line). A line without one is informational.
int severityOf(std::string_view line) {
  const std::size_t open = line.find('[', std::min(kStampSize, line.size()));
  const std::size_t close = open == std::string_view::npos ? open : line.find(']', open);
  if (close == std::string_view::npos) return 6;
  const std::string_view name = line.substr(open + 1, close - open - 1);
  if (name == "FATAL") return 2;  // critical
  if (name == "ERROR") return 3;
  if (name == "WARN") return 4;
  if (name == "DEBUG") return 7;
  return 6;  // INFO, VERBOSE
}

// "Mmm dd hh:mm:ss " from the line's stamp "YYYY/MM/DD HH:MM:SS ": the same instant as the log
// file would show. A line too short for a stamp gets none.
void appendHeaderTime(std::string_view line, std::string& out) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (line.size() < kStampSize || line[4] != '/' || line[7] != '/') return;
  const int month = (line[5] - '0') * 10 + (line[6] - '0');
  if (month < 1 || month > 12) return;
  out += months[month - 1];
  out += ' ';
  out += line[8] == '0' ? ' ' : line[8];  // the day padded with a blank, as syslog(3) does
  out += line[9];
  out += ' ';
  out += line.substr(11, 8);
  out += ' ';
}

class SyslogSink : public Sink {
 public:
  SyslogSink(int fd, std::string tag, std::string path)
      : fd_(fd), tag_(std::move(tag)), path_(std::move(path)) {}
  ~SyslogSink() override { ::close(fd_); }
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  // Guarded by the output logger's lock, which orders every WriteLine.
  void WriteLine(std::string_view line) override {
    std::string_view text = line.size() >= kStampSize ? line.substr(kStampSize) : line;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    datagram_.clear();
    datagram_ += '<';
    datagram_ += std::to_string(kFacilityDaemon | severityOf(line));
    datagram_ += '>';
    appendHeaderTime(line, datagram_);
    datagram_ += tag_;
    datagram_ += ": ";
    datagram_ += text;
    int err = send();
    // A logger that restarted has a new socket at the same path: connect again, once.
    if (err == ECONNREFUSED || err == ENOTCONN || err == ENOENT) {
      const int again = reconnect();
      err = again == 0 ? send() : again;
    }
    if (err == 0) {
      failing_ = false;
      return;
    }
    if (!failing_) {
      failing_ = true;
      std::string report(line.substr(0, std::min(kStampSize, line.size())));
      report += Tag("WARN", "cannot write to the system logger at " + path_ + ": " +
                                errnoText(err) +
                                "; log lines go to standard error until it takes them again");
      report += '\n';
      WriteStderr(report);
    }
    WriteStderr(line);
  }

 private:
  int send() {
    ssize_t n;
    do {
      n = ::send(fd_, datagram_.data(), datagram_.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? errno : 0;
  }
  int reconnect() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path_.data(), path_.size());
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  }

  int fd_;
  const std::string tag_;   // "name[pid]"
  const std::string path_;  // the logger's socket
  std::string datagram_;    // reused for every line
  bool failing_ = false;
};

}  // namespace

Error UseSyslogAt(std::string_view name, const std::string& socketPath) {
  sockaddr_un a{};
  if (socketPath.size() >= sizeof a.sun_path) {
    return Errorf("syslog: socket path too long: %s", socketPath);
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("syslog: %s", errnoText(errno));
  // A logger that stops reading must not stall every task that logs: a line waits at most a
  // second for room, then goes to standard error.
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, socketPath.data(), socketPath.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    return Errorf("syslog: cannot reach the system logger at %s: %s", socketPath, errnoText(e));
  }
  std::string tag(name);
  tag += '[' + std::to_string(::getpid()) + ']';
  SetOutput(std::make_shared<SyslogSink>(fd, std::move(tag), socketPath));
  return Error();
}

Error UseSyslog(std::string_view name) { return UseSyslogAt(name, kSyslogSocket); }

}  // namespace px::log
