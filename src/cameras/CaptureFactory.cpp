// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CaptureFactory.h"

#include "cameras/CameraNodes.h"
#include "cameras/CameraSourceChoice.h"
#include "cameras/DeviceKeeper.h"
#include "cameras/PipewireCapture.h"
#include "cameras/PipewireGraph.h"
#include "cameras/PipewireNodes.h"
#include "cameras/PipewireRemote.h"

#include <opencv2/core/utils/logger.hpp>

#include <cmath>
#include <cstdlib>

namespace {

// The capture back end for camera devices on this platform. On Linux that is
// V4L2: the library's default tries GStreamer first, which is slow to fail
// for a missing device, may block in a read with no time limit, and can't
// be asked for a format.
#ifdef __linux__
constexpr int capture_api = cv::CAP_V4L2;
#else
constexpr int capture_api = cv::CAP_ANY;
#endif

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
  if (capture_api == cv::CAP_V4L2 && static_cast<int>(capture.get(cv::CAP_PROP_FOURCC)) == mjpg &&
      capture.set(cv::CAP_PROP_CONVERT_RGB, 0) && capture.get(cv::CAP_PROP_CONVERT_RGB) == 0)
    return FrameEncoding::mjpg;
  return FrameEncoding::bgr;
}

// The fastest rate a camera is asked for. The recording takes 20 frames a
// second and the views and the detector want every one of them; more than
// 30 would only cost decoding and bus bandwidth.
constexpr double highest_wanted_fps = 30;

// The fastest of `offered` that is no faster than `limit_fps`; none when
// every offered rate is faster (then the camera's own choice stands).
std::optional<double> fastest_rate_up_to(const std::vector<double> &offered, double limit_fps) {
  // UVC counts intervals in units of 100 ns: its 30 fps is 10000000/333333,
  // a hair above 30.
  constexpr double tolerance_fps = 0.05;
  std::optional<double> best;
  for (const double rate : offered)
    if (rate > 0 && rate <= limit_fps + tolerance_fps && (!best || rate > *best))
      best = rate;
  return best;
}

// OpenCV 4.6's V4L2 back end opens a camera in its first uncompressed
// format and sets the rate there (30 fps asked, the nearest offered taken).
// At a size where that format is slow (USB 2.0 carries 1280 x 720 YUYV at
// 10 fps at most) it then keeps that rate through the change to MJPG, and
// the driver takes the offered rate nearest to it: a camera that offers
// 1280 x 720 MJPG at 30 fps would run at 15. So, once the format is
// chosen, the camera is asked for the fastest rate its mode offers up to
// highest_wanted_fps, found by listing the mode's frame intervals on the
// node.
void ask_for_full_rate(cv::VideoCapture &capture, int node_index) {
  const cv::Size size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                      static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
  const int fourcc = static_cast<int>(capture.get(cv::CAP_PROP_FOURCC));
  const std::optional<double> fastest = fastest_rate_up_to(
      CameraNodes::offered_rates(node_index, fourcc, size, highest_wanted_fps), highest_wanted_fps);
  // The back end asks for 1/N s with a whole N; the driver takes the offered
  // interval nearest to it, so 29.97 is reached by asking for 30.
  if (fastest && std::lround(capture.get(cv::CAP_PROP_FPS)) != std::lround(*fastest))
    capture.set(cv::CAP_PROP_FPS, static_cast<double>(std::lround(*fastest)));
}

OpenedCapture open_device(const CaptureRequest &request) {
  OpenedCapture opened;
  const std::optional<std::vector<VideoNode>> nodes = CameraNodes::probe();
  int node_index = -1;
  if (!nodes) {
    // The platform numbers its cameras itself and tells none apart.
    opened.capture = std::make_unique<cv::VideoCapture>(request.device, capture_api);
  } else {
    opened = open_chosen_node(*nodes, request, [&node_index](int index) {
      node_index = index;
      return std::make_unique<cv::VideoCapture>(index, capture_api);
    });
  }
  if (opened.capture->isOpened()) {
    opened.encoding = ask_for_mjpg(*opened.capture);
    if (node_index >= 0 && capture_api == cv::CAP_V4L2)
      ask_for_full_rate(*opened.capture, node_index);
  }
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

namespace {

// Both sources' one rule: the choice of a camera no other slot holds and
// its reservation are one step (HeldCameras), then the node is opened; a
// node that doesn't open lets its reservation go. `chosen` is set when a
// node was chosen and opened.
template <class Node, class Choice, class Open>
OpenedCapture open_reserved(const Choice &choice, const CaptureRequest &request, const Open &open,
                            std::optional<Node> &chosen) {
  const std::shared_ptr<HeldCameras> held =
      request.held ? request.held : std::make_shared<HeldCameras>();
  std::optional<Node> node;
  OpenedCapture opened;
  opened.reservation = held->reserve(request.device, [&](const std::vector<CameraIdentity> &taken) {
    node = choice.choose(request, taken);
    return node ? std::optional(node->identity()) : std::nullopt;
  });
  if (node)
    opened.capture = open(*node);
  if (!opened.capture)
    opened.capture = std::make_unique<cv::VideoCapture>(); // no such camera: never opens
  if (!opened.is_open()) {
    opened.reservation.release();
    return opened;
  }
  opened.identity = node->identity();
  chosen = std::move(node);
  return opened;
}

} // namespace

OpenedCapture open_chosen_node(const std::vector<VideoNode> &nodes, const CaptureRequest &request,
                               const NodeOpener &open_node) {
  const auto open_index = [&](const VideoNode &node) { return open_node(node.index); };
  std::optional<VideoNode> chosen;
  return open_reserved(CameraNodes(nodes), request, open_index, chosen);
}

OpenedCapture open_chosen_pipewire_node(const std::vector<PipewireNode> &nodes,
                                        const CaptureRequest &request,
                                        const PipewireOpener &open_node) {
  std::optional<PipewireNode> chosen;
  OpenedCapture opened = open_reserved(PipewireNodes(nodes), request, open_node, chosen);
  if (!chosen)
    return opened;
  if (const auto *stream = dynamic_cast<const PipewireCapture *>(opened.capture.get()))
    opened.encoding = stream->encoding();
  qCInfo(cameras_trace, "camera %d: PipeWire node %s (%s)", request.device,
         chosen->node_name.c_str(), chosen->description.c_str());
  return opened;
}

namespace {

std::shared_ptr<PipewireLoop> shared_loop_of(const std::shared_ptr<PipewireRemote> &remote) {
  return remote ? remote->shared_loop() : nullptr;
}

} // namespace

CaptureFactory pipewire_capture_factory(std::shared_ptr<PipewireRemote> remote) {
  return [remote](const CaptureRequest &request) {
    const std::shared_ptr<PipewireLoop> via = shared_loop_of(remote);
    const std::optional<std::vector<PipewireNode>> nodes = PipewireGraph::list(via);
    if (!nodes)
      return OpenedCapture{std::make_unique<cv::VideoCapture>(), std::nullopt};
    return open_chosen_pipewire_node(*nodes, request, [&via](const PipewireNode &node) {
      return std::make_unique<PipewireCapture>(node.serial, via);
    });
  };
}

CaptureFactory desktop_capture_factory(std::shared_ptr<PipewireRemote> remote) {
  auto choice = std::make_shared<CameraSourceChoice>(
      pipewire_capture_factory(remote), device_capture_factory(),
      [remote] { return PipewireGraph::list(shared_loop_of(remote)); });
  return [choice](const CaptureRequest &request) { return choice->open(request); };
}
