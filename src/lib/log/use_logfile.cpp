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

  // A line that cannot be written to the file goes to standard error instead, the only place
  // left for it. The first failure of an outage (directory gone or unwritable, disk full,
  // something other than a regular file under the name) is told there once, before the line;
  // the next successful write ends the outage.
  void WriteLine(std::string_view line) override {
    Error err;
    file_->Write(line, &err);
    if (!err) {
      failing_ = false;
      return;
    }
    if (!failing_) {
      failing_ = true;
      std::string report(line.substr(0, std::min(kStampSize, line.size())));
      report += Tag("WARN", "cannot write the log file " + path_ + ": " + err.Text() +
                                "; log lines go to standard error until it can be written again");
      report += '\n';
      WriteStderr(report);
    }
    WriteStderr(line);
  }

 private:
  std::unique_ptr<logfile::Logfile> file_;
  const std::string path_;
  bool failing_ = false;  // guarded by the output logger's lock, which orders every WriteLine
};

}  // namespace

Error UseLogfile(const std::string& path, const logfile::Options& options) {
  std::unique_ptr<logfile::Logfile> f;
  if (Error err = logfile::Logfile::New(path, options, &f)) return err;
  SetOutput(std::make_shared<LogfileSink>(std::move(f), path));
  return Error();
}

}  // namespace px::log
