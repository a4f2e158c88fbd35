// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded with LD_PRELOAD by the end-to-end tests: the rename that puts a
// finished recording's regular copy (".<name>.partial") in place first waits
// ORVANTA_SLOW_RENAME_S seconds, so a test can act while files are being
// finished. Only the first rename from each copy's name waits: one that
// undoes a swap or tries again goes straight through, as it would on any
// disk, and so does every other rename. With ORVANTA_SLOW_RENAME_MARK set,
// the pause begins by creating that file.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace {

// True the first time `path` is renamed from.
bool first_rename_from(const char *path) {
  static std::mutex mutex;
  static std::set<std::string> renamed;
  std::lock_guard lock(mutex);
  return renamed.emplace(path).second;
}

bool is_copy_in_progress(const char *path) {
  constexpr const char suffix[] = ".partial";
  const std::size_t length = std::strlen(path);
  return length >= sizeof suffix - 1 &&
         std::strcmp(path + length - (sizeof suffix - 1), suffix) == 0;
}

void pause_before(const char *from) {
  const char *seconds = std::getenv("ORVANTA_SLOW_RENAME_S");
  if (seconds == nullptr || !is_copy_in_progress(from) || !first_rename_from(from))
    return;
  // A test that acts during the pause learns when it begins from this file.
  if (const char *mark = std::getenv("ORVANTA_SLOW_RENAME_MARK")) {
    if (FILE *file = std::fopen(mark, "w"))
      std::fclose(file);
  }
  const double pause_s = std::atof(seconds);
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  const auto whole = static_cast<time_t>(pause_s);
  until.tv_sec += whole;
  until.tv_nsec += static_cast<long>((pause_s - static_cast<double>(whole)) * 1e9);
  if (until.tv_nsec >= 1'000'000'000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000L;
  }
  // A signal handled meanwhile (the very thing the tests send) must not
  // shorten the pause.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

template <typename Function> Function next_definition(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char *from, const char *to) {
  static const auto real = next_definition<int (*)(const char *, const char *)>("rename");
  pause_before(from);
  return real(from, to);
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) {
  static const auto real =
      next_definition<int (*)(int, const char *, int, const char *)>("renameat");
  pause_before(from);
  return real(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to,
                         unsigned int flags) {
  static const auto real =
      next_definition<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
  pause_before(from);
  return real(from_dir, from, to_dir, to, flags);
}
