// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

// What FFmpeg itself finds in a recorded file, decoding it to the end: the
// container's layout, what the stream declares, and every complaint the
// demuxer or the decoder makes on the way.
struct Mp4Structure {
  bool opened = false;
  std::vector<std::string> boxes; // top-level box types, in file order
  std::string codec;              // e.g. "mpeg4"
  std::string tag;                // e.g. "mp4v"
  cv::Size size;
  double fps = 0;            // the stream's average frame rate
  std::string creation_time; // empty when the file carries none
  int frames = 0;            // pictures decoded
  int errors = 0;            // messages at error level while demuxing and decoding

  // Index before the media data and no fragments: a regular MP4.
  bool is_regular() const;
  bool is_fragmented() const;
};

Mp4Structure read_mp4_structure(const std::string &path);

// A top-level box where it lies in the file.
struct Mp4Box {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The top-level boxes in file order, a last one cut short included.
std::vector<Mp4Box> mp4_boxes(const std::string &path);
