// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>

// One file of our own, reached only through its descriptor once created: it
// is made new at a name that nothing held (so no write ever goes through a
// link or into someone else's file), written at explicit offsets, made
// durable at the points the caller chooses, cut back, and renamed into
// place. It is the one place that knows where the file is now: everyone who
// names the file (the user's lines, the finish) asks it. POSIX (Linux's
// renameat2 where there is one); everything platform-specific about
// recorded files lives here.
class DurableFile {
public:
  enum class Creation { created, name_taken, failed };

  DurableFile() = default;
  ~DurableFile();
  DurableFile(const DurableFile &) = delete;
  DurableFile &operator=(const DurableFile &) = delete;

  // What a new file holds from the instant it stands under its name until
  // its writer's first bytes (always more, from offset 0) replace it: an
  // MP4 "free" box whose payload is a fixed signature. A crash in between
  // leaves a file that is provably ours (FragmentDurability::judge_leftover), never an empty one.
  static constexpr std::string_view placeholder{"\0\0\0\x20"
                                                "free"
                                                "orvanta placeholder\0\0\0\0\0",
                                                32};

  // Creates `path` for reading and writing, as one step with the name test:
  // name_taken when anything at all stands at the name (a file, a folder, a
  // link, a dangling link). The file is locked (flock) while it is open,
  // so that no cleaning of the folder, by this process or another, takes it
  // for a leftover. It comes to its name holding the placeholder: it is
  // made unnamed (O_TMPFILE), then linked into place. Where the file system
  // can't, it is created at its name and the placeholder written at once.
  Creation create(const std::string &path);
  bool is_open() const { return fd_ >= 0; }
  // The descriptor, for a look at the file (fstat) by another thread while
  // the owner keeps it open; never to be written or closed through.
  int descriptor() const { return fd_; }
  // Where the file was last found. Safe to ask from any thread while
  // another one writes the file and follows it (locate()).
  std::string path() const;

  // The whole buffer at `offset`; false on any error (see last_error()).
  bool write_at(std::int64_t offset, const void *data, std::size_t size);
  // Up to `size` bytes at `offset`: the count read, 0 at the end, -1 on error.
  std::int64_t read_at(std::int64_t offset, void *data, std::size_t size);
  // The file's length, or -1.
  std::int64_t size();
  // Everything written so far survives a crash or a power cut (fdatasync).
  bool sync_data();
  bool truncate(std::int64_t length);
  // True while the name still leads to this very file: false once it has
  // been removed (with its folder, say) or replaced.
  bool still_named();
  // Finds the file where it is now: a file (or its folder) moved by the user
  // keeps being written, and path() follows it. False, with ENOENT, once
  // the file has no name left (removed, alone or with its folder).
  bool locate();
  enum class Replacement { replaced, original_gone, failed };
  // Puts `copy` in this file's place, wherever this file stands now, and
  // only over this very file: never over a file that took its name since
  // (the user renamed ours, and a new recording took the free name). On
  // replaced this object holds the copy under the name, and `copy` is
  // closed; original_gone when this file has no name left (the user removed
  // it); it stays removed. The move is durable only once the folder is
  // synced (sync_own_folder), which the caller does: a replacement that
  // happened is never to be undone, even when that sync fails.
  Replacement replace_with(DurableFile &copy);
  // Removes the name if it still leads to this file, then closes it.
  void remove();
  void close();

  // errno of the calling thread's last call that failed, as errno itself
  // is kept: the encoding thread and the syncing thread each read the cause
  // of their own call, never the other's.
  int last_error() const { return last_error_; }

  // Makes the folder's entries (new, renamed, removed names) durable; false
  // with errno set when it can't.
  static bool sync_folder(const std::string &folder);
  // True when two stats describe one file (the same inode on the same disk).
  static bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  bool sync_own_folder() { return sync_folder(folder_of(path())) || fail(); }
  static std::string folder_of(const std::string &path);

private:
  // How often a replacement looks for a file that keeps moving.
  static constexpr int replacement_attempts = 5;

  bool fail();
  void set_path(std::string path);
  // Locks the new file at `fd`, takes it as this object's and writes the
  // placeholder; false when the placeholder can't be written.
  bool take_new(int fd);
  // The unnamed route: created, name_taken, or failed when this file
  // system (or this moment) can't, and the named route is to be tried.
  Creation create_unnamed(const std::string &path);
  Creation create_named(const std::string &path);
  // True when `path` names this very file (not a link to it).
  bool is_at(const std::string &path);
  // One try at putting `copy` at `target`: replaced, or failed with
  // EAGAIN when what stood at `target` turned out not to be this file.
  Replacement exchange_at(const std::string &target, DurableFile &copy);
  void take_over(DurableFile &copy, const std::string &target);

  int fd_ = -1;
  mutable std::mutex path_mutex_;
  std::string path_; // guarded by path_mutex_; written by the owning thread alone
  // Per thread, like errno; read right after the call it describes.
  static thread_local int last_error_;
};
