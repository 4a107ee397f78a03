#include <algorithm>
#include <memory>
#include <string>

#include "log/log.h"
#include "log/logfile/logfile.h"

namespace px::log {

namespace {

constexpr std::size_t kStampSize = 20;  // "YYYY/MM/DD HH:MM:SS " at the head of every line

class LogfileSink : public Sink {
 public:
  LogfileSink(std::unique_ptr<logfile::Logfile> f, std::string path)
      : file_(std::move(f)), path_(std::move(path)) {}

  // A line that cannot be written is lost (directory gone or unwritable, disk full), or, while
  // something other than a regular file holds the name (a FIFO, a link), goes to standard
  // error. Either is told there once, when an outage starts or turns from one to the other;
  // the next successful write ends the outage.
  void WriteLine(std::string_view line) override {
    Error err;
    bool refused = false;
    file_->Write(line, &err, &refused);
    if (err.ok()) {
      outage_ = Outage::kNone;
      return;
    }
    const Outage now = refused ? Outage::kToStderr : Outage::kLost;
    if (outage_ != now) {
      outage_ = now;
      std::string report(line.substr(0, std::min(kStampSize, line.size())));
      report += Tag("WARN", "cannot write the log file " + path_ + ": " + err.Text() +
                                (refused ? "; log lines go to standard error until it can be "
                                           "written again"
                                         : "; log lines are lost until it can be written again"));
      report += '\n';
      WriteStderr(report);
    }
    if (refused) WriteStderr(line);
  }

 private:
  std::unique_ptr<logfile::Logfile> file_;
  const std::string path_;
  enum class Outage { kNone, kLost, kToStderr };
  Outage outage_ = Outage::kNone;  // guarded by the output logger's lock, which orders WriteLine
};

}  // namespace

Error UseLogfile(const std::string& path, const logfile::Options& options) {
  std::unique_ptr<logfile::Logfile> f;
  if (Error err = logfile::Logfile::New(path, options, &f); !err.ok()) return err;
  SetOutput(std::make_shared<LogfileSink>(std::move(f), path));
  return Error();
}

}  // namespace px::log
