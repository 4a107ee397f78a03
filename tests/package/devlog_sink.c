/* A stand-in for the system logger's /dev/log in the package test: binds a datagram socket at
 * the path given and writes every datagram it receives, as it came, on its own line of standard
 * output. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof a.sun_path) return 2;
  strcpy(a.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  unlink(argv[1]);
  if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("devlog_sink");
    return 1;
  }
  chmod(argv[1], 0666); /* any user may log, as with the journal's socket */
  static char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) return 1;
    fwrite(buf, 1, (size_t)n, stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }
}
