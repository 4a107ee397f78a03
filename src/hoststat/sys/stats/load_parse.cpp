/*
 * Strict readers for small kernel text files: surrounding blanks are trimmed, each field must be a
 * number in full, and one bad field voids the whole result.
 */
#include "hoststat/sys/stats/load_parse.h"

#include <charconv>
#include <cmath>

namespace px::sys::stats {
namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A whole field as a finite, non-negative number.
std::optional<double> number(std::string_view field) {
  double v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // from_chars also accepts "inf" and "nan", hence the isfinite test; comparing end rejects
  // trailing characters, as in "1.5x".
  if (ec != std::errc{} || end != field.data() + field.size() || !std::isfinite(v) || v < 0) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::array<double, 3>> parseLoadavg(std::string_view text) {
  text = trim(text);
  std::array<double, 3> out{};
  for (double& v : out) {
    const std::size_t end = text.find(' ');
    // A double space fails as well, since it leaves an empty field.
    if (end == std::string_view::npos) return std::nullopt;  // the two fields after them too
    auto n = number(text.substr(0, end));
    if (!n) return std::nullopt;
    v = *n;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<double> parseCpuFreqsMhz(const std::vector<std::string>& khzTexts) {
  if (khzTexts.empty()) return std::nullopt;
  double sum = 0;
  for (const std::string& t : khzTexts) {
    auto khz = number(trim(t));
    if (!khz) return std::nullopt;
    sum += *khz;
  }
  // 2000000 and 1000000 kHz give 3000000 / 2 / 1000 = 1500 MHz.
  return sum / static_cast<double>(khzTexts.size()) / 1000;
}

}  // namespace px::sys::stats
