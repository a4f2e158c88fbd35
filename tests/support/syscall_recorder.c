// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded with LD_PRELOAD into a writer run in a child process: logs, in
// order, every write at an offset, data sync, file or folder sync, rename and
// folder creation, one line each, to the file named by ORVANTA_SYSCALL_LOG.
// A page-cache copy of a file can't tell whether it would survive a power
// cut; the order of these calls can.
//
//   pwrite <fd> <offset> <size> <first 4 bytes, or the 4 bytes at offset 4>
//   fdatasync <fd>
//   fsync <fd> <path>
//   rename <from> <to>   (rename, or renameat2 exchanging two names)
//   mkdir <path>
//
// With ORVANTA_FAIL_FOLDER_SYNC=after-rename, syncing a folder fails with
// EIO once a rename has happened (a disk that fails at that very moment).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int renamed = 0;

static void log_line(const char *format, ...) {
  const char *path = getenv("ORVANTA_SYSCALL_LOG");
  if (path == NULL)
    return;
  char line[4096 + 64];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length <= 0)
    return;
  const int saved = errno;
  // Opened for each line: a handful of calls per second, and nothing is
  // lost when the writer is killed.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const ssize_t ignored =
        write(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
    (void)ignored;
    close(fd);
  }
  errno = saved;
}

// The next definition of `name` (libc's), stored as POSIX allows for a
// function pointer.
#define NEXT(pointer, name) (*(void **)(&(pointer)) = dlsym(RTLD_NEXT, name))

// A box type is 4 printable bytes: shows "free" or "moof" as written.
static void four_bytes(const void *data, size_t size, size_t from, char *out) {
  strcpy(out, "-");
  if (size < from + 4)
    return;
  const unsigned char *bytes = (const unsigned char *)data + from;
  for (int i = 0; i < 4; ++i)
    out[i] = bytes[i] >= 33 && bytes[i] < 127 ? (char)bytes[i] : '.';
  out[4] = 0;
}

static ssize_t logged_pwrite(const char *name, int fd, const void *data, size_t size,
                             off_t offset) {
  ssize_t (*real)(int, const void *, size_t, off_t);
  NEXT(real, name);
  const ssize_t written = real(fd, data, size, offset);
  if (written > 0) {
    char type[8];
    four_bytes(data, (size_t)written, size == 4 ? 0 : 4, type);
    log_line("pwrite %d %lld %lld %s\n", fd, (long long)offset, (long long)written, type);
  }
  return written;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
  return logged_pwrite("pwrite", fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset) {
  return logged_pwrite("pwrite64", fd, data, size, offset);
}

int fdatasync(int fd) {
  int (*real)(int);
  NEXT(real, "fdatasync");
  log_line("fdatasync %d\n", fd);
  return real(fd);
}

int fsync(int fd) {
  int (*real)(int);
  NEXT(real, "fsync");
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = 0;
  struct stat status;
  const int folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  log_line("fsync %d %s\n", fd, path);
  const char *fault = getenv("ORVANTA_FAIL_FOLDER_SYNC");
  if (folder && renamed && fault != NULL && strcmp(fault, "after-rename") == 0) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *);
  NEXT(real, "rename");
  const int result = real(from, to);
  if (result == 0) {
    renamed = 1;
    log_line("rename %s %s\n", from, to);
  }
  return result;
}

// The finish puts its copy in place by exchanging the two names.
int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  int (*real)(int, const char *, int, const char *, unsigned int);
  NEXT(real, "renameat2");
  const int result = real(from_dir, from, to_dir, to, flags);
  if (result == 0) {
    renamed = 1;
    log_line("rename %s %s\n", from, to);
  }
  return result;
}

int mkdir(const char *path, mode_t mode) {
  int (*real)(const char *, mode_t);
  NEXT(real, "mkdir");
  const int result = real(path, mode);
  if (result == 0)
    log_line("mkdir %s\n", path);
  return result;
}
