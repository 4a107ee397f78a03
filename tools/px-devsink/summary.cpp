/*
 * Turns a stream of metric points into short text lines, one per family. Add files each point
 * under its name and counts it under its family; Lines groups the stored names with the same
 * FamilyOf, picks which to show and has FormatReading choose units from the name's last component
 * and the type letter. Counts restart with every Lines call while the latest readings stay, so a
 * quiet family is still listed at 0 pts/s. Nothing here locks, so callers must serialize Add and
 * Lines.
 */
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace px::devsink {

namespace {

// The values a person looks at first, by family (names without the family's prefix).
const std::map<std::string, std::vector<std::string>>& preferred() {
  static const std::map<std::string, std::vector<std::string>> p = {
      {"os.cpu", {"util_pml", "user_us", "sys_us", "iowait_us", "steal_us", "loadavg_1m"}},
      {"os.mem",
       {"percent_used", "bytes_used", "bytes_free", "bytes_total", "pages_swapped_in",
        "pages_swapped_out"}},
      {"os.disk",
       {"percent_free", "bytes_used", "bytes_free", "read_tput", "write_tput", "ios_in_progress"}},
      {"os.net", {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}},
      {"os.netstat",
       {"tcp.currestab", "tcp.activeopens", "tcp.passiveopens", "tcp.retranssegs", "tcp.inerrs",
        "ip.indelivers"}},
      {"os.totals", {"ps.count", "ps.user_us", "ps.sys_us", "ps.bytes_resident_mem"}},
      {"agents",
       {"px_hoststat.metrics_sent.count", "px_hoststat.dropped_ticks",
        "px_hoststat.processes.tracked.count", "px_hoststat.api.total.req_count"}},
  };
  return p;
}

// Other families show at most this many values, the shallowest names first (totals before
// the per-device or per-program breakdowns).
constexpr std::size_t kValuesPerFamily = 6;

// Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned.
std::string leafOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool endsWith(const std::string& s, const std::string& x) {
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// Rounded for reading: whole numbers from 100 up, one decimal below, two below 1; no trailing
// zeros.
std::string number(double v) {
  char buf[64];
  double a = std::fabs(v);
  std::snprintf(buf, sizeof buf, a >= 100 ? "%.0f" : a >= 1 ? "%.1f" : "%.2f", v);
  std::string s = buf;
  // Only text with a decimal point is trimmed; otherwise "100" would lose its zeros.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0001 prints as "-0.00" and is trimmed to "-0".
  return s == "-0" ? "0" : s;
}

int depth(const std::string& name) {
  return static_cast<int>(std::count(name.begin(), name.end(), '.'));
}

}  // namespace

std::string FamilyOf(const std::string& name) {
  auto first = name.find('.');
  if (first == std::string::npos) return name;
  if (name.compare(0, first, "agents") == 0) return "agents";
  auto second = name.find('.', first + 1);
  return second == std::string::npos ? name.substr(0, first) : name.substr(0, second);
}

// The order of the tests matters: the suffix and prefix rules come first, and the plain number is
// the fallback. A total ('d') shows its rate, or "-" while it has none, so user_us at 450000 per
// second becomes "0.45 cpu-s/s".
std::string FormatReading(const std::string& name, const Reading& r) {
  const std::string leaf = leafOf(name);
  const bool total = r.type == 'd';
  auto rate = [&](double scale, const char* unit) {
    return r.perSecond ? number(*r.perSecond / scale) + unit : std::string("-");
  };
  if (endsWith(leaf, "_pml")) return number(r.value / 10) + "%";
  if (startsWith(leaf, "percent_")) return number(r.value) + "%";
  if (endsWith(leaf, "_us")) return total ? rate(1e6, " cpu-s/s") : number(r.value / 1000) + " ms";
  const bool bytes = startsWith(leaf, "bytes_") || endsWith(leaf, "_bytes");
  const bool tput = leaf == "tput" || endsWith(leaf, "_tput");
  if (bytes || tput) {
    if (total) return rate(1024, " KiB/s");
    if (r.type == 'c') return number(r.value / 1024) + " KiB";
    // A level of bytes is an amount; a throughput or a byte counter read as a gauge is a rate.
    if (startsWith(leaf, "bytes_")) return number(r.value / (1024 * 1024)) + " MiB";
    return number(r.value / 1024) + " KiB/s";
  }
  if (total) return rate(1, "/s");
  return number(r.value);
}

// The family count rises before the age check, so a late point still counts towards pts/s though
// it leaves the stored reading alone.
void Summary::Add(const std::string& name, std::uint8_t type, std::uint32_t ts, double value) {
  pointsByFamily_[FamilyOf(name)]++;
  auto [it, fresh] = latest_.try_emplace(name);
  Reading& r = it->second;
  if (!fresh && ts < r.ts) return;  // an older point, overtaken by a later one
  // A rate needs two consecutive 'd' points that do not fall. From 1e6 at second 100 to 1.25e6 at
  // 101 it is 250000 per second; a drop to 1e6 at 102 clears it.
  if (type != 'd' || (!fresh && r.type != 'd') || (!fresh && value < r.value)) {
    r.perSecond.reset();  // not a total, or one that started again
  } else if (!fresh && ts > r.ts) {
    r.perSecond = (value - r.value) / (ts - r.ts);
  }
  r.type = type;
  r.value = value;
  r.ts = ts;
}

std::vector<std::string> Summary::Lines(int seconds) {
  std::map<std::string, std::vector<std::string>> names;
  for (const auto& [name, r] : latest_) names[FamilyOf(name)].push_back(name);
  std::vector<std::string> lines;
  for (auto& [family, list] : names) {
    std::vector<std::string> shown;  // without the family's prefix
    if (auto p = preferred().find(family); p != preferred().end()) {
      for (const auto& n : p->second) {
        if (latest_.count(family + "." + n)) shown.push_back(n);
      }
    }
    if (shown.empty()) {
      // The names arrive in map order, and the stable sort keeps that order among names of equal
      // depth.
      std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return depth(a) < depth(b);
      });
      for (std::size_t i = 0; i < list.size() && i < kValuesPerFamily; i++) {
        shown.push_back(list[i].substr(family.size() + 1));
      }
    }
    auto it = pointsByFamily_.find(family);
    double perSecond =
        it == pointsByFamily_.end() || seconds <= 0 ? 0 : static_cast<double>(it->second) / seconds;
    char head[96];
    std::snprintf(head, sizeof head, "  %-11s %5s pts/s ", family.c_str(),
                  number(perSecond).c_str());
    std::string line = head;
    for (const auto& n : shown) line += " " + n + "=" + FormatReading(n, latest_[family + "." + n]);
    // Counts what was left out: 11 names with 6 shown gives "(+5 more)".
    if (list.size() > shown.size()) {
      line += " (+" + std::to_string(list.size() - shown.size()) + " more)";
    }
    lines.push_back(line);
  }
  pointsByFamily_.clear();
  return lines;
}

}  // namespace px::devsink
