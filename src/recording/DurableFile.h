#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One file of our own, reached only through its descriptor once created: it
// is made new at a name that nothing held (so no write ever goes through a
// link or into someone else's file), written at explicit offsets, made
// durable at the points the caller chooses, cut back, and renamed into
// place. POSIX only; everything platform-specific about recorded files lives
// here.
class DurableFile {
public:
  enum class Creation { created, name_taken, failed };

  DurableFile() = default;
  ~DurableFile();
  DurableFile(const DurableFile &) = delete;
  DurableFile &operator=(const DurableFile &) = delete;

  // Creates `path` for reading and writing, as one step with the name test:
  // name_taken when anything at all stands at the name (a file, a folder, a
  // link, a dangling link). The file is locked (flock) while it is open, so
  // that no cleaning of the folder, by this process or another, takes it
  // for a leftover.
  Creation create(const std::string &path);
  bool is_open() const { return fd_ >= 0; }
  const std::string &path() const { return path_; }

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
  // Moves the file to `target` in one step, replacing whatever is there.
  // The file stays open under its new name. The move is durable only once
  // the folder is synced (sync_folder), which the caller does: a rename that
  // happened is never to be undone, even when that sync fails.
  bool rename_over(const std::string &target);
  // Removes the name if it still leads to this file, then closes it.
  void remove();
  void close();

  // errno of the last call that failed; 0 when none has.
  int last_error() const { return last_error_; }

  // Makes the folder's entries (new, renamed, removed names) durable; false
  // with errno set when it can't.
  static bool sync_folder(const std::string &folder);
  bool sync_own_folder() { return sync_folder(folder_of(path_)) || fail(); }
  static std::string folder_of(const std::string &path);

private:
  bool fail();

  int fd_ = -1;
  std::string path_;
  int last_error_ = 0;
};
