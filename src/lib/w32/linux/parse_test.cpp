// Parsers of the /proc text files: good inputs give exact numbers, truncated or garbled ones
// give nothing (never a partial or wrong record).

#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "w32/linux/device_parse.h"
#include "w32/linux/proc_text.h"
#include "w32/linux/process_parse.h"
#include "w32/linux/system_parse.h"
#include "w32/linux/tcp_diag.h"
#include "w32/linux/tcp_parse.h"

namespace px::w32::proc {
namespace {

// The whole text has to be one number in range. An empty string, a leading space or plus sign, a
// trailing letter or a value one past UINT64_MAX gives nothing, not a parsed prefix or a wrapped
// number.
TEST(ProcText, NumbersAreStrict) {
  EXPECT_EQ(ParseU64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseI64("-1"), -1);
  EXPECT_EQ(ParseI64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseHex("0A"), 10u);
  for (const char* bad : {"", "18446744073709551616", "12a", " 1", "+1", "-", "1.5"}) {
    EXPECT_FALSE(ParseU64(bad)) << bad;
  }
  // The signed range is lopsided: 9223372036854775808 is refused as a positive number, while the
  // same digits after a minus sign are INT64_MIN and pass above.
  for (const char* bad : {"", "9223372036854775808", "-9223372036854775809", "--1"}) {
    EXPECT_FALSE(ParseI64(bad)) << bad;
  }
  // The last input has seventeen hex digits, one more than 64 bits can hold. A 0x prefix is
  // refused too, so callers hand over bare digits as the kernel prints them.
  for (const char* bad : {"", "0x1", "g", "11112222333344445"}) EXPECT_FALSE(ParseHex(bad)) << bad;
}

TEST(ProcStat, CpuLineAndBootTime) {
  // The first eight values equal their column numbers, so a shifted or swapped column shows up as
  // a wrong field. The two columns after steal are tolerated, and the 9s of the cpu0 line would
  // show if a single CPU were taken for the total.
  const std::string good = "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 9 9 9 9 9 9 9\nbtime 1700000000\n";
  auto t = ParseProcStatCpu(good);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->User, 1u);
  EXPECT_EQ(t->Nice, 2u);
  EXPECT_EQ(t->System, 3u);
  EXPECT_EQ(t->Idle, 4u);
  EXPECT_EQ(t->Iowait, 5u);
  EXPECT_EQ(t->Irq, 6u);
  EXPECT_EQ(t->Softirq, 7u);
  EXPECT_EQ(t->Steal, 8u);
  // Seven columns are enough, and a missing steal column reads as 0. One that is there but
  // garbled, the 8x in the list below, still fails the whole line.
  auto noSteal = ParseProcStatCpu("cpu  1 2 3 4 5 6 7\n");
  ASSERT_TRUE(noSteal);
  EXPECT_EQ(noSteal->Softirq, 7u);
  EXPECT_EQ(noSteal->Steal, 0u);
  EXPECT_EQ(ParseProcStatBtime(good), 1700000000u);

  // Four columns are too few, a lone cpu0 line is not the total, and a value one past UINT64_MAX
  // fails instead of wrapping.
  for (const char* bad : {"", "cpu  1 2 3 4\n", "cpu  1 2 3 x 5 6 7\n", "cpu0 1 2 3 4 5 6 7\n",
                          "cpu  1 2 3 4 5 6 18446744073709551616\n", "cpu  1 2 3 4 5 6 7 8x\n"}) {
    EXPECT_FALSE(ParseProcStatCpu(bad)) << bad;
  }
  EXPECT_FALSE(ParseProcStatBtime("btime\n"));
  EXPECT_FALSE(ParseProcStatBtime("btime 12x\n"));
}

TEST(Meminfo, KilobytesToBytes) {
  // Values are multiplied by 1024, so 100 kB becomes 102400. Lines that the record does not need,
  // among them HugePages_Total with no unit, must not make the parse fail.
  auto m = ParseMeminfo(
      "MemTotal: 100 kB\nMemFree: 1 kB\nMemAvailable: 40 kB\nSwapTotal: 8 kB\nSwapFree: 2 kB\n"
      "HugePages_Total: 0\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Total, 102400u);
  EXPECT_EQ(m->Available, 40960u);
  EXPECT_EQ(m->SwapTotal, 8192u);
  EXPECT_EQ(m->SwapFree, 2048u);

  const std::string rest = "SwapTotal: 8 kB\nSwapFree: 2 kB\n";
  // The unit has to be exactly kB, so MB or no unit fails. The last total is 2^54 kB, and times
  // 1024 that is 2^64, the first value that no longer fits 64 bits.
  for (std::string bad : {"MemTotal: 100 kB\n" + rest,  // no MemAvailable
                          "MemTotal: 100 kB\nMemAvailable: 4x kB\n" + rest,
                          "MemTotal: 100 MB\nMemAvailable: 40 kB\n" + rest,
                          "MemTotal: 100\nMemAvailable: 40 kB\n" + rest,
                          "MemTotal: 18014398509481984 kB\nMemAvailable: 40 kB\n" + rest}) {
    EXPECT_FALSE(ParseMeminfo(bad)) << bad;
  }
}

TEST(Snmp, TcpAndIpTablesByName) {
  // A table is a line of names and a line of values with the same prefix, matched column by
  // column. NewField with its 99 stands for a column the parser does not know; it has to be
  // skipped without disturbing the others.
  const std::string snmp =
      "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams "
      "InUnknownProtos InDiscards InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout "
      "ReasmReqds ReasmOKs ReasmFails FragOKs FragFails FragCreates NewField\n"
      "Ip: 1 64 4294967297 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 99\n"
      "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails "
      "EstabResets CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts InCsumErrors\n"
      "Tcp: 1 200 120000 -1 10 20 30 40 50 60 70 80 90 100 0\n";
  auto tcp = ParseSnmpTcp(snmp);
  ASSERT_TRUE(tcp);
  // The -1 in the MaxConn column is the one signed value here; it is kept as the 32-bit pattern
  // with all bits set.
  EXPECT_EQ(tcp->MaxConn, 0xFFFFFFFFu);
  EXPECT_EQ(tcp->ActiveOpens, 10u);
  EXPECT_EQ(tcp->CurrEstab, 50u);
  EXPECT_EQ(tcp->OutRsts, 100u);
  auto ip = ParseSnmpIp(snmp);
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->Forwarding, 1u);
  EXPECT_EQ(ip->InReceives, 1u);  // low 32 bits of 2^32 + 1
  EXPECT_EQ(ip->ReasmOks, 13u);
  EXPECT_EQ(ip->FragCreates, 17u);

  // Cutting ten characters off the end removes the values 90, 100 and 0, so the Tcp line has
  // fifteen names for twelve values. A count that does not match fails the table rather than
  // leaving the tail at zero.
  for (std::string bad : {
           std::string("Tcp: RtoAlgorithm RtoMin\n"),            // no value line
           std::string("Tcp: RtoAlgorithm RtoMin\nTcp: 1\n"),    // too few values
           std::string("Tcp: RtoAlgorithm RtoMin\nUdp: 1 2\n"),  // wrong value line
           snmp.substr(0, snmp.size() - 10),                     // cut short
           std::string("Tcp: ActiveOpens\nTcp: 5\n"),            // fields missing
       }) {
    EXPECT_FALSE(ParseSnmpTcp(bad)) << bad;
  }
  // The number of values still matches the names here, so the failure can only come from the value
  // x1 itself.
  std::string garbled = snmp;
  garbled.replace(garbled.find("-1"), 2, "x1");
  EXPECT_FALSE(ParseSnmpTcp(garbled));
}

TEST(Snmp6, IpLines) {
  std::string text;
  const char* names[] = {"InReceives",      "InHdrErrors", "InAddrErrors", "OutForwDatagrams",
                         "InUnknownProtos", "InDiscards",  "InDelivers",   "OutRequests",
                         "OutDiscards",     "OutNoRoutes", "ReasmTimeout", "ReasmReqds",
                         "ReasmOKs",        "ReasmFails",  "FragOKs",      "FragFails",
                         "FragCreates"};
  int v = 1;
  // Each counter has a line of its own and gets its position as value, 1 to 17, so a name wired to
  // the wrong field gives a wrong number.
  for (const char* n : names) text += std::string("Ip6") + n + "\t" + std::to_string(v++) + "\n";
  auto ip = ParseSnmp6Ip(text + "Icmp6InMsgs 5\n");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->InReceives, 1u);
  // This value comes from the fourth line, Ip6OutForwDatagrams, whose name differs from the
  // field's.
  EXPECT_EQ(ip->ForwDatagrams, 4u);
  EXPECT_EQ(ip->FragCreates, 17u);
  // No line of the input carries Forwarding, so it stays 0 and its absence is no error.
  EXPECT_EQ(ip->Forwarding, 0u);
  // Without the FragCreates line the whole table is refused. The two inputs after it hold a
  // complete table plus one malformed line, which is enough to refuse everything, although
  // InReceives was already read well.
  EXPECT_FALSE(ParseSnmp6Ip(text.substr(0, text.rfind("Ip6FragCreates"))));
  EXPECT_FALSE(ParseSnmp6Ip(text + "Ip6InReceives\n"));
  EXPECT_FALSE(ParseSnmp6Ip(text + "Ip6InReceives 1 2\n"));
}

TEST(Diskstats, ReadsWritesAndQueue) {
  // The first row has four columns beyond the eleven counters after the name, and the second row
  // stops at eleven. Both lengths are accepted.
  auto d = ParseDiskstats(
      "   8       0 sda 1000 50 80000 900 2000 60 160000 1800 3 2000 2700 0 0 0 0\n"
      " 259 0 nvme0n1 5 0 0 0 7 0 0 0 0 0 0\n");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ((*d)[0].Name, "sda");
  EXPECT_EQ((*d)[0].ReadsCompleted, 1000u);
  EXPECT_EQ((*d)[0].WritesCompleted, 2000u);
  EXPECT_EQ((*d)[0].IosInProgress, 3u);
  EXPECT_EQ((*d)[0].IoTimeMs, 2000u);
  EXPECT_EQ((*d)[0].WeightedIoTimeMs, 2700u);
  EXPECT_EQ((*d)[1].WritesCompleted, 7u);
  // An empty text is a valid list of no disks, not a failure.
  EXPECT_TRUE(ParseDiskstats("")->empty());
  // One bad column fails the whole text, even in a column that no check above reads. The fourth
  // row has ten counters after the name, one short of the minimum.
  for (const char* bad : {"8 0 sda 1000 50 80000\n", "8 0 sda 1 2 3 4 5 6 7 8 x 10 11\n",
                          "x 0 sda 1 2 3 4 5 6 7 8 9 10 11\n",
                          "8 0 sda 1 2 3 4 5 6 7 8 9 10\n",  // no I/O times
                          "8 0 sda 1 2 3 4 5 6 7 8 9 10 -11\n"}) {
    EXPECT_FALSE(ParseDiskstats(bad)) << bad;
  }
}

TEST(NetDev, Interfaces) {
  const std::string header =
      "Inter-|   Receive                            |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n";
  // The first eight numbers belong to the receive half and the ninth starts the transmit half, so
  // 300 and 4 have to land in TxBytes and TxPackets.
  auto n = ParseNetDev(header + "  eth0: 100 2 0 0 0 0 0 0 300 4 0 0 0 0 0 0\n");
  ASSERT_TRUE(n);
  ASSERT_EQ(n->size(), 1u);
  EXPECT_EQ((*n)[0].Name, "eth0");
  EXPECT_EQ((*n)[0].RxBytes, 100u);
  EXPECT_EQ((*n)[0].RxPackets, 2u);
  EXPECT_EQ((*n)[0].TxBytes, 300u);
  EXPECT_EQ((*n)[0].TxPackets, 4u);
  // Counters written right after the colon, as the kernel does for wide numbers.
  auto wide = ParseNetDev(header + "eth1:12345678901 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n");
  ASSERT_TRUE(wide);
  EXPECT_EQ((*wide)[0].RxBytes, 12345678901u);
  // Too few columns, no colon after the name or a bad number each fail the text. So does a good
  // row without the two header lines, and an empty text is refused here, unlike in ParseDiskstats.
  for (std::string bad :
       {header + "eth0: 100 2 0 0\n", header + "eth0 100 2\n",
        header + "eth0: 1 2 0 0 0 0 0 0 x 4 0 0 0 0 0 0\n",
        std::string("eth0: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n"), std::string("")}) {
    EXPECT_FALSE(ParseNetDev(bad)) << bad;
  }
}

TEST(Mountinfo, ParsedFieldsAndDrives) {
  // The number of optional fields before the lone dash varies: none for /proc, one for the root,
  // two for the xfs disk. The type and source therefore have to be found from the dash, not by a
  // fixed column.
  auto m = ParseMountinfo(
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "27 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
      "28 27 8:1 /x /bind rw - ext4 /dev/sda1 rw\n"
      "29 27 7:0 / /snap/a ro - squashfs /dev/loop0 ro\n"
      "30 27 8:17 / /my\\040disk rw master:2 unbindable - xfs /dev/sdb1 rw\n"
      "31 27 0:40 / /tmp rw - tmpfs tmpfs rw\n"
      "32 27 0:41 / /scratch rw - tmpfs  rw\n");  // mounted with "" as its source
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 7u);
  EXPECT_EQ((*m)[6].FsType, "tmpfs");
  // The two spaces after the type enclose an empty source. Treating them as one separator would
  // shift the fields and take the options, rw, for the source.
  EXPECT_EQ((*m)[6].Source, "");
  // The text holds \040, the octal escape the kernel writes for a space in a path; the parser
  // gives back the decoded path.
  EXPECT_EQ((*m)[4].MountPoint, "/my disk");
  EXPECT_EQ((*m)[4].FsType, "xfs");
  EXPECT_EQ((*m)[4].Major, 8u);
  EXPECT_EQ((*m)[4].Minor, 17u);
  // Three of the seven mounts are left out: /proc, the squashfs image, and /bind, whose device 8:1
  // already counts as the root. The rest keep the order of the text.
  EXPECT_EQ(DriveMountPoints(*m), (std::vector<std::string>{"/", "/my disk", "/tmp", "/scratch"}));

  // The first two lines lack the source or the dash, and the third has no colon in its device
  // number. An escape needs three octal digits, so \04 and \999 fail the text instead of being
  // kept as they stand.
  for (const char* bad :
       {"27 1 8:1 / / rw - ext4\n", "27 1 8:1 / / rw ext4 /dev/sda1 rw\n",
        "27 1 8-1 / / rw - ext4 /dev/sda1 rw\n", "27 1 8:1 / /a\\04 rw - ext4 /dev/sda1 rw\n",
        "27 1 8:1 / /a\\999 rw - ext4 /dev/sda1 rw\n"}) {
    EXPECT_FALSE(ParseMountinfo(bad)) << bad;
  }
}

TEST(Mountinfo, WhichMountsAreDrives) {
  struct Case {
    const char* line;  // from the mount point on
    bool drive;
  };
  // Neither the type nor the path decides alone. A tmpfs is a drive at /run or /tmp but not at
  // /dev/shm or /run/user/1000, and an ext4 disk stops being one below the container directories.
  const Case cases[] = {
      {"/ rw - ext4 /dev/sda1 rw", true},
      {"/home rw - btrfs /dev/mapper/vg-home rw", true},
      {"/img rw - ext4 /dev/loop3 rw", true},  // a writable image is a volume like any other
      {"/pool rw - zfs tank/data rw", true},
      {"/mnt/nfs rw - nfs4 srv:/export rw", true},
      {"/mnt/share rw - cifs //srv/share rw", true},
      {"/run rw - tmpfs tmpfs rw", true},
      {"/tmp rw - tmpfs tmpfs rw", true},
      {"/runner rw - tmpfs tmpfs rw", true},  // a sibling of /run, not under it
      {"/proc rw - proc proc rw", false},
      {"/sys/fs/cgroup rw - cgroup2 cgroup2 rw", false},
      {"/dev rw - devtmpfs udev rw", false},
      {"/dev/shm rw - tmpfs tmpfs rw", false},
      {"/snap/core ro - squashfs /dev/loop0 ro", false},
      {"/media/cd ro - iso9660 /dev/sr0 ro", false},
      {"/ rw - overlay overlay rw", false},
      {"/proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw", false},
      {"/mnt/auto rw - autofs systemd-1 rw", false},
      {"/var/lib/docker/overlay2/x/merged rw - ext4 /dev/sdc1 rw", false},
      {"/var/lib/kubelet/pods/p/volumes/v rw - tmpfs tmpfs rw", false},
      {"/run/containerd/io.containerd/x rw - tmpfs tmpfs rw", false},
      {"/run/netns/cni-1 rw - nsfs nsfs rw", false},
      {"/run/user/1000 rw - tmpfs tmpfs rw", false},
      {"/var/lib/containers/storage rw - xfs /dev/sdd1 rw", false},
  };
  int minor = 100;
  for (const Case& c : cases) {
    // Each line is parsed by itself, so no case can be dropped as a second mount of an earlier
    // one's device. The result is one mount point or none.
    const std::string line = "40 1 0:" + std::to_string(minor++) + " / " + c.line + "\n";
    auto m = ParseMountinfo(line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(DriveMountPoints(*m).size(), c.drive ? 1u : 0u) << c.line;
  }
}

TEST(Mountinfo, OneDrivePerDeviceFirstMountWins) {
  auto m = ParseMountinfo(
      "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 27 0:50 / /run rw - tmpfs tmpfs rw\n"
      "41 27 0:50 /lock /var/lock rw - tmpfs tmpfs rw\n"  // a bind mount of part of /run
      "42 27 8:1 /srv /srv rw - ext4 /dev/sda1 rw\n"
      "43 27 0:51 / /mnt/nfs rw - nfs srv:/a rw\n"
      "44 27 0:52 / /mnt/nfs2 rw - nfs srv:/a rw\n");  // a second mount is a second device
  ASSERT_TRUE(m);
  // The device number is the key, not the source. /var/lock and /srv go because 0:50 and 8:1 were
  // seen on earlier lines, while the two NFS mounts both stay: they share srv:/a but have the
  // devices 0:51 and 0:52.
  EXPECT_EQ(DriveMountPoints(*m), (std::vector<std::string>{"/", "/run", "/mnt/nfs", "/mnt/nfs2"}));
}

TEST(Vmstat, SwapCounters) {
  // The pair holds swap-ins first and swap-outs second; the counters around them are skipped.
  auto v = ParseVmstatSwap("nr_free_pages 1000\npswpin 12\npswpout 345\npgfault 9\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, 12u);
  EXPECT_EQ(v->second, 345u);
  // Both counters are needed. One alone gives nothing, so a caller cannot take a missing direction
  // for zero swapping.
  for (const char* bad : {"pswpin 12\n", "pswpout 3\n", "pswpin x\npswpout 3\n", ""}) {
    EXPECT_FALSE(ParseVmstatSwap(bad)) << bad;
  }
}

TEST(PidFiles, StatStatmIo) {
  // A process name may hold spaces and parentheses, so it ends at the last closing parenthesis;
  // ending it at the first would give "a (b" and shift every later column. The -1 ahead of the CPU
  // times is legal and must not fail the line.
  auto st = ParsePidStat(
      "42 (a (b) c) R 1 42 42 0 -1 4194304 100 0 0 0 700 300 0 0 20 0 2 0 5000 10000000 500\n");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Comm, "a (b) c");
  EXPECT_EQ(st->State, 'R');
  EXPECT_EQ(st->Utime, 700u);
  EXPECT_EQ(st->Stime, 300u);
  EXPECT_EQ(st->Starttime, 5000u);
  // The second line has no parentheses around the name, the third no numeric process ID, and the
  // fourth a bad digit in the user time.
  for (const char* bad :
       {"42 (a) R 1 42 42 0 -1 4194304 100 0 0 0 700\n",  // truncated
        "42 a R 1 42 42 0 -1 4194304 100 0 0 0 700 300 0 0 20 0 2 0 5000 1 5\n",
        "x (a) R 1 42 42 0 -1 4194304 100 0 0 0 700 300 0 0 20 0 2 0 5000 1 5\n",
        "42 (a) R 1 42 42 0 -1 4194304 100 0 0 0 7x0 300 0 0 20 0 2 0 5000 1 5\n", ""}) {
    EXPECT_FALSE(ParsePidStat(bad)) << bad;
  }

  // Resident is the second column and Data the sixth. The numbers come out as they stand in the
  // text, in pages, so scaling to bytes is left to the caller.
  auto sm = ParsePidStatm("41796 3211 2113 231 0 5000 0\n");
  ASSERT_TRUE(sm);
  EXPECT_EQ(sm->Resident, 3211u);
  EXPECT_EQ(sm->Data, 5000u);
  // Three columns end before Data, so the record is refused although Resident could be read.
  EXPECT_FALSE(ParsePidStatm("41796 3211 2113\n"));
  EXPECT_FALSE(ParsePidStatm("41796 3211 2113 231 0 5x00 0\n"));

  // The four fields are found by label, and the read_bytes line is ignored. All four are required,
  // and each line may hold one unsigned number and nothing after it.
  auto io = ParsePidIo("rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 5\n");
  ASSERT_TRUE(io);
  EXPECT_EQ(io->Rchar, 1u);
  EXPECT_EQ(io->Wchar, 2u);
  EXPECT_EQ(io->Syscr, 3u);
  EXPECT_EQ(io->Syscw, 4u);
  EXPECT_FALSE(ParsePidIo("rchar: 1\nwchar: 2\n"));
  EXPECT_FALSE(ParsePidIo("rchar: 1\nwchar: -2\nsyscr: 3\nsyscw: 4\n"));
  EXPECT_FALSE(ParsePidIo("rchar: 1 2\nwchar: 2\nsyscr: 3\nsyscw: 4\n"));
}

TEST(PidFiles, NamesOfProcessesWithoutExecutable) {
  // The name is cut at the slash, so the kworker threads of all CPUs share one name.
  EXPECT_EQ(NameFromComm("kworker/0:1-events"), "kworker");
  EXPECT_EQ(NameFromComm("ksoftirqd/1"), "ksoftirqd");
  EXPECT_EQ(NameFromComm("bash"), "bash");
  // A slash in first place is not a cut, since that would leave an empty name.
  EXPECT_EQ(NameFromComm("/weird"), "/weird");
  // The kernel appends " (deleted)" to the link target when a running program's file has been
  // removed. The suffix is stripped, so the process keeps its path after an upgrade.
  EXPECT_EQ(ExePath("/usr/bin/foo (deleted)"), "/usr/bin/foo");
  EXPECT_EQ(ExePath("/usr/bin/foo"), "/usr/bin/foo");
}

TEST(TcpText, RowsAndStates) {
  auto v4 = ParseProcNetTcp(
      "  sl  local_address rem_address   st tx_queue ...\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1\n"
      "   1: 0100007F:C350 0200007F:01BB 06 00000000:00000000 00:00000000 00000000 0 0 0\n");
  ASSERT_TRUE(v4);
  ASSERT_EQ(v4->size(), 2u);
  EXPECT_EQ((*v4)[0].State, kMibTcpStateListen);
  EXPECT_EQ((*v4)[0].LocalPort, 8080);
  unsigned char local[4];
  // The bytes are copied out because the numeric value of LocalAddr would depend on the machine's
  // byte order.
  std::memcpy(local, &(*v4)[0].LocalAddr, 4);
  EXPECT_EQ(local[0], 127);  // the address bytes in network order, as the platform gives them
  EXPECT_EQ(local[3], 1);
  EXPECT_EQ((*v4)[1].State, kMibTcpStateTimeWait);
  EXPECT_EQ((*v4)[1].RemotePort, 443);

  // An IPv6 address is printed as four 32-bit words, each with its bytes swapped as above. The
  // last word, 01000000, becomes the bytes 0, 0, 0, 1, which puts the 1 at index 15.
  auto v6 = ParseProcNetTcp6(
      "  sl  local_address remote_address st ...\n"
      "   0: 00000000000000000000000001000000:0016 00000000000000000000000001000000:E2A4 08 0\n");
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ((*v6)[0].State, kMibTcpStateCloseWait);
  EXPECT_EQ((*v6)[0].LocalAddr[15], 1);  // ::1
  EXPECT_EQ((*v6)[0].LocalAddr[0], 0);
  EXPECT_EQ((*v6)[0].RemotePort, 0xE2A4);

  const char* header = "  sl  local_address rem_address   st\n";
  // An address needs exactly eight digits, so the seven of 010007F fail, as do a missing port
  // colon and a state with a non-hex digit. The last input is a good row without the header line,
  // which is refused too.
  for (std::string bad : {std::string(""), std::string(header) + "   0: 0100007F:1F90 00000000\n",
                          std::string(header) + "   0: 0100007F1F90 00000000:0000 0A\n",
                          std::string(header) + "   0: 0100007F:1F90 00000000:0000 0X\n",
                          std::string(header) + "   0: 010007F:1F90 00000000:0000 0A\n",
                          std::string("   0: 0100007F:1F90 00000000:0000 0A\n")}) {
    EXPECT_FALSE(ParseProcNetTcp(bad)) << bad;
  }
  // The same row passes as IPv4; its eight-digit addresses are too short for IPv6.
  EXPECT_FALSE(ParseProcNetTcp6(std::string(header) + "   0: 0100007F:1F90 00000000:0000 0A\n"));

  // The kernel's state numbers come first, the platform's second. The mapping is not one to one: 3
  // and 12 both give 4, and numbers outside the kernel's range, 0 and 13, give 0.
  const std::pair<std::uint32_t, std::uint32_t> states[] = {
      {1, 5}, {2, 3},  {3, 4},  {4, 6},  {5, 7},  {6, 11}, {7, 1},
      {8, 8}, {9, 10}, {10, 2}, {11, 9}, {12, 4}, {0, 0},  {13, 0}};
  for (auto [kernel, mib] : states) EXPECT_EQ(MibTcpState(kernel), mib) << kernel;
}

// df on the same figures: Size = blocks, Used = blocks - bfree, Avail = bavail, and Use% =
// Used / (Used + Avail), rounded up. The reserved blocks (bfree - bavail) are no one's but
// root's: neither used nor free for the caller.
TEST(DiskFreeSpace, TheCallersShareIsUsedPlusAvailableAsDfCountsIt) {
  struct Case {
    const char* what;
    std::uint64_t blocks, bfree, bavail, unit;
    bool ok;
    std::uint64_t available, total;  // free is available
  };
  // The expected total is blocks - bfree + bavail, so the large reserve gives 1000 - 917 + 295 =
  // 378 blocks. Of the failing rows, one would make the used blocks negative, one needs 2^79 bytes
  // available, and in the last the sum of blocks overflows before it is multiplied. A failure
  // reports zeros.
  const Case cases[] = {
      // ext4 with 5 % reserved, 85 % of the blocks used: df says 90 % used; free space as the
      // caller sees it is 10.5 %, not 10 %.
      {"reserved blocks", 1'000'000, 150'000, 100'000, 4096, true, 100'000 * 4096ULL,
       950'000 * 4096ULL},
      // Most of the free blocks reserved: df says 22 % used, where the whole size as total
      // read 70.5 % used and 29.5 % free.
      {"large reserve", 1000, 917, 295, 4096, true, 295 * 4096, 378 * 4096},
      {"no reserve (tmpfs)", 2048, 1024, 1024, 4096, true, 1024 * 4096, 2048 * 4096},
      {"empty with reserve", 1000, 1000, 950, 1024, true, 950 * 1024, 950 * 1024},
      {"full for the caller", 1000, 50, 0, 1024, true, 0, 950 * 1024},
      {"no blocks", 0, 0, 0, 4096, true, 0, 0},
      {"more free than blocks", 10, 11, 5, 4096, false, 0, 0},
      {"bytes beyond 64 bits", 1ULL << 60, 1ULL << 59, 1ULL << 59, 1 << 20, false, 0, 0},
      {"blocks beyond 64 bits", UINT64_MAX, 1, UINT64_MAX, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DiskFreeSpace s = DiskFreeSpaceOf(c.blocks, c.bfree, c.bavail, c.unit);
    EXPECT_EQ(s.Ok, c.ok);
    EXPECT_EQ(s.FreeBytesAvailableToCaller, c.available);
    EXPECT_EQ(s.TotalNumberOfBytes, c.total);
    EXPECT_EQ(s.TotalNumberOfFreeBytes, c.available);
    // A row with no blocks succeeds with a total of 0, and the percentages below would then divide
    // zero by zero.
    if (s.Ok && c.blocks > 0) {
      // Used and percent free as the collector derives them agree with df's Used and Use%.
      const std::uint64_t used = s.TotalNumberOfBytes - s.FreeBytesAvailableToCaller;
      // Available blocks are part of both figures and cancel out, so what remains is blocks -
      // bfree, whatever the reserve.
      EXPECT_EQ(used, (c.blocks - c.bfree) * c.unit);
      const double dfUsePercent =
          100.0 * double(c.blocks - c.bfree) / double(c.blocks - c.bfree + c.bavail);
      // The two sides reach the same percentage by different divisions, so the comparison allows
      // for rounding in the last bits.
      EXPECT_DOUBLE_EQ(
          100.0 - double(s.FreeBytesAvailableToCaller) * 100 / double(s.TotalNumberOfBytes),
          dfUsePercent);
    }
  }
}

TEST(Version, PackedFromRelease) {
  // The major number takes the low byte, the minor the next byte and the patch the upper 16 bits.
  // Reading stops at the dash, so the 18 of the distribution's suffix plays no part.
  EXPECT_EQ(PackVersion("6.1.0-18-amd64"), 6u | (1u << 8) | (0u << 16));
  EXPECT_EQ(PackVersion("5.15.133+\n"), 5u | (15u << 8) | (133u << 16));
  EXPECT_EQ(PackVersion("4.19"), 4u | (19u << 8));
  EXPECT_EQ(PackVersion("garbage"), 0u);
  // Parts too large for their bits are capped: 300 becomes 255 and 99999 becomes 65535. Otherwise
  // the excess would spill into the neighbouring part or be cut to a small number.
  EXPECT_EQ(PackVersion("300.1.99999"), 0xffu | (1u << 8) | (0xffffu << 16));
}

TEST(Capabilities, EffectiveSet) {
  // The mask is bare hex, and it has to come from the CapEff line, not from CapPrm above it.
  EXPECT_EQ(ParseCapEff("CapPrm:\t0\nCapEff:\t0000000000080000\n"), 0x80000u);
  EXPECT_FALSE(ParseCapEff("CapPrm:\t0\n"));
  EXPECT_FALSE(ParseCapEff("CapEff:\tzz\n"));
  // The Uid line lists the real, effective, saved and file system IDs, and the second one counts:
  // 0 here although the real user is 1000.
  EXPECT_EQ(ParseEffectiveUid("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t1\t1\t1\t1\n"), 0u);
  EXPECT_EQ(ParseEffectiveUid("Uid:\t0\t1000\t1000\t1000\n"), 1000u);
  // The effective ID is present, yet a line with two of the four columns is taken as cut off and
  // gives nothing.
  EXPECT_FALSE(ParseEffectiveUid("Uid:\t0\t1000\n"));
  EXPECT_FALSE(ParseEffectiveUid("Uid:\t0\tx\t0\t0\n"));
  EXPECT_FALSE(ParseEffectiveUid("Gid:\t0\t0\t0\t0\n"));
}

// A netlink message as the kernel lays it out: header, payload, padding to 4 bytes.
void appendMessage(std::vector<char>& buf, std::uint16_t type, std::uint32_t seq,
                   const void* payload, std::size_t size) {
  nlmsghdr h{};
  // The length in the header covers header and payload but not the padding, while the buffer below
  // grows by the padded size, so the next message starts on a 4-byte boundary.
  h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
  h.nlmsg_type = type;
  h.nlmsg_seq = seq;
  const std::size_t at = buf.size();
  buf.resize(at + NLMSG_ALIGN(h.nlmsg_len));
  // The write goes through data() after the resize, since growing the vector may move its storage;
  // the offset taken before stays valid.
  std::memcpy(buf.data() + at, &h, sizeof h);
  std::memcpy(buf.data() + at + NLMSG_HDRLEN, payload, size);
}

inet_diag_msg diagRow(std::uint8_t family, std::uint8_t state, std::uint16_t sport,
                      std::uint16_t dport) {
  inet_diag_msg m{};
  m.idiag_family = family;
  m.idiag_state = state;
  m.id.idiag_sport = htons(sport);
  m.id.idiag_dport = htons(dport);
  m.id.idiag_src[0] = htonl(0x7f000001);
  m.id.idiag_dst[3] = htonl(1);
  return m;
}

TEST(DiagReply, RowsOfTheDumpUntilItsEnd) {
  std::vector<char> buf;
  const inet_diag_msg v4 = diagRow(AF_INET, 10, 22, 0);       // listen
  const inet_diag_msg v6 = diagRow(AF_INET6, 1, 443, 50000);  // established
  const inet_diag_msg other = diagRow(AF_INET, 1, 1, 2);
  appendMessage(buf, TCPDIAG_GETSOCK, 7, &v4, sizeof v4);
  // This row is well formed but carries sequence 6 where the caller asks for 7, so it must be
  // passed over without ending the parse: the IPv6 row after it still counts.
  appendMessage(buf, TCPDIAG_GETSOCK, 6, &other, sizeof other);  // an abandoned dump's
  appendMessage(buf, TCPDIAG_GETSOCK, 7, &v6, sizeof v6);
  std::vector<MIB_TCPROW> rows4;
  std::vector<MIB_TCP6ROW> rows6;
  // The buffer ends with no end marker, so the caller is told to receive again.
  EXPECT_EQ(ParseDiagReply(buf.data(), buf.size(), 7, &rows4, &rows6), DiagReply::kMore);
  ASSERT_EQ(rows4.size(), 1u);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(rows4[0].State, MibTcpState(10));
  EXPECT_EQ(rows4[0].LocalPort, 22u);
  EXPECT_EQ(rows6[0].RemotePort, 50000u);
  EXPECT_EQ(rows6[0].RemoteAddr[15], 1);

  const int zero = 0;
  std::vector<char> done;
  appendMessage(done, NLMSG_DONE, 7, &zero, sizeof zero);
  EXPECT_EQ(ParseDiagReply(done.data(), done.size(), 7, &rows4, &rows6), DiagReply::kDone);
  // Rows are added to the caller's vectors across calls, so the end marker leaves the one from the
  // first buffer in place.
  EXPECT_EQ(rows4.size(), 1u);
}

TEST(DiagReply, ErrorsAndBrokenMessages) {
  const int errorCode = -1;
  std::vector<char> error;
  appendMessage(error, NLMSG_ERROR, 1, &errorCode, sizeof errorCode);
  std::vector<char> shortRow;  // says it is a row, too short for one
  appendMessage(shortRow, TCPDIAG_GETSOCK, 1, &errorCode, sizeof errorCode);
  std::vector<char> cut;  // a row whose length runs past the received bytes
  const inet_diag_msg row = diagRow(AF_INET, 1, 1, 2);
  appendMessage(cut, TCPDIAG_GETSOCK, 1, &row, sizeof row);
  cut.resize(cut.size() - 8);
  std::vector<MIB_TCPROW> rows4;
  std::vector<MIB_TCP6ROW> rows6;
  // An error message ends the dump even though nothing is wrong with its layout.
  EXPECT_EQ(ParseDiagReply(error.data(), error.size(), 1, &rows4, &rows6), DiagReply::kFailed);
  EXPECT_EQ(ParseDiagReply(shortRow.data(), shortRow.size(), 1, &rows4, &rows6),
            DiagReply::kFailed);
  // A message cut off by the end of the buffer is left unread and the answer is kMore, not
  // kFailed. The same goes for 3 bytes, fewer than a header. No partial row may reach the vectors.
  EXPECT_EQ(ParseDiagReply(cut.data(), cut.size(), 1, &rows4, &rows6), DiagReply::kMore);
  EXPECT_EQ(ParseDiagReply(cut.data(), 3, 1, &rows4, &rows6), DiagReply::kMore);
  EXPECT_TRUE(rows4.empty());
}

}  // namespace
}  // namespace px::w32::proc
