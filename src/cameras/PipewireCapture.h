// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CaptureFactory.h"

#include <opencv2/videoio.hpp>

#include <chrono>
#include <memory>
#include <string>

class PipewireLoop;

// One camera node of a PipeWire graph read as a capture: a pw_stream on a
// loop thread of its own (PipewireLoop; on the camera portal's route, the
// one loop of the portal's connection), linked to the node by its serial
// and never to another (node.dont-reconnect: a vanished camera leaves the
// stream unlinked, and the session manager does not move it to another
// camera). The stream asks for MJPG first (two cameras on one USB 2.0 bus),
// then YUY2 and the RGB-family raw formats, at 640 x 480 and 30 frames per
// second or the nearest the camera offers, never faster than 30. Other
// programs read the same camera at the same time.
//
// PipeWire's data thread copies each buffer that fits the agreed format
// into a landing buffer and drops every other (a chunk marked corrupted,
// one outside its memory, a raw frame shorter than its rows); it converts
// nothing. The reading thread takes the newest frame by swapping buffers, so
// a steady stream allocates nothing, and converts it once: MJPG frames are
// handed over as the camera's bytes (grab, then retrieve into a byte
// vector) for the feed's decoder to judge, raw ones converted to BGR
// (read). A read waits for the next frame at most frame_wait and fails at
// once when the node is gone.
class PipewireCapture final : public cv::VideoCapture {
public:
  // How long opening waits for the stream to agree a format and start.
  static constexpr std::chrono::milliseconds open_wait{3000};
  // How long the first read waits for a frame: a camera takes a moment to
  // start streaming. Later reads wait for one frame interval many times over.
  static constexpr std::chrono::milliseconds first_frame_wait{2000};
  static constexpr std::chrono::milliseconds frame_wait{250};
  static constexpr int wanted_width = 640, wanted_height = 480, highest_fps = 30;

  // Opens the stream to the node with object.serial `serial` on a loop and
  // connection of its own to the user's daemon, or on `via`, a connected
  // loop shared with other cameras (the camera portal's remote).
  explicit PipewireCapture(const std::string &serial, std::shared_ptr<PipewireLoop> via = {});
  ~PipewireCapture() override;

  bool isOpened() const override;
  void release() override;
  bool grab() override;
  bool retrieve(cv::OutputArray image, int flag = 0) override;
  bool read(cv::OutputArray image) override;
  double get(int property) const override;
  bool set(int, double) override { return false; }

  // MJPG when frames come as the camera's bytes, else BGR.
  FrameEncoding encoding() const;
  // Buffers dropped as unfit since opening.
  long long dropped() const;

  // The stream and what its loop thread shares with the reader (defined
  // beside the stream's callbacks).
  struct Stream;

private:
  std::unique_ptr<Stream> stream_;
};
