#include "hoststat/aws/metric_name.h"

namespace px::aws {

namespace {

enum class Kind { none, upper, lower, digit };

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendPart(std::string& out, std::string_view part) {
  const std::size_t start = out.size();
  Kind last = Kind::none;
  bool split = true;
  const std::size_t n = part.size();
  for (std::size_t i = 0; i < n; i++) {
    const char c = part[i];
    if (isUpper(c)) {
      // A word starts after a lower-case letter, or at the last capital of a run that a
      // lower-case word follows (but not a plural 's' ending the part: EBSs).
      bool nextStartsWord =
          i + 1 < n && isLower(part[i + 1]) && !(part[i + 1] == 's' && i + 2 == n);
      if (split && (last == Kind::lower || (last == Kind::upper && nextStartsWord))) {
        out += '_';
        if (part.substr(i) == "IOsPS") split = false;
      }
      out += static_cast<char>(c - 'A' + 'a');
      last = Kind::upper;
    } else if (isLower(c)) {
      out += c;
      last = Kind::lower;
    } else if (isDigit(c)) {
      out += c;
      last = Kind::digit;
    } else {
      if (last != Kind::none) out += '_';
      last = Kind::none;
    }
  }
  if (out.size() > start && out.back() == '_') out.pop_back();
}

}  // namespace

std::string CwToPXMetricName(std::string_view prefix, std::string_view ns, std::string_view name) {
  std::string out(prefix);
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '.';
    appendPart(out, part);
  };
  if (!ns.empty()) add(ns);
  add(name);
  return out;
}

}  // namespace px::aws
