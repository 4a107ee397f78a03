// The client of a local stream socket, against real local stream servers (POSIX).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/aggregator/client.h"
#include "testing/aggregator/client_cases.h"
#include "testing/aggregator/unix_peer.h"

namespace px::aggregator {
namespace {

using testing::ClientCase;
using testing::UnixPeer;

TEST(NewClient, PicksTheStreamClientForALocalPath) {
  UnixPeer local;
  const ClientCase cases[] = {
      {"auto", local.Path(), false},
      {"unix", local.Path(), false},
  };
  testing::ExpectClients(cases);
}

TEST(UnixClient, ConnectsOnTheFirstWriteOnly) {
  UnixPeer peer;
  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE((*c)->IsPacketOriented());
  EXPECT_TRUE(peer.Connections().empty());
  EXPECT_EQ((*c)->Write("abc").n, 3u);
  EXPECT_EQ((*c)->Write("def").n, 3u);
  EXPECT_TRUE((*c)->Close().ok());
  ASSERT_TRUE(peer.WaitClosed(1));
  EXPECT_EQ(peer.Connections(), std::vector<std::string>{"abcdef"});
}

TEST(UnixClient, ReconnectsAfterAFailedWriteAndAfterReset) {
  UnixPeer peer;
  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  ASSERT_EQ((*c)->Write("one").n, 3u);
  peer.DropCurrent();
  ASSERT_TRUE(peer.WaitClosed(1));
  // The peer is gone: writes fail (the first may still be buffered by the kernel), then the
  // client drops its connection, and the next write connects afresh.
  WriteResult w;
  for (int i = 0; i < 10 && w.err.ok(); ++i) w = (*c)->Write(std::string(4096, 'x'));
  ASSERT_FALSE(w.err.ok());
  EXPECT_NE(w.err.Text().find("write unix " + peer.Path()), std::string::npos) << w.err.Text();
  EXPECT_EQ((*c)->Write("two").n, 3u);
  (*c)->Reset();
  EXPECT_EQ((*c)->Write("three").n, 5u);
  (void)(*c)->Close();
  ASSERT_TRUE(peer.WaitClosed(3));
  const auto conns = peer.Connections();
  ASSERT_EQ(conns.size(), 3u);
  EXPECT_EQ(conns[1], "two");
  EXPECT_EQ(conns[2], "three");
}

TEST(UnixClient, AWriteThatCannotFinishInTimeFailsAndTheNextOneReconnects) {
  UnixPeer peer(UnixPeer::Mode::kStalled);
  auto c = UnixClient(peer.Path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(c.ok());
  // The peer reads nothing: once the buffers are full a write waits for its limit, then fails.
  const std::string chunk(64 * 1024, 'x');
  WriteResult w;
  std::size_t total = 0;
  for (int i = 0; i < 200 && w.err.ok(); ++i) {
    w = (*c)->Write(chunk);
    total += w.n;
  }
  ASSERT_FALSE(w.err.ok());
  EXPECT_EQ(w.err.Text(), "write unix " + peer.Path() + ": i/o timeout");
  EXPECT_LT(w.n, chunk.size());
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(peer.WaitAccepted(1));
  // The broken connection was dropped: the next write gets a connection of its own.
  EXPECT_EQ((*c)->Write("again").n, 5u);
  EXPECT_TRUE(peer.WaitAccepted(2));
}

TEST(UnixClient, APeerThatNeverAcceptsFailsTheConnectAfterTheLimit) {
  UnixPeer peer(UnixPeer::Mode::kNotAccepting);
  auto first = UnixClient(peer.Path(), std::chrono::milliseconds(200));
  auto second = UnixClient(peer.Path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ((*first)->Write("x").n, 1u);  // takes the one place in the backlog
  const WriteResult w = (*second)->Write("y");
  EXPECT_EQ(w.err.Text(), "UnixClient.Write: cannot connect: dial unix " + peer.Path() +
                              ": Resource temporarily unavailable (its backlog stayed full)");
  EXPECT_EQ(w.n, 0u);
}

TEST(UnixClient, ReportsTheExactErrors) {
  UnixPeer peer;
  const std::string none = peer.Path() + ".none";
  auto nobody = UnixClient(none);
  ASSERT_TRUE(nobody.ok());
  const std::string missing =
      "UnixClient.Write: cannot connect: dial unix " + none + ": No such file or directory";
  EXPECT_EQ((*nobody)->Write("x").err.Text(), missing);
  EXPECT_EQ((*nobody)->Write("").err.Text(), missing);

  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->Write("x").n, 1u);
  EXPECT_TRUE((*c)->Close().ok());
  for (int i = 0; i < 2; ++i) {
    const WriteResult w = (*c)->Write("y");
    EXPECT_EQ(w.err.Text(), "UnixClient.Write: closed");
    EXPECT_EQ(w.n, 0u);
  }
  EXPECT_FALSE(UnixClient("/" + std::string(200, 'p')).ok());
}

// A local address that cannot take the stream says why: the operator mends the address or the
// aggregator from that text alone.
TEST(UnixClient, ARefusedConnectSaysWhy) {
  UnixPeer peer;  // for its temporary directory
  const std::string dir = peer.Path() + ".d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto bindUnix = [](const std::string& path, int type) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    return fd;
  };
  // A socket left behind by an aggregator that stopped: bound, never listening.
  const int stale = bindUnix(dir + "/stale.sock", SOCK_STREAM);
  // A datagram socket where a stream socket was expected.
  const int datagram = bindUnix(dir + "/dgram.sock", SOCK_DGRAM);
  struct Case {
    std::string path, why;
  };
  const Case cases[] = {
      {dir + "/missing.sock", "No such file or directory"},
      {dir + "/stale.sock", "Connection refused (no aggregator listens there)"},
      {dir + "/dgram.sock", "Protocol wrong type for socket (not a stream socket)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto client = UnixClient(c.path);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ((*client)->Write("x").err.Text(),
              "UnixClient.Write: cannot connect: dial unix " + c.path + ": " + c.why);
  }
  ::close(stale);
  ::close(datagram);
}

}  // namespace
}  // namespace px::aggregator
