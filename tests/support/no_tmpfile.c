// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded with LD_PRELOAD: an open asking for an unnamed file (O_TMPFILE)
// fails with EOPNOTSUPP, as on FAT, exFAT and some network file systems,
// and notes that it did in the file ORVANTA_NO_TMPFILE_LOG names (when
// set). Every other open goes through unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int refuse(void) {
  const char *log = getenv("ORVANTA_NO_TMPFILE_LOG");
  if (log != NULL) {
    int (*real_open)(const char *, int, ...);
    *(void **)(&real_open) = dlsym(RTLD_NEXT, "open");
    const int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      static const char line[] = "refused O_TMPFILE\n";
      (void)!write(fd, line, sizeof line - 1);
      close(fd);
    }
  }
  errno = EOPNOTSUPP;
  return -1;
}

static int open_as(const char *name, const char *path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE)
    return refuse();
  int (*real)(const char *, int, ...);
  *(void **)(&real) = dlsym(RTLD_NEXT, name);
  return real(path, flags, mode);
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_as("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_as("open64", path, flags, mode);
}
