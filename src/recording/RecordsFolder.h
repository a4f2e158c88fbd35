// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FolderWatch.h"
#include "recording/RecordNaming.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The "records" folder of the working directory, where every recording
// goes: which number comes next, and the cleaning of what a crash left.
//
// Both come from one scanner thread per run, at a lower priority. It
// watches the folder first (FolderWatch), so no change falls between, reads
// the names once and hands them over, then cleans what it found: a start
// never waits on the cleaning, and reading every recording of months costs
// seconds on a slow disk. From then on the kept names are brought up to date
// at each start from the changes the watch reports, whoever made them (the
// user's files, renames and removals, the cleaning's own removals), so a
// start's cost stays the same however many recordings the folder holds.
// Where the folder can't be watched, or the watch lost track (too many
// changes at once, the folder itself moved or replaced), there is no kept
// listing until the scanner has read a new one; the caller then lists the
// folder itself. The folder is never held open between scans (a USB stick
// must unmount). The scanner is joined by wait(), stop_cleaning() and the
// destructor; a stop request is honoured within one box of the file being
// read, whatever that file holds, so the program's end never waits for a
// folder or a hostile file to be read (the rest is cleaned next run).
// Used from the event loop.
class RecordsFolder {
public:
  // What the folder tells the name choice: its ".mp4" names in plain
  // character-code order (the count follows the greatest) and, for each of
  // the three forms a recording name takes, the numbers already standing in
  // the folder. Filled from one listing, then kept up to date name by name,
  // and grown by the names a start creates or finds taken, so the second
  // camera's name follows the first camera's file without a second listing,
  // and the existence test is a look-up instead of a stat per number. Pure:
  // no file-system access (defined here, so the pure tests and the fuzz
  // target need nothing else of the folder).
  class Listing {
  public:
    // Takes note of one name in the folder; every name may be given, only
    // ".mp4" names count.
    void add(std::string_view name) {
      if (!record_naming::counts_for_naming(name) || !names_.emplace(name).second)
        return;
      if (const auto parsed = record_naming::form_and_number(name))
        taken_[parsed->form].insert(parsed->n);
    }
    // Forgets a name that left the folder; true if it was known.
    bool remove(std::string_view name) {
      const auto found = names_.find(name);
      if (found == names_.end())
        return false;
      names_.erase(found);
      if (const auto parsed = record_naming::form_and_number(name))
        taken_[parsed->form].erase(parsed->n);
      return true;
    }

    // As record_naming::latest_record_count() over the names given.
    int latest_record_count() const {
      // std::string orders like memcmp: plain character-code order.
      return names_.empty() ? 1 : record_naming::count_after(*names_.rbegin());
    }
    // As record_naming::first_free_path() from the count, with "exists"
    // meaning "given to add()"; nullopt only when every number up to INT_MAX
    // is taken.
    std::optional<std::string> next_path(std::size_t camera_index, std::size_t camera_count) const {
      return first_free_path(latest_record_count(), camera_index, camera_count);
    }
    // The path to try when `taken`, a path this listing gave, turned out to
    // be taken at creation: the search goes on from the following number.
    std::optional<std::string> path_after(const std::string &taken, std::size_t camera_index,
                                          std::size_t camera_count) const {
      const std::string name = std::filesystem::path(taken).filename().string();
      const std::optional<int> number = record_naming::number_in_name(name);
      if (!number) // a number in a name is always below INT_MAX
        return std::nullopt;
      return first_free_path(*number + 1, camera_index, camera_count);
    }

  private:
    std::optional<std::string> first_free_path(int n, std::size_t camera_index,
                                               std::size_t camera_count) const {
      const std::set<int> &numbers = taken_[record_naming::name_form(camera_index, camera_count)];
      // The taken numbers from n upwards, in order: the first gap is free.
      for (auto at = numbers.lower_bound(n); at != numbers.end() && *at == n; ++at) {
        if (n == INT_MAX)
          return std::nullopt;
        ++n;
      }
      return std::string(record_naming::folder_name) + "/" +
             record_naming::record_file_name(n, camera_index, camera_count);
    }

    std::set<std::string, std::less<>> names_;
    // The numbers n for which "record<n>.mp4", "cam1record<n>.mp4" and
    // "cam2record<n>.mp4" stand in the folder.
    std::array<std::set<int>, 3> taken_;
  };

  RecordsFolder() = default;
  ~RecordsFolder();
  RecordsFolder(const RecordsFolder &) = delete;
  RecordsFolder &operator=(const RecordsFolder &) = delete;

  // Creates the folder when missing. False when it can't be had: something
  // that is not a folder stands at its name, or creation failed.
  bool ensure_exists() const;
  bool exists() const;
  // Creates the folder when missing, then the number to try first.
  int get_latest_record_count() const;
  // One listing of the folder, for the names of a new recording; no file
  // in it is opened or stat'ed.
  Listing read_listing() const;
  static Listing list(const std::filesystem::path &folder);
  // The folder as an absolute path.
  static std::filesystem::path absolute_path();
  // Where the folder's files are, for the file manager to show: a link at
  // the folder's name (the launcher's, into the videos folder) read once,
  // so that the user sees the videos folder's path, not a link inside a
  // hidden working folder. Otherwise the absolute path.
  static std::filesystem::path shown_path();

  // Starts the scanner on `folder` (an absolute path): its names read and
  // kept, then, at the first call of the run only, what a crash left there
  // cleaned. Nothing happens while a kept listing stands or one is being
  // read. A folder that can't be watched (missing, say) leaves none, and
  // the next call reads it again.
  void start_scan(std::filesystem::path folder);
  // The kept listing, up to date with the folder at `path` as of now;
  // nullptr while there is none (not read yet, or lost track: the scanner
  // reads the folder again).
  Listing *kept_listing(const std::filesystem::path &path);
  // Returns once the scanner is over (at once if none was started).
  void wait();
  // Asks the cleaning to stop, and waits for the scanner: within one box
  // read. Later scans only read names.
  void stop_cleaning();

  // Cleans what a crash of this program can leave behind, and nothing else:
  // - `.<name>.partial` (record_naming::partial_name), a copy cut short while
  //   recording `<name>` was being rewritten, when `<name>` exists beside it,
  //   is removed;
  // - a recording that is provably our writer's and plays no frame
  //   (FragmentDurability::judge_leftover) is removed; one whose first fragment is complete but
  //   was still hidden is shown, so it plays that frame.
  // An empty file, a file that can't be read as ours, a file that plays is
  // never touched. Only plain files, and never one that a live writer holds
  // locked (this process or another instance). Returns how many were
  // removed.
  int remove_leftovers() const;
  // The same in `folder`, for a thread that must not depend on the working
  // directory. Once `stop` is set it gives up within one box of the file
  // being read, whatever that file holds, and touches nothing more.
  static int remove_leftovers(const std::filesystem::path &folder,
                              const std::atomic<bool> *stop = nullptr);

private:
  struct Kept {
    std::unique_ptr<FolderWatch> watch;
    Listing listing;
  };

  // Every name in `folder`, as one readdir gives them.
  static std::vector<std::string> names_in(const std::filesystem::path &folder);
  // The cleaning of `names` in `folder`, calling `between_files` before
  // each name it looks at.
  static int clean(const std::filesystem::path &folder, const std::vector<std::string> &names,
                   const std::atomic<bool> *stop, const std::function<void()> &between_files);
  // The scanner thread's whole work.
  void scan(const std::filesystem::path &folder, bool with_cleaning);
  // On the scanner: watches and reads the folder, hands the kept listing
  // over (none if the folder can't be watched), and gives the names read
  // to `names` when asked.
  void hand_over_listing(const std::filesystem::path &folder, std::vector<std::string> *names);
  void hand_over_listing_if_owed(const std::filesystem::path &folder);

  std::filesystem::path folder_;
  bool cleaning_started_ = false;
  std::thread scanner_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool scanning_ = false;      // under mutex_: the scanner has not ended
  bool listing_owed_ = false;  // under mutex_: a listing is asked for and not yet read
  std::unique_ptr<Kept> read_; // under mutex_: handed over by the scanner
  std::unique_ptr<Kept> kept_; // the event loop's own
};
