// The task iterator's records summed per process and its times scaled as the kernel does.

#include "w32/linux/task_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "w32/linux/task_record.h"

namespace px::w32::proc {
namespace {

// Every case checks the returned split and the updated prev against the same expected pair,
// because the next call takes its floor from prev. System time is computed first and user time is
// what remains: 10 system ticks of 40 over 1000 ns give 250, leaving 750. With 2 of 3 over 100 the
// system share is cut to 66, so user gets 34.
TEST(ScaleCpuTimes, SplitsTheRuntimeAsTheKernelDoes) {
  struct Case {
    const char* name;
    std::uint64_t utime, stime, rtime;
    UserSystemTimes prev, want;
  };
  // Where prev sets a floor, the other part gives way so that the sum still equals rtime. Ticks 30
  // and 10 alone would give 250 system, but 400 was already reported, so 400 stays and user drops
  // to 600. Ticks 1 and 99 would leave user 10, so it is held at 700 and system gets 300. In the
  // last case the product is 2^102, too large for 64 bits.
  const Case cases[] = {
      {"split in the ticks' ratio", 30, 10, 1000, {}, {750, 250}},
      {"no system ticks: all user", 40, 0, 1000, {}, {1000, 0}},
      {"no user ticks: all system", 0, 40, 1000, {}, {0, 1000}},
      {"no ticks at all: all user", 0, 0, 1000, {}, {1000, 0}},
      {"the share rounds down", 1, 2, 100, {}, {34, 66}},
      {"system may not go back", 30, 10, 1000, {100, 400}, {600, 400}},
      {"user may not go back", 1, 99, 1000, {700, 100}, {700, 300}},
      {"rtime not past the last sum: the last", 1, 1, 1000, {600, 400}, {600, 400}},
      {"rtime below the last sum: the last", 1, 1, 900, {600, 400}, {600, 400}},
      {"no overflow of the product",
       1ull << 40,
       1ull << 40,
       1ull << 62,
       {},
       {1ull << 61, 1ull << 61}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and the call writes through the pointer, so it works on a copy.
    UserSystemTimes prev = c.prev;
    const UserSystemTimes got = ScaleCpuTimes(c.utime, c.stime, c.rtime, &prev);
    EXPECT_EQ(got.utime, c.want.utime);
    EXPECT_EQ(got.stime, c.want.stime);
    EXPECT_EQ(prev.utime, c.want.utime);
    EXPECT_EQ(prev.stime, c.want.stime);
  }
}

// Over a run of readings the sum always equals rtime and neither part goes back, however the
// ticks' ratio swings.
TEST(ScaleCpuTimes, StaysMonotonic) {
  UserSystemTimes prev;
  std::uint64_t utime = 0, stime = 0, rtime = 0;
  // User gets the 4 ms tick in three steps of seven and system in the other four, while rtime
  // grows by 3 to 7 ms, so the plain ratio would at times take time back. As rtime rises in every
  // step, it is past the last sum each time and the sum can be checked for equality.
  for (int i = 0; i < 200; ++i) {
    (i % 7 < 3 ? utime : stime) += 4'000'000;
    rtime += 3'000'000 + static_cast<std::uint64_t>(i % 5) * 1'000'000;
    // Taken before the call, which overwrites prev with the new times.
    const UserSystemTimes before = prev;
    const UserSystemTimes got = ScaleCpuTimes(utime, stime, rtime, &prev);
    ASSERT_EQ(got.utime + got.stime, rtime);
    ASSERT_GE(got.utime, before.utime);
    ASSERT_GE(got.stime, before.stime);
  }
}

// Each figure has its own offset from base, so a sum that reads the wrong field shows up as a
// wrong number: base 200 gives utime 201 but stime 202.
TaskRecord thread(std::uint32_t tgid, std::uint32_t pid, std::uint64_t base) {
  TaskRecord r{};
  r.magic = kTaskRecordMagic;
  r.tgid = tgid;
  r.pid = pid;
  r.utime = base + 1;
  r.stime = base + 2;
  r.runtime = base + 3;
  r.rchar = base + 4;
  r.wchar = base + 5;
  r.syscr = base + 6;
  r.syscw = base + 7;
  return r;
}

// A leader has pid equal to tgid and alone carries the process-wide values: the sums of ended
// threads, the previous times, the start, the memory and the name. strncpy writes no terminator
// when the name fills the field, so names passed here must be shorter than that.
TaskRecord leader(std::uint32_t tgid, std::uint64_t base, const char* comm) {
  TaskRecord r = thread(tgid, tgid, base);
  r.flags = kTaskLeader | kTaskHasMm;
  r.sigUtime = 1000;
  r.sigStime = 2000;
  r.sigRuntime = 3000;
  r.sigRchar = 4000;
  r.sigWchar = 5000;
  r.sigSyscr = 6000;
  r.sigSyscw = 7000;
  r.prevUtime = 11;
  r.prevStime = 12;
  r.start = 99;
  r.residentPages = 50;
  r.dataPages = 60;
  std::strncpy(r.comm, comm, sizeof r.comm);
  return r;
}

// The length is given explicitly because the records contain zero bytes, at which a string built
// from the pointer alone would end.
std::string bytesOf(const std::vector<TaskRecord>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()),
                     records.size() * sizeof(TaskRecord));
}

TEST(TaskSnapshot, SumsTheThreadsOfEachProcess) {
  // Threads come by ID: one of process 10 before the leader of 20, one of 20 with an ID below
  // its leader's (IDs wrap), one whose process the pass did not see, and a kernel thread.
  TaskRecord kernel = leader(2, 0, "kthreadd");
  // Overwriting the flags drops kTaskHasMm, which leader() sets.
  kernel.flags = kTaskLeader;
  kernel.residentPages = 7;  // no address space: no memory, whatever the field holds
  const std::string bytes =
      bytesOf({kernel, thread(20, 5, 500), leader(10, 100, "init"), thread(10, 11, 200),
               leader(20, 300, "fifteen-chars-x"), thread(30, 31, 700), thread(10, 40, 400)});
  TaskSnapshot s;
  ASSERT_EQ(s.Load(bytes), std::nullopt);
  // Processes 2, 10 and 20 count; 30 has a thread but no leader record, so it is left out.
  ASSERT_EQ(s.Processes().size(), 3u);
  EXPECT_EQ(s.Find(30), nullptr);

  const ProcessFigures* p = s.Find(10);
  ASSERT_NE(p, nullptr);
  // The leader's kept 1000 is added once, then the three live threads: 1703 in all.
  EXPECT_EQ(p->utime, 1000u + 101 + 201 + 401);
  EXPECT_EQ(p->stime, 2000u + 102 + 202 + 402);
  EXPECT_EQ(p->runtime, 3000u + 103 + 203 + 403);
  EXPECT_EQ(p->rchar, 4000u + 104 + 204 + 404);
  EXPECT_EQ(p->wchar, 5000u + 105 + 205 + 405);
  EXPECT_EQ(p->syscr, 6000u + 106 + 206 + 406);
  EXPECT_EQ(p->syscw, 7000u + 107 + 207 + 407);
  EXPECT_EQ(p->kernelPrev.utime, 11u);
  EXPECT_EQ(p->kernelPrev.stime, 12u);
  EXPECT_EQ(p->start, 99u);
  EXPECT_EQ(p->residentPages, 50u);
  EXPECT_EQ(p->dataPages, 60u);
  EXPECT_EQ(p->Comm(), "init");

  p = s.Find(20);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->utime, 1000u + 301 + 501);
  // Fifteen characters and the NUL exactly fill the 16 bytes of comm.
  EXPECT_EQ(p->Comm(), "fifteen-chars-x");

  p = s.Find(2);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->hasMm);
  EXPECT_EQ(p->residentPages, 0u);
  EXPECT_EQ(p->dataPages, 0u);
}

TEST(TaskSnapshot, BadInputIsRefusedAndTheLastPassKept) {
  // One snapshot serves all the cases, so a refused load that changed it would also show in the
  // cases after it.
  TaskSnapshot s;
  ASSERT_EQ(s.Load(bytesOf({leader(10, 0, "a")})), std::nullopt);
  TaskRecord garbled = thread(10, 11, 0);
  garbled.magic = 0;
  TaskRecord unread = leader(20, 0, "b");
  unread.flags |= kTaskMemoryUnread;
  TaskRecord stray = leader(20, 0, "c");
  // The record is flagged as a leader, yet its thread ID differs from its process ID.
  stray.pid = 21;
  const std::string whole = bytesOf({leader(20, 0, "d")});
  const struct {
    std::string bytes;
    const char* says;
  } cases[] = {
      {whole.substr(0, whole.size() - 1), "not a whole number"},
      {whole + "x", "not a whole number"},
      {bytesOf({leader(20, 0, "d"), garbled}), "record 1 is garbled"},
      {bytesOf({leader(20, 0, "d"), leader(20, 0, "e")}), "process 20 is listed twice"},
      {bytesOf({unread}), "memory of process 20 could not be read"},
      {bytesOf({stray}), "record 0 leads another process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const auto error = s.Load(c.bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    // Some inputs begin with a good record of process 20; it must not appear, since nothing is
    // taken over before the whole input has passed.
    ASSERT_EQ(s.Processes().size(), 1u);
    EXPECT_NE(s.Find(10), nullptr);
  }
  // An empty pass is a valid one: no processes.
  EXPECT_EQ(s.Load({}), std::nullopt);
  EXPECT_TRUE(s.Processes().empty());
}

}  // namespace
}  // namespace px::w32::proc
