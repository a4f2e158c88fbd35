// SPDX-License-Identifier: GPL-3.0-or-later
// The finish's rewrite of a fragmented file, fed any bytes as the file:
// the bytes go to a file in a folder of their own, and the remuxer reads
// it through FFmpeg's MP4 reader and writes its regular copy beside it.
// Whatever it makes of them, no temporary stays behind and the original is
// either untouched or replaced by a copy.
#include "recording/DurableFile.h"
#include "recording/Mp4Remuxer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path &folder() {
  static const fs::path path = [] {
    fs::path made =
        fs::temp_directory_path() / ("orvanta-fuzz-remux-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string path = (folder() / "record1.mp4").string();
  std::error_code error;
  fs::remove(path, error);
  DurableFile source;
  if (source.create(path) != DurableFile::Creation::created)
    std::abort();
  if (size > 0 && !source.write_at(0, data, size))
    std::abort();
  // As many packets as a small recording: the copy must hold them all.
  Mp4Remuxer remuxer(source);
  remuxer.replace_source({21, 160, 120});
  source.close();
  for (const auto &entry : fs::directory_iterator(folder()))
    if (entry.path().filename() != "record1.mp4")
      std::abort(); // a temporary left behind
  fs::remove(path, error);
  return 0;
}
