// The system logger as the log's destination (Linux): every line becomes one datagram to the
// logger's socket (/dev/log, where the journal listens under systemd), in the classic form
//   <PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE
// with the facility "daemon" and the line's level as the severity, so that the journal (and
// journalctl -p) knows a warning from an info line. The message is the line as the log file
// has it, less its date and time, which the header carries.
//
// A line the logger does not take (it restarts, or its socket stays full for a second) goes to
// standard error instead, which a service manager also keeps; the first of an outage says so.

#include "platform/syslog.h"

#include <algorithm>
#include <memory>
#include <string>

#include "log/log.h"
#include "platform/process.h"

namespace px::log {

namespace {

constexpr std::size_t kStampSize = 20;  // "YYYY/MM/DD HH:MM:SS " at the head of every line
constexpr int kFacilityDaemon = 3 << 3;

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
  SyslogSink(std::unique_ptr<platform::SystemLoggerSocket> socket, std::string tag,
             std::string path)
      : socket_(std::move(socket)), tag_(std::move(tag)), path_(std::move(path)) {}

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
    const Error err = socket_->Send(datagram_);
    if (err.ok()) {
      failing_ = false;
      return;
    }
    if (!failing_) {
      failing_ = true;
      std::string report(line.substr(0, std::min(kStampSize, line.size())));
      report += Tag("WARN", "cannot write to the system logger at " + path_ + ": " + err.Text() +
                                "; log lines go to standard error until it takes them again");
      report += '\n';
      WriteStderr(report);
    }
    WriteStderr(line);
  }

 private:
  const std::unique_ptr<platform::SystemLoggerSocket> socket_;
  const std::string tag_;   // "name[pid]"
  const std::string path_;  // the logger's socket
  std::string datagram_;    // reused for every line
  bool failing_ = false;
};

}  // namespace

Error UseSyslogAt(std::string_view name, const std::string& socketPath) {
  auto socket = platform::SystemLoggerSocket::Connect(socketPath);
  if (!socket.ok()) return socket.error();
  std::string tag(name);
  tag += '[' + std::to_string(platform::ProcessId()) + ']';
  SetOutput(std::make_shared<SyslogSink>(std::move(*socket), std::move(tag), socketPath));
  return Error();
}

Error UseSyslog(std::string_view name) { return UseSyslogAt(name, kSyslogSocket); }

}  // namespace px::log
