#pragma once
// Child processes for end-to-end tests: start a built program with arguments and environment,
// read its output line by line with bounded waits, signal it and collect its exit code.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The end-to-end tests take their scratch directories and ports from the common support.
#include "testing/base/free_port.h"
#include "testing/base/temp_dir.h"

namespace px::testing {

class Process {
 public:
  // Starts `path` with `args`; `env` entries are added to (or replace) the test's environment;
  // an entry with an empty value is removed. Standard output and standard error are captured
  // separately.
  //
  // Every program started here runs with the metadata service of AWS switched off
  // (AWS_EC2_METADATA_DISABLED=true) unless `env` names that variable itself (a test that
  // points the program at a fake one removes it with an empty value), and under a guard that
  // refuses any connection or datagram to an address outside loopback: each refused attempt
  // fails the running test when the object goes.
  Process(const std::string& path, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
  ~Process();  // kills the process if it still runs

  pid_t Pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the exit; the exit code, or 128 + signal; nullopt on time-out. Once it has
  // returned a code, everything the program wrote before it ended is in the lines read (unless
  // a process it left behind still holds its output open past the time-out).
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // Stops reading standard error and closes the test's end of its pipe, as a log reader that
  // goes away would: the program's next write there finds a pipe without a reader. The lines
  // read until then stay.
  void CloseStderr();

  // Waits until a line of the stream contains `needle`; returns it, or nullopt on time-out.
  std::optional<std::string> WaitForLine(const std::string& needle,
                                         std::chrono::milliseconds timeout, bool stderrStream);
  std::optional<std::string> WaitForStdout(const std::string& needle,
                                           std::chrono::milliseconds timeout) {
    return WaitForLine(needle, timeout, false);
  }
  std::optional<std::string> WaitForStderr(const std::string& needle,
                                           std::chrono::milliseconds timeout) {
    return WaitForLine(needle, timeout, true);
  }
  std::vector<std::string> StdoutLines();
  std::vector<std::string> StderrLines();
  // Everything read so far from both streams, for failure messages.
  std::string Transcript();
  // The attempts to reach an address outside loopback so far, one line each.
  std::vector<std::string> OutsideConnections() const;

 private:
  void reader(int fd, bool isStderr);
  pid_t pid_ = -1;
  int closeErr_[2] = {-1, -1};  // a byte written to [1] makes the stderr reader close its pipe
  std::string guardLog_;        // where the guard writes refused attempts
  std::optional<int> exitCode_;
  std::thread outThread_, errThread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> out_, err_;      // guarded by mu_
  bool outDone_ = false, errDone_ = false;  // guarded by mu_
};

// Waits up to `timeout` for a line of p's standard error that contains `needle`; a success when
// one came and `pattern` matches within it (std::regex_search). The failure tells the line, or
// the transcript when none came.
::testing::AssertionResult StderrLineMatches(Process& p, const std::string& needle,
                                             const std::string& pattern,
                                             std::chrono::milliseconds timeout);

// The directory of the built programs (set by CMake as PX_BINARY_DIR).
std::string BinaryDir();

}  // namespace px::testing
