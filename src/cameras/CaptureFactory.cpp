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
void ask_for_mjpg(cv::VideoCapture &capture) {
  const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
  const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
  if (!capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G')))
    return;
  capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
  capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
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
    ask_for_mjpg(*opened.capture);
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
