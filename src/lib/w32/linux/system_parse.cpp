/*
 * Turns text from the kernel's system-wide files into typed records, and converts a few raw
 * figures (a release string, clock ticks, block counts) into the layouts and units of the
 * Windows-style calls. Simple files are scanned line by line until the wanted key turns up. The
 * TCP and IPv4 tables go through snmpTable, which pairs a header line with its value line, and
 * then fillFields; the IPv6 file is one pair per line, so ParseSnmp6Ip gathers the pairs itself
 * and joins the same path at fillFields. The text parsers return nothing rather than a partly
 * filled record.
 */
#include "w32/linux/system_parse.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "w32/linux/proc_text.h"

namespace px::w32::proc {
namespace {

// substr clamps to the length of s, so a line shorter than the prefix compares unequal instead of
// reading past its end.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Kilobytes to bytes; nothing on overflow.
std::optional<std::uint64_t> kibToBytes(std::uint64_t kib) {
  // The largest count whose shift by 10 loses no bits. 8052036 kB passes and becomes 8245284864
  // bytes.
  if (kib > (UINT64_MAX >> 10)) return std::nullopt;
  return kib << 10;
}

constexpr std::array<KeyedNumber<MemInfo>, 4> kMeminfoLines{{
    {"MemTotal:", &MemInfo::Total},
    {"MemAvailable:", &MemInfo::Available},
    {"SwapTotal:", &MemInfo::SwapTotal},
    {"SwapFree:", &MemInfo::SwapFree},
}};

// Ties a column name to the member it fills, so one fillFields serves both the TCP and the IP
// records.
template <class Record>
struct FieldOf {
  std::string_view name;
  std::uint32_t Record::*member;
};

// Fills record from name/value pairs; every named field must be present once. Values may be
// negative (MaxConn is -1 on Linux) or wider than 32 bits; both keep their low 32 bits.
template <class Record, std::size_t N>
bool fillFields(const std::array<FieldOf<Record>, N>& table,
                const std::vector<std::string_view>& names,
                const std::vector<std::string_view>& values, Record* out) {
  // Names and values are paired by position alone, so unequal counts would put figures under the
  // wrong names.
  if (names.size() != values.size()) return false;
  std::array<bool, N> seen{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t f = 0; f < N; ++f) {
      // A name the table lacks is passed over with its value unparsed, so extra columns from a
      // newer kernel do no harm.
      if (names[i] != table[f].name) continue;
      std::uint64_t v;
      if (auto u = ParseU64(values[i])) {
        // Unsigned is tried first so that counters above the signed 64-bit range still parse; the
        // signed attempt is there for negatives.
        v = *u;
      } else if (auto s = ParseI64(values[i])) {
        v = static_cast<std::uint64_t>(*s);
      } else {
        return false;
      }
      // Keeps the low 32 bits: -1 becomes 4294967295, and a counter at 4294967301 reads as 5, as
      // if it had wrapped at 32 bits.
      out->*(table[f].member) = static_cast<std::uint32_t>(v);
      seen[f] = true;
    }
  }
  for (bool s : seen) {
    if (!s) return false;
  }
  return true;
}

// The header and value lines of one table of /proc/net/snmp ("Tcp: RtoAlgorithm ..." followed
// by "Tcp: 1 ..."), without their prefix.
bool snmpTable(std::string_view text, std::string_view prefix, std::vector<std::string_view>* names,
               std::vector<std::string_view>* values) {
  std::size_t pos = 0;
  std::string_view line;
  while (NextLine(text, &pos, &line)) {
    // The prefix includes its colon, so "Ip:" does not match a longer table name that begins with
    // the same letters.
    if (!startsWith(line, prefix)) continue;
    SplitFields(line.substr(prefix.size()), *names);
    std::string_view next;
    // The values must be on the very next line under the same prefix. A header without them fails
    // the whole table rather than searching on.
    if (!NextLine(text, &pos, &next) || !startsWith(next, prefix)) return false;
    SplitFields(next.substr(prefix.size()), *values);
    return true;
  }
  return false;
}

using TcpField = FieldOf<MIB_TCPSTATS>;
// Matching is by name, so the order here need not follow the kernel's columns, but a kernel that
// omits one of these names makes the parse fail.
constexpr std::array<TcpField, 14> kTcpFields{{
    {"RtoAlgorithm", &MIB_TCPSTATS::RtoAlgorithm},
    {"RtoMin", &MIB_TCPSTATS::RtoMin},
    {"RtoMax", &MIB_TCPSTATS::RtoMax},
    {"MaxConn", &MIB_TCPSTATS::MaxConn},
    {"ActiveOpens", &MIB_TCPSTATS::ActiveOpens},
    {"PassiveOpens", &MIB_TCPSTATS::PassiveOpens},
    {"AttemptFails", &MIB_TCPSTATS::AttemptFails},
    {"EstabResets", &MIB_TCPSTATS::EstabResets},
    {"CurrEstab", &MIB_TCPSTATS::CurrEstab},
    {"InSegs", &MIB_TCPSTATS::InSegs},
    {"OutSegs", &MIB_TCPSTATS::OutSegs},
    {"RetransSegs", &MIB_TCPSTATS::RetransSegs},
    {"InErrs", &MIB_TCPSTATS::InErrs},
    {"OutRsts", &MIB_TCPSTATS::OutRsts},
}};

using IpField = FieldOf<MIB_IPSTATS>;
constexpr std::array<IpField, 19> kIpFields{{
    {"Forwarding", &MIB_IPSTATS::Forwarding},
    {"DefaultTTL", &MIB_IPSTATS::DefaultTTL},
    {"InReceives", &MIB_IPSTATS::InReceives},
    {"InHdrErrors", &MIB_IPSTATS::InHdrErrors},
    {"InAddrErrors", &MIB_IPSTATS::InAddrErrors},
    {"ForwDatagrams", &MIB_IPSTATS::ForwDatagrams},
    {"InUnknownProtos", &MIB_IPSTATS::InUnknownProtos},
    {"InDiscards", &MIB_IPSTATS::InDiscards},
    {"InDelivers", &MIB_IPSTATS::InDelivers},
    {"OutRequests", &MIB_IPSTATS::OutRequests},
    {"OutDiscards", &MIB_IPSTATS::OutDiscards},
    {"OutNoRoutes", &MIB_IPSTATS::OutNoRoutes},
    {"ReasmTimeout", &MIB_IPSTATS::ReasmTimeout},
    {"ReasmReqds", &MIB_IPSTATS::ReasmReqds},
    {"ReasmOKs", &MIB_IPSTATS::ReasmOks},
    {"ReasmFails", &MIB_IPSTATS::ReasmFails},
    {"FragOKs", &MIB_IPSTATS::FragOks},
    {"FragFails", &MIB_IPSTATS::FragFails},
    {"FragCreates", &MIB_IPSTATS::FragCreates},
}};

// IPv6 has no forwarding flag or default TTL in snmp6; those stay 0.
constexpr std::array<IpField, 17> kIp6Fields{{
    {"Ip6InReceives", &MIB_IPSTATS::InReceives},
    {"Ip6InHdrErrors", &MIB_IPSTATS::InHdrErrors},
    {"Ip6InAddrErrors", &MIB_IPSTATS::InAddrErrors},
    {"Ip6OutForwDatagrams", &MIB_IPSTATS::ForwDatagrams},
    {"Ip6InUnknownProtos", &MIB_IPSTATS::InUnknownProtos},
    {"Ip6InDiscards", &MIB_IPSTATS::InDiscards},
    {"Ip6InDelivers", &MIB_IPSTATS::InDelivers},
    {"Ip6OutRequests", &MIB_IPSTATS::OutRequests},
    {"Ip6OutDiscards", &MIB_IPSTATS::OutDiscards},
    {"Ip6OutNoRoutes", &MIB_IPSTATS::OutNoRoutes},
    {"Ip6ReasmTimeout", &MIB_IPSTATS::ReasmTimeout},
    {"Ip6ReasmReqds", &MIB_IPSTATS::ReasmReqds},
    {"Ip6ReasmOKs", &MIB_IPSTATS::ReasmOks},
    {"Ip6ReasmFails", &MIB_IPSTATS::ReasmFails},
    {"Ip6FragOKs", &MIB_IPSTATS::FragOks},
    {"Ip6FragFails", &MIB_IPSTATS::FragFails},
    {"Ip6FragCreates", &MIB_IPSTATS::FragCreates},
}};

// One table of /proc/net/snmp into the record whose fields the table names.
template <class Record, std::size_t N>
std::optional<Record> parseSnmpTable(std::string_view text, std::string_view prefix,
                                     const std::array<FieldOf<Record>, N>& fields) {
  std::vector<std::string_view> names, values;
  Record s;
  if (!snmpTable(text, prefix, &names, &values)) return std::nullopt;
  if (!fillFields(fields, names, values, &s)) return std::nullopt;
  return s;
}

}  // namespace

// Takes the totals over all CPUs: the first field must be exactly "cpu", which passes over the
// per-CPU lines such as "cpu0".
std::optional<CpuTimes> ParseProcStatCpu(std::string_view text) {
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    if (f.empty() || f[0] != "cpu") continue;
    // user nice system idle iowait irq softirq [steal guest guest_nice ...]
    if (f.size() < 8) return std::nullopt;
    // Seven numbers are required and steal is optional: with only seven, the last element stays 0.
    // Guest times are not read, as the kernel already counts them in user and nice.
    std::array<std::uint64_t, 8> v{};
    for (std::size_t i = 0; i < v.size() && i + 1 < f.size(); ++i) {
      auto n = ParseU64(f[i + 1]);
      if (!n) return std::nullopt;
      v[i] = *n;
    }
    return CpuTimes{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseProcStatBtime(std::string_view text) {
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    if (f.size() == 2 && f[0] == "btime") return ParseU64(f[1]);
  }
  return std::nullopt;
}

std::optional<MemInfo> ParseMeminfo(std::string_view text) {
  // Values in kibibytes ("MemTotal: 8052036 kB").
  return ReadKeyedNumbers(text, kMeminfoLines,
                          [](std::string_view rest) -> std::optional<std::uint64_t> {
                            auto kib = NumberAndUnit(rest, "kB");
                            if (!kib) return std::nullopt;
                            // The overflow check runs inside the callback, so a value too large
                            // for bytes is reported like one that does not parse.
                            return kibToBytes(*kib);
                          });
}

std::optional<MIB_TCPSTATS> ParseSnmpTcp(std::string_view text) {
  return parseSnmpTable(text, "Tcp:", kTcpFields);
}

std::optional<MIB_IPSTATS> ParseSnmpIp(std::string_view text) {
  return parseSnmpTable(text, "Ip:", kIpFields);
}

std::optional<MIB_IPSTATS> ParseSnmp6Ip(std::string_view text) {
  std::vector<std::string_view> names, values;
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    if (f.empty()) continue;
    // Any non-blank line that is not a pair rejects the file, even one outside the Ip6 group.
    if (f.size() != 2) return std::nullopt;
    if (!startsWith(f[0], "Ip6")) continue;
    names.push_back(f[0]);
    values.push_back(f[1]);
  }
  MIB_IPSTATS s;
  if (!fillFields(kIp6Fields, names, values, &s)) return std::nullopt;
  return s;
}

// Packs major into bits 0-7, minor into 8-15 and build into 16-31. "5.15.167-generic" gives 5 | 15
// << 8 | 167 << 16 = 0x00A70F05. Text after the third number is ignored, missing parts count as 0,
// and a string that does not start with a digit gives 0.
std::uint32_t PackVersion(std::string_view release) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t start = i;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
    if (i == start) {
      if (k == 0) return 0;
      break;
    }
    // Nine digits fit easily in 64 bits. The index has already passed the whole run of digits, so
    // those cut off are not taken for the next part.
    auto v = ParseU64(release.substr(start, std::min<std::size_t>(i - start, 9)));
    parts[k] = v ? *v : 0;
    if (i >= release.size() || release[i] != '.') break;
    ++i;
  }
  // Each part is clamped to its width so that a large one cannot spill into its neighbour: build
  // 70000 becomes 65535.
  const auto major = static_cast<std::uint32_t>(std::min<std::uint64_t>(parts[0], 0xff));
  const auto minor = static_cast<std::uint32_t>(std::min<std::uint64_t>(parts[1], 0xff));
  const auto build = static_cast<std::uint32_t>(std::min<std::uint64_t>(parts[2], 0xffff));
  return major | (minor << 8) | (build << 16);
}

std::optional<std::uint64_t> ParseCapEff(std::string_view text) {
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    // The mask is printed in hexadecimal, unlike the decimal figures elsewhere.
    if (f.size() == 2 && f[0] == "CapEff:") return ParseHex(f[1]);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseEffectiveUid(std::string_view text) {
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    // The line holds the real, effective, saved and filesystem IDs in that order, so the effective
    // one is field 2 after the key.
    if (!f.empty() && f[0] == "Uid:") return f.size() == 5 ? ParseU64(f[2]) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ClockTicksTo100ns(std::uint64_t ticks) {
  static const long hz = ::sysconf(_SC_CLK_TCK);
  // Multiplying before dividing keeps the precision, and 128 bits hold the product for any tick
  // count. At 100 ticks a second, 250 ticks become 25000000 units, which is 2.5 s.
  const unsigned __int128 v = static_cast<unsigned __int128>(ticks) * 10'000'000u /
                              static_cast<unsigned long>(hz > 0 ? hz : 100);
  if (v > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Sizes the disk as the caller can use it, leaving out free blocks reserved for root. With 1000
// blocks, 300 free, 250 available and a unit of 4096, the total is 700 used + 250 = 950 blocks, or
// 3891200 bytes, and the free space is 1024000 bytes.
DiskFreeSpace DiskFreeSpaceOf(std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail,
                              std::uint64_t unit) {
  DiskFreeSpace out;
  std::uint64_t callerBlocks = 0;
  // More free than total blocks would wrap the unsigned subtraction, so it is ruled out first.
  if (bfree > blocks || __builtin_add_overflow(blocks - bfree, bavail, &callerBlocks)) return out;
  out.Ok = !__builtin_mul_overflow(bavail, unit, &out.FreeBytesAvailableToCaller) &&
           !__builtin_mul_overflow(callerBlocks, unit, &out.TotalNumberOfBytes) &&
           !__builtin_mul_overflow(bavail, unit, &out.TotalNumberOfFreeBytes);
  // An overflowing multiplication still stores its wrapped result, so the record is reset to keep
  // such figures from the caller.
  if (!out.Ok) out = DiskFreeSpace{};
  return out;
}

}  // namespace px::w32::proc
