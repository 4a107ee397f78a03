/* A process of a third user for the package test: it reads and writes a little every tenth
 * of a second (non-zero I/O rates) and reserves a large unused mapping, so that the process
 * collector ranks it among the programs with the most memory and tracks it. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  void* big = mmap(NULL, 1ULL << 46, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (big == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  int in = open("/dev/zero", O_RDONLY), out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0) return 1;
  static char buf[65536];
  struct timespec pause = {0, 100 * 1000 * 1000};
  for (;;) {
    if (read(in, buf, sizeof buf) < 0 || write(out, buf, sizeof buf) < 0) return 1;
    nanosleep(&pause, NULL);
  }
}
