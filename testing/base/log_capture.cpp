#include "testing/base/log_capture.h"

namespace px::testing {

void LogLines::WriteLine(std::string_view line) {
  std::lock_guard<std::mutex> l(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogLines::Lines() const {
  std::lock_guard<std::mutex> l(mu_);
  return lines_;
}

std::string LogLines::Text() const {
  std::string all;
  for (const std::string& line : Lines()) all += line;
  return all;
}

std::vector<std::string> LogLines::Messages() const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
      out.push_back(line);
      continue;
    }
    std::string rest = line.substr(close + 1);
    if (rest.starts_with(" pid[")) rest = rest.substr(rest.find(']') + 1);
    out.push_back(line.substr(open, close + 1 - open) + rest);
  }
  return out;
}

int LogLines::Count(std::string_view text) const {
  int n = 0;
  for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

void LogLines::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  lines_.clear();
}

LogCapture::LogCapture(int level) : previousLevel_(log::Level()) {
  log::SetOutput(lines);
  log::SetLevel(level);
}

LogCapture::~LogCapture() {
  log::SetOutput(log::StderrSink());
  log::SetLevel(previousLevel_);
}

}  // namespace px::testing
