#include "w32/linux/tcp_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "w32/linux/tcp_parse.h"

namespace px::w32::proc {
namespace {

// Every kernel TCP state (1 to 12), as the text tables list them.
constexpr unsigned kAllStates = 0x1ffe;

}  // namespace

DiagReply ParseDiagReply(const char* data, std::size_t size, unsigned seq,
                         std::vector<MIB_TCPROW>* v4, std::vector<MIB_TCP6ROW>* v6) {
  int len = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, len);
       h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_seq != seq) continue;  // a reply to an earlier, abandoned dump
    if (h->nlmsg_type == NLMSG_DONE) return DiagReply::kDone;
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return DiagReply::kFailed;
    }
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    const std::uint32_t state = MibTcpState(m->idiag_state);
    const auto* src = reinterpret_cast<const std::uint8_t*>(m->id.idiag_src);
    const auto* dst = reinterpret_cast<const std::uint8_t*>(m->id.idiag_dst);
    const std::uint16_t sport = ntohs(m->id.idiag_sport);
    const std::uint16_t dport = ntohs(m->id.idiag_dport);
    if (m->idiag_family == AF_INET) {
      v4->push_back(MakeTcpRow(state, src, sport, dst, dport));
    } else if (m->idiag_family == AF_INET6) {
      v6->push_back(MakeTcp6Row(state, src, sport, dst, dport));
    }
  }
  return DiagReply::kMore;
}

bool SendDumpRequest(int fd, unsigned seq) {
  // The older request form, which the kernel answers for both address families in one walk.
  struct {
    nlmsghdr nlh;
    inet_diag_req req;
  } msg;
  std::memset(&msg, 0, sizeof msg);
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = TCPDIAG_GETSOCK;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.nlh.nlmsg_seq = seq;
  msg.req.idiag_family = AF_INET;
  msg.req.idiag_states = kAllStates;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0;
}

TcpDiag::~TcpDiag() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpDiag::Dump(std::vector<MIB_TCPROW>* v4, std::vector<MIB_TCP6ROW>* v6) {
  v4->clear();
  v6->clear();
  if (fd_ < 0) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) {
      unavailable_ = true;
      return false;
    }
    buf_.resize(1 << 16);
  }
  // Room for as many rows as last time and a little more: one allocation a dump instead of a
  // string of copies as the vectors grow, and the same block can be handed out again.
  v4->reserve(lastV4_ + lastV4_ / 8 + 16);
  v6->reserve(lastV6_ + lastV6_ / 8 + 16);
  if (!SendDumpRequest(fd_, ++seq_)) return false;
  for (;;) {
    const ssize_t r = ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    switch (ParseDiagReply(buf_.data(), static_cast<std::size_t>(r), seq_, v4, v6)) {
      case DiagReply::kDone:
        lastV4_ = v4->size();
        lastV6_ = v6->size();
        return true;
      case DiagReply::kFailed:
        v4->clear();
        v6->clear();
        return false;
      case DiagReply::kMore:
        break;
    }
    if (r == 0) break;
  }
  // The socket is in an unknown state after a broken dump; start afresh next time.
  ::close(fd_);
  fd_ = -1;
  v4->clear();
  v6->clear();
  return false;
}

}  // namespace px::w32::proc
