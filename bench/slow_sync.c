// Loaded with LD_PRELOAD: every fdatasync and fsync takes
// ORVANTA_SYNC_DELAY_MS milliseconds longer (400 when unset), as on a USB
// hard disk or an SD card busy with other writes. The sync itself still
// happens.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

static void wait_like_a_slow_disk(void) {
  const char *setting = getenv("ORVANTA_SYNC_DELAY_MS");
  const long delay_ms = setting != NULL ? atol(setting) : 400;
  struct timespec left = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
  const int saved = errno;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

// The next definition of `name` (libc's), stored as POSIX allows for a
// function pointer.
#define NEXT(pointer, name) (*(void **)(&(pointer)) = dlsym(RTLD_NEXT, name))

int fdatasync(int fd) {
  int (*real)(int);
  NEXT(real, "fdatasync");
  wait_like_a_slow_disk();
  return real(fd);
}

int fsync(int fd) {
  int (*real)(int);
  NEXT(real, "fsync");
  wait_like_a_slow_disk();
  return real(fd);
}
