// libFuzzer target for the readers of the kernel's files (/proc text and the sock_diag
// reply): the first byte picks the reader, the rest is the file. Any bytes must give a value
// or nothing; besides running clean under the sanitizers it checks that what a reader hands
// back as a view of the text lies inside the text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "w32/linux/device_parse.h"
#include "w32/linux/process_parse.h"
#include "w32/linux/system_parse.h"
#include "w32/linux/tcp_diag.h"
#include "w32/linux/tcp_parse.h"

namespace {

using namespace px::w32;
using namespace px::w32::proc;

void insideOf(std::string_view part, std::string_view text) {
  if (part.empty()) return;
  if (part.data() < text.data() || part.data() + part.size() > text.data() + text.size()) {
    std::abort();
  }
}

void pidStat(std::string_view text) {
  auto st = ParsePidStat(text);
  if (!st) return;
  insideOf(st->Comm, text);
  (void)NameFromComm(st->Comm);
  (void)ClockTicksTo100ns(st->Utime + st->Stime);
  (void)ClockTicksTo100ns(st->Starttime);
}

void mountinfo(std::string_view text) {
  auto mounts = ParseMountinfo(text);
  if (mounts) (void)DriveMountPoints(*mounts);
}

void diagReply(std::string_view text) {
  // Netlink messages are read in place, so the reply goes into a buffer aligned as the
  // receive buffer is.
  std::vector<std::uint32_t> aligned((text.size() + 3) / 4);
  if (!text.empty()) std::memcpy(aligned.data(), text.data(), text.size());
  std::vector<MIB_TCPROW> v4;
  std::vector<MIB_TCP6ROW> v6;
  (void)ParseDiagReply(reinterpret_cast<const char*>(aligned.data()), text.size(), 1, &v4, &v6);
}

void (*const kReaders[])(std::string_view) = {
    [](std::string_view t) { (void)ParseProcStatCpu(t), (void)ParseProcStatBtime(t); },
    [](std::string_view t) { (void)ParseMeminfo(t); },
    [](std::string_view t) { (void)ParseSnmpTcp(t), (void)ParseSnmpIp(t); },
    [](std::string_view t) { (void)ParseSnmp6Ip(t); },
    [](std::string_view t) { (void)PackVersion(t); },
    [](std::string_view t) { (void)ParseCapEff(t), (void)ParseEffectiveUid(t); },
    pidStat,
    [](std::string_view t) { (void)ParsePidStatm(t); },
    [](std::string_view t) { (void)ParsePidIo(t); },
    [](std::string_view t) { insideOf(ExePath(t), t); },
    [](std::string_view t) { (void)ParseDiskstats(t); },
    [](std::string_view t) { (void)ParseNetDev(t); },
    mountinfo,
    [](std::string_view t) { (void)ParseVmstatSwap(t); },
    [](std::string_view t) {
      if (auto rows = ParseProcNetTcp(t)) SortTcpRows(*rows);
    },
    [](std::string_view t) {
      if (auto rows = ParseProcNetTcp6(t)) SortTcpRows(*rows);
    },
    diagReply,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  kReaders[bytes[0] % std::size(kReaders)](text);
  return 0;
}
