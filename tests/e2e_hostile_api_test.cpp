// The built agent against an API that answers with hostile bytes or does not answer at all:
// an endless chunk extension or trailer section on check-in answers, an oversized
// configuration, and a burst of disk-full events while the API holds every event request.
// Each must cost the agent bounded memory, threads and descriptors, and fail the call cleanly.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/devsink.h"
#include "support/gunzip.h"
#include "support/host_tree.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes all of data; false once the peer has gone.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A plain-HTTP stand-in for the API on 127.0.0.1 that writes its answers byte by byte as the
// test's handler chooses: one thread per connection, one request per connection (the agent's
// way). Requests are recorded with their bodies decompressed.
class RawApi {
 public:
  struct Request {
    std::string method, path, body;
  };
  // Writes the whole answer to the connection.
  using Handler = std::function<void(const Request&, int fd)>;

  explicit RawApi(Handler h) : handler_(std::move(h)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 128);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~RawApi() {
    Release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard l(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  std::string URI() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  std::vector<Request> Requests() {
    std::lock_guard l(mu_);
    return seen_;
  }
  // Waits (bounded) for a request whose body contains `needle`.
  bool WaitForBody(const std::string& needle, std::chrono::seconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] {
      for (const auto& r : seen_)
        if (r.body.find(needle) != std::string::npos) return true;
      return false;
    });
  }
  // Handlers that hold a request wait here until Release (or the end of the test).
  void Hold() {
    std::unique_lock l(mu_);
    held_++;
    cv_.wait(l, [&] { return released_; });
  }
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Held() {
    std::lock_guard l(mu_);
    return held_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard l(mu_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string in;
    char buf[16384];
    std::size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, headEnd);
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      if (auto at = head.find(name); at != std::string::npos) {
        length = std::stoul(head.substr(at + std::strlen(name)));
      }
    }
    std::string body = in.substr(headEnd + 4);
    while (body.size() < length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      body.append(buf, static_cast<std::size_t>(n));
    }
    Request r;
    r.method = head.substr(0, head.find(' '));
    const std::size_t pathAt = head.find(' ') + 1;
    r.path = head.substr(pathAt, head.find(' ', pathAt) - pathAt);
    r.body = head.find("Content-Encoding: gzip") != std::string::npos ? Gunzip(body) : body;
    {
      std::lock_guard l(mu_);
      seen_.push_back(r);
      cv_.notify_all();
    }
    handler_(r, fd);
    ::shutdown(fd, SHUT_WR);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> open_;             // guarded by mu_ (closed by the process at exit)
  std::vector<std::thread> threads_;  // guarded by mu_
  std::vector<Request> seen_;         // guarded by mu_
  bool released_ = false;             // guarded by mu_
  int held_ = 0;                      // guarded by mu_
};

const std::string kEmptyOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const std::string kEmptyObject = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// The value of a "Name:   123 kB" line of /proc/<pid>/status, in kB.
long statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

long openFiles(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    n++;
  }
  return n;
}

std::vector<std::string> agentArgs(const DevSink& sink, const TempDir& dir, const RawApi& api) {
  auto args = AgentArgs(sink, dir);
  SetFlag(args, "api-uri", api.URI());
  return args;
}

// Streams `times` copies of `piece` after `head`, stopping when the agent hangs up.
void stream(int fd, const std::string& head, const std::string& piece, std::size_t times) {
  if (!sendAll(fd, head)) return;
  std::string block;
  while (block.size() < (1 << 16)) block += piece;
  const std::size_t perBlock = block.size() / piece.size();
  for (std::size_t sent = 0; sent < times; sent += perBlock) {
    if (!sendAll(fd, block)) return;
  }
}

// The agent's peak RSS in kB once its first check-in has been answered by `checkin` and its
// startup event sent; the check-in's log line in `line`.
long peakAfterCheckin(const std::function<void(int fd)>& checkin, std::string* line) {
  TempDir dir;
  DevSink sink(dir);
  RawApi api([&](const RawApi::Request& r, int fd) {
    if (r.path.ends_with("/checkin")) {
      checkin(fd);
    } else {
      sendAll(fd, r.method == "GET" ? kEmptyObject : kEmptyOk);
    }
  });
  Process agent(AgentPath(), agentArgs(sink, dir, api), CleanAgentEnv());
  auto done = agent.WaitForStderr("checkin ", 60s);
  EXPECT_TRUE(done) << agent.Transcript();
  if (done) *line = *done;
  EXPECT_TRUE(agent.WaitForStderr("sent agent startup event to API", 30s)) << agent.Transcript();
  const long peakKb = statusField(agent.Pid(), "VmHWM");
  StopAgent(agent);
  return peakKb;
}

// A gigabyte of chunk extension, or two million trailer fields, on the check-in answer: the
// check-in fails with the bound in its error, and the agent's peak memory stays within a few
// MB of an agent whose check-in was answered plainly (held, either took hundreds of MB).
TEST(HostileApi, EndlessCheckinAnswersFailTheCheckinNotTheMemory) {
  std::string line;
  const long baselineKb = peakAfterCheckin([](int fd) { sendAll(fd, kEmptyOk); }, &line);
  EXPECT_NE(line.find("checkin OK"), std::string::npos) << line;
  std::printf("plain check-in answer: agent peak RSS (VmHWM) %ld kB\n", baselineKb);

  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string head, piece;
    std::size_t times;
  } cases[] = {
      {"1 GB chunk extension", chunked + "1;ext=", "a", std::size_t(1) << 30},
      {"two million trailers", chunked + "0\r\n", "X-T: v\r\n", 2'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long peakKb =
        peakAfterCheckin([&](int fd) { stream(fd, c.head, c.piece, c.times); }, &line);
    std::printf("%s: agent peak RSS (VmHWM) %ld kB\n", c.name, peakKb);
    EXPECT_NE(line.find("checkin failed:"), std::string::npos) << line;
    EXPECT_NE(line.find("answer larger than 65536 bytes"), std::string::npos) << line;
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, baselineKb + 8 * 1024) << "the answer was held in memory";
  }
}

// A configuration answer beyond its 1 MiB bound is a failed fetch: the agent stops with the
// fetch's exit code instead of keeping a 60 MB option value for its whole life.
TEST(HostileApi, AnOversizedConfigurationIsAFailedFetch) {
  TempDir dir;
  DevSink sink(dir);
  const std::size_t valueBytes = 60 << 20;
  RawApi api([&](const RawApi::Request& r, int fd) {
    if (r.method == "GET" && r.path.ends_with("/config")) {
      const std::string body = "{\"log-level\":\"" + std::string(valueBytes, 'x') + "\"}";
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                      body);
    } else {
      sendAll(fd, kEmptyOk);
    }
  });
  Process agent(AgentPath(), agentArgs(sink, dir, api), CleanAgentEnv());
  const auto code = agent.Wait(60s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 7) << agent.Transcript();
  const std::string t = agent.Transcript();
  EXPECT_NE(t.find("failed to get config from the API:"), std::string::npos) << t;
  EXPECT_NE(t.find("answer body larger than 1048576 bytes"), std::string::npos) << t;
}

// Hundreds of drives below the warning threshold, each re-reported every second, while the API
// holds every disk-full event request: thousands of events cost the agent a few workers and
// their connections, the rest is dropped and counted, and the stop still sends the shutdown
// event and ends clean within its deadline.
TEST(HostileApi, AnEventBurstWhileTheApiHangsCostsBoundedThreadsAndDescriptors) {
  constexpr int kDrives = 500;
  constexpr int kEvents = 2000;
  TempDir dir;
  const std::string root = dir.Path() + "/host";
  std::string mountinfo = "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  for (int i = 0; i < kDrives; i++) {
    const std::string at = "/d" + std::to_string(i);
    fs::create_directories(root + at);
    mountinfo += std::to_string(100 + i) + " 27 0:" + std::to_string(100 + i) + " / " + at +
                 " rw - tmpfs tmpfs rw\n";
  }
  HostTree tree(root, mountinfo, {});
  DevSink sink(dir);
  RawApi api([&](const RawApi::Request& r, int fd) {
    if (r.path.ends_with("/events") && r.body.find("Disk Device") != std::string::npos) {
      api.Hold();  // the API hangs on these until the test ends
      return;
    }
    sendAll(fd, r.method == "GET" ? kEmptyObject : kEmptyOk);
  });
  auto args = agentArgs(sink, dir, api);
  // The host tree's file system holds the tree's own files, so it has less than 100 % free:
  // each drive warns, and again with every sample.
  SetFlag(args, "disk-full-threshold-warn", "100");
  SetFlag(args, "disk-full-threshold-crit", "0");
  SetFlag(args, "duplicate-event-delay", "1s");
  Process agent(AgentPath(), args, [&] {
    auto env = CleanAgentEnv();
    for (const auto& [k, v] : tree.Env()) env[k] = v;
    return env;
  }());
  ASSERT_TRUE(agent.WaitForStderr("sent agent startup event to API", 30s)) << agent.Transcript();

  long peakThreads = 0, peakFiles = 0;
  auto countEvents = [&] {
    int n = 0;
    for (const auto& l : agent.StderrLines()) {
      n += l.find("new warn disk-full event for") != std::string::npos ||
           l.find("re-issuing disk-full warn event for") != std::string::npos;
    }
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + 120s;
  int events = 0;
  while ((events = countEvents()) < kEvents && std::chrono::steady_clock::now() < until) {
    peakThreads = std::max(peakThreads, statusField(agent.Pid(), "Threads"));
    peakFiles = std::max(peakFiles, openFiles(agent.Pid()));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(events, kEvents) << agent.Transcript().substr(0, 20000);
  std::printf(
      "%d disk-full events, %d requests held by the API: peak %ld threads, %ld open "
      "files, peak RSS (VmHWM) %ld kB\n",
      events, api.Held(), peakThreads, peakFiles, statusField(agent.Pid(), "VmHWM"));
  EXPECT_LE(api.Held(), 4);
  EXPECT_LT(peakThreads, 60);
  EXPECT_LT(peakFiles, 100);
  EXPECT_TRUE(agent.WaitForStderr("events waiting for the API already", 5s)) << agent.Transcript();

  const double stopSeconds = std::chrono::duration<double>(StopAgent(agent, 15s)).count();
  std::printf("stopped in %.1f s\n", stopSeconds);
  EXPECT_TRUE(api.WaitForBody("\"type\":\"Agent Shutdown\"", 1s));
  auto exitLine = agent.WaitForStderr("exiting on", 1s);
  ASSERT_TRUE(exitLine) << agent.Transcript();
  EXPECT_NE(exitLine->find("[event:sent] [extra:clean]"), std::string::npos) << *exitLine;
  EXPECT_TRUE(agent.WaitForStderr("event requests still in flight at the stop", 1s));
}

}  // namespace
}  // namespace px::testing
