// The process table through the kernel's task iterator against the same table reading the
// /proc files, on child processes whose figures hold still; and the table falling back to the
// files when the iterator fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/base/log_capture.h"
#include "testing/base/temp_dir.h"
#include "w32/linux/host.h"
#include "w32/linux/process_table.h"
#include "w32/linux/task_iter_handover.h"
#include "w32/linux/task_record.h"

namespace px::w32::proc {
namespace {

// Burns CPU for about ms milliseconds, half of it in system calls, and writes and reads a
// file, so that every counter moves.
void work(int ms, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  char block[4096] = {};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::atomic<unsigned> spin = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 20000; ++i) spin.fetch_add(1, std::memory_order_relaxed);
    (void)!::pwrite(fd, block, sizeof block, 0);
    (void)!::pread(fd, block, sizeof block, 0);
  }
  ::close(fd);
}

// A child that works in `threads` threads which then end, and in one more that stays blocked,
// grows its memory by `megabytes`, and then waits for the end of the test: its figures no
// longer move once it reports ready.
struct Child {
  pid_t pid = -1;
  int release = -1;  // its end of the child's waiting

  Child(int threads, int megabytes, const std::string& dir) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const std::string path = dir + "/" + std::to_string(::getpid());
      std::vector<std::thread> ended;
      for (int i = 0; i < threads; ++i)
        ended.emplace_back(work, 30, path + "." + std::to_string(i));
      for (auto& t : ended) t.join();
      int stay[2];
      (void)!::pipe(stay);
      std::thread blocked([&] {
        work(20, path + ".live");
        char c;
        (void)!::read(stay[0], &c, 1);
      });
      std::vector<char> memory(static_cast<std::size_t>(megabytes) << 20, 1);
      work(10, path);
      (void)!::write(ready[1], "r", 1);
      char c;
      (void)!::read(hold[0], &c, 1);
      ::_exit(memory[0] == 1 ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release = hold[1];
    char c;
    if (::read(ready[0], &c, 1) != 1) pid = -1;
    ::close(ready[0]);
    // The blocked thread has done its work before the main thread reports: let it settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Later children hold the release pipes of earlier ones too: a child is killed, not let go.
  ~Child() {
    if (release >= 0) ::close(release);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct Figures {
  bool ok = false;
  std::uint64_t creation = 0, kernel = 0, user = 0;
  bool memOk = false;
  std::uint64_t resident = 0, privateBytes = 0;
  bool ioOk = false;
  std::uint64_t readOps = 0, writeOps = 0, readBytes = 0, writeBytes = 0;
  std::string image;
};

Figures read(ProcessTable& table, std::uint32_t pid) {
  Figures f;
  const HANDLE h = table.Open(pid);
  if (h == 0) return f;
  FILETIME creation, exit, kernel, user;
  f.ok = table.Times(h, &creation, &exit, &kernel, &user);
  f.creation = FiletimeToUint64(creation);
  f.kernel = FiletimeToUint64(kernel);
  f.user = FiletimeToUint64(user);
  const ProcessMemoryInfo m = table.Memory(h);
  f.memOk = m.Ok;
  f.resident = m.Counters.WorkingSetSize;
  f.privateBytes = m.Counters.PrivateUsage;
  const ProcessIoCounters io = table.Io(h);
  f.ioOk = io.Ok;
  f.readOps = io.Counters.ReadOperationCount;
  f.writeOps = io.Counters.WriteOperationCount;
  f.readBytes = io.Counters.ReadTransferCount;
  f.writeBytes = io.Counters.WriteTransferCount;
  table.Image(h, &f.image);
  table.Close(h);
  return f;
}

void list(ProcessTable& table) {
  std::vector<std::uint32_t> ids(1 << 16);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(table.Enum(ids, &bytes));
  ASSERT_GT(bytes, 0u);
}

// mid, a reading of one reader, against the readings of the other made just before (lo) and
// just after (hi) it: the counters only grow, so mid lies between them; memory may go either
// way. Where the process did not move between lo and hi this is exact equality, and the
// children below stand still once they report ready; a runtime's own thread in them (a
// sanitizer's) may still move them between two readings, which the bracket allows.
void expectWithin(const Figures& lo, const Figures& mid, const Figures& hi, std::uint32_t pid) {
  SCOPED_TRACE("process " + std::to_string(pid));
  ASSERT_TRUE(lo.ok && mid.ok && hi.ok);
  auto between = [](const char* name, std::uint64_t l, std::uint64_t m, std::uint64_t h) {
    EXPECT_TRUE(std::min(l, h) <= m && m <= std::max(l, h))
        << name << ": " << m << " is not within " << l << " .. " << h;
  };
  EXPECT_EQ(lo.creation, mid.creation);
  EXPECT_EQ(mid.creation, hi.creation);
  EXPECT_LE(lo.kernel, hi.kernel);
  EXPECT_LE(lo.user, hi.user);
  between("kernel time", lo.kernel, mid.kernel, hi.kernel);
  between("user time", lo.user, mid.user, hi.user);
  EXPECT_TRUE(lo.memOk && mid.memOk && hi.memOk);
  between("resident", lo.resident, mid.resident, hi.resident);
  between("private", lo.privateBytes, mid.privateBytes, hi.privateBytes);
  EXPECT_TRUE(lo.ioOk && mid.ioOk && hi.ioOk);
  between("read operations", lo.readOps, mid.readOps, hi.readOps);
  between("write operations", lo.writeOps, mid.writeOps, hi.writeOps);
  between("bytes read", lo.readBytes, mid.readBytes, hi.readBytes);
  between("bytes written", lo.writeBytes, mid.writeBytes, hi.writeBytes);
  EXPECT_EQ(lo.image, mid.image);
  EXPECT_EQ(mid.image, hi.image);
}

class TaskIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    tasks_ = TaskIterator::Load(&why);
    if (!tasks_) GTEST_SKIP() << "the task iterator cannot load here: " << why;
    procFd_ = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(procFd_, 0);
  }
  void TearDown() override {
    if (procFd_ >= 0) ::close(procFd_);
  }
  std::unique_ptr<TaskIterator> tasks_;
  int procFd_ = -1;
};

// The times are the kernel's own scaling of the same sums, carried on from the same last
// reported values, so they agree to the nanosecond before the truncation to clock ticks: each
// reader's reading equals the other's around it (or lies between them, had the process moved).
TEST_F(TaskIteratorTest, GivesTheFiguresOfTheProcFiles) {
  testing::TempDir dir;
  std::vector<std::unique_ptr<Child>> children;
  for (auto [threads, megabytes] : {std::pair{0, 1}, {1, 4}, {3, 16}, {6, 2}}) {
    children.push_back(std::make_unique<Child>(threads, megabytes, dir.Path()));
    ASSERT_GT(children.back()->pid, 0);
  }
  ProcessTable files(procFd_, 0, 0);
  // A budget that would keep every file: the iterator's table keeps none.
  ProcessTable fromTasks(procFd_, 0, std::size_t{1} << 20, std::move(tasks_));
  auto readAll = [&](ProcessTable& table) {
    std::vector<Figures> out;
    list(table);
    for (auto& c : children) out.push_back(read(table, static_cast<std::uint32_t>(c->pid)));
    return out;
  };
  for (bool tasksBetween : {true, false}) {
    SCOPED_TRACE(tasksBetween ? "the iterator read between two readings of the files"
                              : "the files read between two passes of the iterator");
    ProcessTable& outer = tasksBetween ? files : fromTasks;
    ProcessTable& inner = tasksBetween ? fromTasks : files;
    const std::vector<Figures> lo = readAll(outer);
    const std::vector<Figures> mid = readAll(inner);
    const std::vector<Figures> hi = readAll(outer);
    ASSERT_TRUE(fromTasks.FromTasks());
    const std::vector<Figures>& a = tasksBetween ? mid : lo;  // the iterator's
    for (std::size_t i = 0; i < children.size(); ++i) {
      expectWithin(lo[i], mid[i], hi[i], static_cast<std::uint32_t>(children[i]->pid));
      EXPECT_GT(a[i].user + a[i].kernel, 0u);
      EXPECT_GT(a[i].writeBytes, 0u);
      EXPECT_GT(a[i].resident, 0u);
    }
  }
  // A kernel thread (kthreadd) has no memory: zero, as its statm says, and its name.
  const Figures k = read(fromTasks, 2);
  const Figures kFiles = read(files, 2);
  EXPECT_TRUE(k.memOk);
  EXPECT_EQ(k.resident, 0u);
  EXPECT_EQ(k.privateBytes, 0u);
  EXPECT_EQ(kFiles.resident, 0u);
  EXPECT_EQ(k.image, kFiles.image);
  // Every kernel thread by the same name, those whose names are longer than the 15 characters
  // a task's comm holds included.
  std::vector<std::uint32_t> ids(1 << 16);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(fromTasks.Enum(ids, &bytes));
  ids.resize(bytes / 4);
  int kernelThreads = 0;
  for (std::uint32_t pid : ids) {
    char link[64];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (::readlink(exe.c_str(), link, sizeof link) >= 0 || errno != ENOENT) continue;
    const Figures t = read(fromTasks, pid);
    const Figures f = read(files, pid);
    if (!t.ok || !f.ok || t.resident != 0) continue;  // ended, or a zombie
    ++kernelThreads;
    EXPECT_EQ(t.image, f.image) << "process " << pid;
  }
  EXPECT_GT(kernelThreads, 0);
  EXPECT_EQ(fromTasks.KeptFds(), 0u);
}

// A process that started since the pass is read from its files, which are not kept.
TEST_F(TaskIteratorTest, AProcessNewerThanThePassIsReadFromItsFiles) {
  testing::TempDir dir;
  ProcessTable table(procFd_, 0, std::size_t{1} << 20, std::move(tasks_));
  list(table);
  Child child(1, 2, dir.Path());
  const Figures f = read(table, static_cast<std::uint32_t>(child.pid));
  EXPECT_TRUE(f.ok && f.memOk && f.ioOk);
  EXPECT_GT(f.writeBytes, 0u);
  EXPECT_EQ(table.KeptFds(), 0u);
  EXPECT_TRUE(table.FromTasks());
}

// A process that ended since the pass gives no figures through a handle opened before.
TEST_F(TaskIteratorTest, AnEndedProcessGivesNoFigures) {
  testing::TempDir dir;
  auto child = std::make_unique<Child>(0, 1, dir.Path());
  const auto pid = static_cast<std::uint32_t>(child->pid);
  ProcessTable table(procFd_, 0, 0, std::move(tasks_));
  list(table);
  const HANDLE h = table.Open(pid);
  ASSERT_NE(h, 0u);
  child.reset();
  list(table);
  FILETIME creation, exit, kernel, user;
  EXPECT_FALSE(table.Times(h, &creation, &exit, &kernel, &user));
  EXPECT_FALSE(table.Memory(h).Ok);
  EXPECT_FALSE(table.Io(h).Ok);
}

// An iterator whose pass fails or does not parse is turned off; the listing and the figures
// come from the files, in that same call.
class FailingIterator : public TaskIterator {
 public:
  explicit FailingIterator(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Read(std::span<const char>* records, std::string* why) override {
    if (bytes_.empty()) {
      *why = "no pass";
      return false;
    }
    *records = std::span<const char>(bytes_.data(), bytes_.size());
    return true;
  }

 private:
  std::string bytes_;
};

TEST(TaskIteratorFallback, AFailingPassLeavesTheFiles) {
  TaskRecord garbled{};
  garbled.magic = 0x12345678;
  const std::string cases[] = {
      "", std::string(7, 'x'),
      std::string(reinterpret_cast<const char*>(&garbled), sizeof garbled)};
  const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(procFd, 0);
  for (const std::string& bytes : cases) {
    ProcessTable table(procFd, 0, 3, std::make_unique<FailingIterator>(bytes));
    ASSERT_TRUE(table.FromTasks());
    std::vector<std::uint32_t> ids(1 << 16);
    std::uint32_t bytesReturned = 0;
    ASSERT_TRUE(table.Enum(ids, &bytesReturned));
    ids.resize(bytesReturned / 4);
    EXPECT_FALSE(table.FromTasks());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(::getpid())), ids.end());
    const Figures self = read(table, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(self.ok && self.memOk && self.ioOk);
    EXPECT_GT(self.resident, 0u);
    EXPECT_GT(table.KeptFds(), 0u);  // the budget holds again
  }
  ::close(procFd);
}

// The iterator reads the live kernel: never for a proc tree given in its place (a host's tree
// seen from a container) nor for a fixture root.
TEST(TaskIteratorUse, OnlyForTheLiveProc) {
  testing::TempDir dir;
  Host::Options fixture;
  fixture.root = dir.Path();
  EXPECT_FALSE(Host(fixture).Processes().FromTasks());
  Host::Options given;
  given.proc = "/proc";
  {
    testing::LogCapture log;
    EXPECT_FALSE(Host(given).Processes().FromTasks());
    EXPECT_EQ(log->Count("Process figures from /proc: HOST_PROC names the tree to read"), 1)
        << log->Text();
  }
  std::string why;
  if (!TaskIterator::Load(&why)) GTEST_SKIP() << "the task iterator cannot load here: " << why;
  EXPECT_TRUE(Host(Host::Options{}).Processes().FromTasks());
}

}  // namespace
}  // namespace px::w32::proc

namespace px::w32::proc {
namespace {

// The loader's answer: a descriptor, its reason, its end without an answer, or nothing in time
// (a hung loader must not hold up the start).
TEST(TaskIteratorHandover, EveryAnswerAndNoAnswerInTime) {
  auto pair = [](int sv[2]) { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0); };
  std::string why;
  {
    int sv[2];
    pair(sv);
    EXPECT_EQ(ReceiveLink(sv[0], std::chrono::milliseconds(100), &why), -1);
    EXPECT_EQ(why, "the loading process did not answer in 100ms");
    ::close(sv[0]);
    ::close(sv[1]);
  }
  {
    int sv[2];
    pair(sv);
    ::close(sv[1]);
    EXPECT_EQ(ReceiveLink(sv[0], std::chrono::seconds(5), &why), -1);
    EXPECT_EQ(why, "the loading process ended without an answer");
    ::close(sv[0]);
  }
  {
    int sv[2];
    pair(sv);
    ASSERT_TRUE(SendLink(sv[1], -1, "no BTF"));
    EXPECT_EQ(ReceiveLink(sv[0], std::chrono::seconds(5), &why), -1);
    EXPECT_EQ(why, "no BTF");
    ::close(sv[0]);
    ::close(sv[1]);
  }
  {
    int sv[2];
    pair(sv);
    const int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(passed, 0);
    ASSERT_TRUE(SendLink(sv[1], passed, ""));
    const int got = ReceiveLink(sv[0], std::chrono::seconds(5), &why);
    ASSERT_GE(got, 0);
    struct stat a, b;
    ASSERT_EQ(::fstat(passed, &a), 0);
    ASSERT_EQ(::fstat(got, &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    ::close(got);
    ::close(passed);
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

}  // namespace
}  // namespace px::w32::proc
