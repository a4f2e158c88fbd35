// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded with LD_PRELOAD: every fdatasync and fsync first waits
// ORVANTA_SLOW_SYNC_S seconds (say 0.4), as on a slow SD card or a USB disk
// behind a busy queue, then syncs for real. Nothing else changes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

static void pause_for_sync(void) {
  const char *seconds = getenv("ORVANTA_SLOW_SYNC_S");
  if (seconds == NULL)
    return;
  const double pause_s = atof(seconds);
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  const time_t whole = (time_t)pause_s;
  until.tv_sec += whole;
  until.tv_nsec += (long)((pause_s - (double)whole) * 1e9);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // A signal handled meanwhile must not shorten the pause.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
}

int fdatasync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL)
    *(void **)(&real) = dlsym(RTLD_NEXT, "fdatasync");
  pause_for_sync();
  return real(fd);
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL)
    *(void **)(&real) = dlsym(RTLD_NEXT, "fsync");
  pause_for_sync();
  return real(fd);
}
