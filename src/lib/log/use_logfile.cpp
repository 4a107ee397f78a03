#include <memory>

#include "log/log.h"
#include "log/logfile/logfile.h"

namespace px::log {

namespace {

class LogfileSink : public Sink {
 public:
  explicit LogfileSink(std::unique_ptr<logfile::Logfile> f) : file_(std::move(f)) {}
  // Write failures are not reported: there is nowhere left to report them.
  void WriteLine(std::string_view line) override { file_->Write(line); }

 private:
  std::unique_ptr<logfile::Logfile> file_;
};

}  // namespace

Error UseLogfile(const std::string& path, const logfile::Options& options) {
  std::unique_ptr<logfile::Logfile> f;
  if (Error err = logfile::Logfile::New(path, options, &f)) return err;
  SetOutput(std::make_shared<LogfileSink>(std::move(f)));
  return Error();
}

}  // namespace px::log
