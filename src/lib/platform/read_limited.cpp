#include "platform/read_limited.h"

namespace px::platform::detail {

FileText ReadLimited(const ReadSome& read, std::size_t maxBytes) {
  FileText out;
  char buf[8192];
  for (;;) {
    const long long n = read(buf, sizeof buf);
    if (n < 0) {
      out.outcome = FileText::Outcome::kReadFailed;
      break;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
    if (out.text.size() > maxBytes) {
      out.outcome = FileText::Outcome::kTooLarge;
      break;
    }
  }
  if (out.outcome != FileText::Outcome::kOk) out.text.clear();
  return out;
}

}  // namespace px::platform::detail
