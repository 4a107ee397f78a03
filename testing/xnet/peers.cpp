/*
 * Opens loopback sockets and runs proxy programs as child processes for the networking tests.
 * Starting a proxy picks a free port, spawns the program on it and probes by connecting until
 * something answers or the child ends. PeerProcess owns its child through pid_, where -1 means
 * none; Running and Stop reset it once the child is reaped, so a reused pid is not signalled.
 */
#include "testing/xnet/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/base/free_port.h"

extern char** environ;

namespace px::testing {

using Clock = std::chrono::steady_clock;

// The address asks for port 0, so the kernel chooses one and getsockname reads it back. port stays
// 0 when a step fails.
Listener::Listener(int backlog) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
}

Listener::~Listener() { ::close(fd); }

FullListener::FullListener() : Listener(0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Nothing accepts these connections, so they stay in the queue, which on Linux admits one more
  // than the backlog, here one. They are non-blocking because a connect beyond that would hang the
  // constructor.
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
}

FullListener::~FullListener() {
  for (int c : fillers) ::close(c);
}

// Each probe is a real connection closed at once, which the peer sees as a client that sends
// nothing. A limit of zero returns false without trying.
bool WaitListening(int port, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The peers' own chatter would only clutter the test output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Looks the program up in PATH. After a failure the content of pid_ is unspecified, so it is set
  // back to none.
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

PeerProcess& PeerProcess::operator=(PeerProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far must end first, or nothing could stop or reap it once pid_ is
    // overwritten.
    Stop();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

bool PeerProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto end = Clock::now() + std::chrono::seconds(5);
  int status;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so a blocking wait is enough to reap the child.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

namespace {

// Starts a peer on a free port, retrying with another port when it could not listen (another
// test may have taken the port in between).
template <class Start>
ProxyPeer startOnFreePort(Start start) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ProxyPeer p;
    p.port = FreePort();
    p.process = start(p.port);
    auto end = Clock::now() + std::chrono::seconds(10);
    // An attempt ends early once the child exits, as a peer that cannot bind its port may do.
    // Leaving the scope without a return stops a child that still runs.
    while (Clock::now() < end && p.process.Running()) {
      if (WaitListening(p.port, std::chrono::milliseconds(200))) return p;
    }
  }
  return {};
}

}  // namespace

ProxyPeer StartMicrosocks(const std::string& user, const std::string& password) {
  return startOnFreePort([&](int port) {
    std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    return PeerProcess(argv);
  });
}

ProxyPeer StartTinyproxy(const std::string& dir, const std::string& user,
                         const std::string& password) {
  return startOnFreePort([&](int port) {
    std::string conf = dir + "/tinyproxy-" + std::to_string(port) + ".conf";
    std::ofstream f(conf);
    f << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n"
      << "LogLevel Critical\n";
    if (!user.empty()) f << "BasicAuth " << user << " " << password << "\n";
    // Flushes the text to the file before the child is spawned to read it.
    f.close();
    return PeerProcess({"tinyproxy", "-d", "-c", conf});
  });
}

}  // namespace px::testing
