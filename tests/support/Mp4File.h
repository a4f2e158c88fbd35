// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordingFile.h"

#include <memory>

// Our MP4 encoder in a RecordingFile: on a thread of its own, its fragments
// synced beside the encoding, as the program records; or on the caller's
// thread, each step done as it is asked for.
inline std::unique_ptr<RecordingFile> make_mp4_file(RecordingFile::Encoding encoding) {
  if (encoding == RecordingFile::Encoding::same_thread)
    return std::make_unique<RecordingFile>(std::make_unique<Mp4FragmentWriter>(), encoding);
  return std::make_unique<RecordingFile>(
      std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding), encoding);
}
