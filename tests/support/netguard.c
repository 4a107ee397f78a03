/* Loaded into every program the end-to-end tests start (LD_PRELOAD): a connection or datagram
 * to any address outside loopback is refused (ENETUNREACH) and written, one line each, to the
 * file named by NETGUARD_LOG_PATH, which the test then fails on. Local stream sockets and
 * netlink pass. Lookups inside the C library (its resolver) do not pass through here; the
 * tests use numeric loopback addresses. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int loopback(const struct sockaddr* sa, socklen_t len) {
  if (sa == NULL) return 1; /* a connected socket: judged at connect */
  if (sa->sa_family == AF_INET && len >= (socklen_t)sizeof(struct sockaddr_in)) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)sa;
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6 && len >= (socklen_t)sizeof(struct sockaddr_in6)) {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)sa;
    const unsigned char* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return 1;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && b[12] == 127;
  }
  return sa->sa_family != AF_INET && sa->sa_family != AF_INET6;
}

static void record(const char* what, const struct sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (sa->sa_family == AF_INET) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)sa;
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)sa;
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  const char* path = getenv("NETGUARD_LOG_PATH");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[160];
  int n = snprintf(line, sizeof line, "%s %s port %u pid %d\n", what, host, port, (int)getpid());
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}

int connect(int fd, const struct sockaddr* sa, socklen_t len) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (!real) real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  if (!loopback(sa, len)) {
    record("connect", sa);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, sa, len);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* sa,
               socklen_t len) {
  static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  if (!real) {
    real = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))dlsym(
        RTLD_NEXT, "sendto");
  }
  if (!loopback(sa, len)) {
    record("sendto", sa);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, buf, n, flags, sa, len);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  static ssize_t (*real)(int, const struct msghdr*, int);
  if (!real) real = (ssize_t(*)(int, const struct msghdr*, int))dlsym(RTLD_NEXT, "sendmsg");
  if (msg != NULL && !loopback((const struct sockaddr*)msg->msg_name, msg->msg_namelen)) {
    record("sendmsg", (const struct sockaddr*)msg->msg_name);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, msg, flags);
}
