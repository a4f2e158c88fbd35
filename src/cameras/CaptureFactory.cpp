// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CaptureFactory.h"

#include "cameras/CaptureBackend.h"
#include "cameras/NodeOpening.h"
#include "cameras/VideoNodeProbe.h"

#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>

namespace {

// Two uncompressed 640 x 480 streams at 30 frames per second do not fit
// one USB 2.0 bus; two MJPG streams do, and nearly every webcam offers it.
// The size stays the one the camera gave by default. A camera without MJPG
// keeps its default format (the library restores it when the change fails).
//
// MJPG frames are taken as the camera sent them and decoded by the feed:
// the library's own decode prints libjpeg's warnings on standard error and
// passes a frame cut short on as a striped picture. Only the V4L2 back end
// is known to hand over the camera's bytes when asked not to convert.
FrameEncoding ask_for_mjpg(cv::VideoCapture &capture) {
  const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
  const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
  if (!capture.set(cv::CAP_PROP_FOURCC, mjpg))
    return FrameEncoding::bgr;
  capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
  capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
  if (camera_capture_api() == cv::CAP_V4L2 &&
      static_cast<int>(capture.get(cv::CAP_PROP_FOURCC)) == mjpg &&
      capture.set(cv::CAP_PROP_CONVERT_RGB, 0) && capture.get(cv::CAP_PROP_CONVERT_RGB) == 0)
    return FrameEncoding::mjpg;
  return FrameEncoding::bgr;
}

OpenedCapture open_device(const CaptureRequest &request) {
  OpenedCapture opened;
  const std::optional<std::vector<VideoNode>> nodes = probe_video_nodes();
  if (!nodes) {
    // The platform numbers its cameras itself and tells none apart.
    opened.capture = std::make_unique<cv::VideoCapture>(request.device, camera_capture_api());
  } else {
    opened = open_chosen_node(*nodes, request, [](int index) {
      return std::make_unique<cv::VideoCapture>(index, camera_capture_api());
    });
  }
  if (opened.capture->isOpened())
    opened.encoding = ask_for_mjpg(*opened.capture);
  return opened;
}

} // namespace

CaptureFactory device_capture_factory() {
  // Every failure a user needs to know of is reported in the program's own
  // words; the library's warnings for the same events would only add noise.
  if (std::getenv("OPENCV_LOG_LEVEL") == nullptr)
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  return open_device;
}

CaptureFactory
numbered_capture_factory(std::function<std::unique_ptr<cv::VideoCapture>(int device)> open) {
  return [open = std::move(open)](const CaptureRequest &request) {
    return OpenedCapture{open(request.device), std::nullopt};
  };
}
