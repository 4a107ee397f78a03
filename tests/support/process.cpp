/*
 * Starts a program with a controlled environment, collects its output line by line and reports how
 * it ended. Two reader threads, one for each output pipe, append to out_ and err_ under mu_ and
 * signal cv_; the waiting methods sleep on that same pair. A done flag for each stream tells
 * waiters that no more lines will come. The network guard library is preloaded into the child, and
 * its log is turned into test failures on destruction.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace px::testing {

namespace {
// How long an exited program's output may take to be read at the least, whatever the caller's
// time-out: a loaded machine can leave the readers unscheduled for a while.
constexpr auto kDrainTime = std::chrono::seconds(5);
}  // namespace

// The child's environment is built in layers: the inherited variables without PX_ ones, then the
// defaults set here, then `env`, which has the last word.
Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    // The agent reads its options from PX_ variables (in any case): those of whoever runs the
    // tests (a build setting, an operator's own PX_HOST_ID) are not the test's, and would
    // change or warn in the program under test. A test passes the ones it means in `env`.
    std::string prefix = kv.substr(0, 3);
    for (char& ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (prefix == "PX_") continue;
    merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Safe defaults first, so that the caller's entries override them.
  merged["AWS_EC2_METADATA_DISABLED"] = "true";
  static std::atomic<int> serial{0};
  // Process id and serial together keep the log apart from those of other children and of test
  // programs running at the same time. A file left by an earlier process with the same id is
  // removed, or its lines would count against this child.
  guardLog_ = (std::filesystem::temp_directory_path() / ("px-netguard-" + std::to_string(getpid()) +
                                                         "-" + std::to_string(serial++) + ".log"))
                  .string();
  std::filesystem::remove(guardLog_);
  merged["NETGUARD_LOG_PATH"] = guardLog_;
  std::string preload = PX_NETGUARD_LIB;
  // The guard goes in front, so its connect, sendto and sendmsg are found before those of an
  // inherited preload.
  if (!merged["LD_PRELOAD"].empty()) preload += ":" + merged["LD_PRELOAD"];
  merged["LD_PRELOAD"] = preload;
  // A sanitized program would refuse to start with a library loaded ahead of its runtime.
  std::string& asan = merged["ASAN_OPTIONS"];
  asan = asan.empty() ? "verify_asan_link_order=0" : asan + ":verify_asan_link_order=0";
  for (const auto& [k, v] : env) {
    // An empty value means unset, so a test can take an inherited variable away but cannot pass an
    // empty one.
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // envp and argv point into these strings, so both string vectors must be complete before the
  // pointers are taken and must stay unchanged until the spawn.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps other children from inheriting the write ends; a reader would otherwise
  // see no end of file until they had exited too. The copies made by dup2 as 1 and 2 do not carry
  // the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      pipe2(closeErr_, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default dispositions and nothing blocked, whatever the test did.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go, or the readers would never reach end of file and Wait would
  // sit out its whole drain time.
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawn returns the error number. A throwing constructor skips the destructor, so the
  // remaining descriptors are closed by hand.
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    close(closeErr_[0]);
    close(closeErr_[1]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  // Each thread takes over its descriptor, and reader closes it. They start last, when nothing in
  // the constructor can fail on the child's account any more.
  outThread_ = std::thread([this, fd = outPipe[0]] { reader(fd, false); });
  errThread_ = std::thread([this, fd = errPipe[0]] { reader(fd, true); });
}

std::vector<std::string> Process::OutsideConnections() const {
  std::vector<std::string> lines;
  // Without a refused connection there is no file; the stream then fails to open and the list
  // stays empty.
  std::ifstream f(guardLog_);
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

Process::~Process() {
  // A set exitCode_ means the child has been reaped and its id may belong to another process, so
  // no signal is sent then. Killing comes before reading the log, so that the child can add no
  // more lines.
  if (!exitCode_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  for (const std::string& line : OutsideConnections()) {
    ADD_FAILURE() << "a program under test reached outside loopback: " << line;
  }
  std::filesystem::remove(guardLog_);
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
  // Closed after the joins, because the stderr reader polls closeErr_[0] until it ends.
  for (int fd : closeErr_) {
    if (fd >= 0) close(fd);
  }
}

void Process::reader(int fd, bool isStderr) {
  std::string partial;
  char buf[4096];
  // poll ignores a negative descriptor, so only the stderr reader can be stopped through the
  // second entry.
  pollfd watched[2] = {{fd, POLLIN, 0}, {isStderr ? closeErr_[0] : -1, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;  // CloseStderr
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // A read may end in mid-line: "ab\ncd" stores "ab" and keeps "cd" until its newline or the end
    // of the stream.
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> l(mu_);
      (isStderr ? err_ : out_).push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
      cv_.notify_all();
    }
  }
  // Closed before the done flag is set: once CloseStderr returns, the child's writes to stderr
  // really have no reader.
  close(fd);
  std::lock_guard<std::mutex> l(mu_);
  // A last line without a newline is stored before the flag goes up, so whoever sees the flag sees
  // the full output.
  if (!partial.empty()) (isStderr ? err_ : out_).push_back(partial);
  (isStderr ? errDone_ : outDone_) = true;
  cv_.notify_all();
}

void Process::Signal(int sig) { kill(pid_, sig); }

// Wakes the stderr reader with one byte and waits until it has closed its end. Output still in the
// pipe at that moment is dropped. If the reader has already finished, the wait ends at once.
void Process::CloseStderr() {
  const char stop = 0;
  if (write(closeErr_[1], &stop, 1) != 1) return;
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [this] { return errDone_; });
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  // waitpid can report a child's exit only once, so the code is kept for later calls.
  if (exitCode_) return exitCode_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by a signal maps to 128 plus its number, as in a shell: SIGKILL (9) gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What it wrote last may still be in the pipes: the readers see the end of both first,
      // so that a caller that looks at the output right after the exit finds all of it.
      const auto drained = std::max(deadline, std::chrono::steady_clock::now() + kDrainTime);
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_until(l, drained, [this] { return outDone_ && errDone_; });
      return exitCode_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a child's exit
  }
}

std::optional<std::string> Process::WaitForLine(const std::string& needle,
                                                std::chrono::milliseconds timeout, bool isStderr) {
  std::unique_lock<std::mutex> l(mu_);
  // The search starts at the first line ever stored, so a line printed before the call is found,
  // and the same needle gives the same line again. The index outlives each wake-up, so only new
  // lines are scanned.
  std::size_t checked = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto& lines = isStderr ? err_ : out_;
    for (; checked < lines.size(); checked++) {
      if (lines[checked].find(needle) != std::string::npos) return lines[checked];
    }
    // Tested after the scan under the same lock, so a final line cannot slip in between.
    if (isStderr ? errDone_ : outDone_) return std::nullopt;
    if (cv_.wait_until(l, deadline) == std::cv_status::timeout) {
      auto& again = isStderr ? err_ : out_;
      // A line may have arrived between the time-out and retaking the lock, so the new ones are
      // scanned once more.
      for (; checked < again.size(); checked++) {
        if (again[checked].find(needle) != std::string::npos) return again[checked];
      }
      return std::nullopt;
    }
  }
}

::testing::AssertionResult StderrLineMatches(Process& p, const std::string& needle,
                                             const std::string& pattern,
                                             std::chrono::milliseconds timeout) {
  // Only the one line returned here is judged; a later line that fits the pattern does not help.
  const auto line = p.WaitForStderr(needle, timeout);
  if (!line)
    return ::testing::AssertionFailure() << "no line with " << needle << "\n" << p.Transcript();
  if (!std::regex_search(*line, std::regex(pattern))) {
    return ::testing::AssertionFailure() << *line << "\n does not match " << pattern;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Process::StdoutLines() {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy, since the readers may go on appending once the lock is released.
  return out_;
}

std::vector<std::string> Process::StderrLines() {
  std::lock_guard<std::mutex> l(mu_);
  return err_;
}

std::string Process::Transcript() {
  // One lock covers both streams, so they show the same moment, though not how their lines
  // interleaved. It must not be called with mu_ held.
  std::lock_guard<std::mutex> l(mu_);
  std::string s = "--- stdout\n";
  for (const auto& x : out_) s += x + "\n";
  s += "--- stderr\n";
  for (const auto& x : err_) s += x + "\n";
  return s;
}

std::string BinaryDir() { return PX_BINARY_DIR; }

}  // namespace px::testing
