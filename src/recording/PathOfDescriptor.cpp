// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PathOfDescriptor.h"

#include <climits>
#include <string>

#include <unistd.h>

// Reads the descriptor's /proc link and strips the working directory from the front; path is
// written only on success.
bool path_of_descriptor(int fd, std::string &path) {
  // Linux keeps the current name of every open file under /proc.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0)
    return false;
  std::string found(target, static_cast<std::size_t>(length));
  // A pipe or socket reads back without a leading slash, such as "pipe:[123]".
  if (found.empty() || found[0] != '/' || found.ends_with(" (deleted)"))
    return false;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) {
    std::string base(cwd);
    // The slash keeps "/home/ab/x" from matching the directory "/home/a".
    if (!base.ends_with('/'))
      base += '/';
    if (found.starts_with(base))
      found = found.substr(base.size());
  }
  path = found;
  return true;
}
