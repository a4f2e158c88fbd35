// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/HeldCameras.h"

#include <opencv2/videoio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Opening a camera for a slot, in one place: what a slot asks for, what it
// gets back, and the factories that choose a device, open it and set it up
// (MJPG, the mode's full frame rate).

// What a camera slot asks the factory for.
struct CaptureRequest {
  // The slot's device number: 0 for the first camera, 1 for the second.
  int device = 0;
  // Set when a lost camera is opened again: this very camera, wherever it
  // is now; never another one in its place.
  std::optional<CameraIdentity> same_camera;
  // The cameras the slots hold (lost ones included), shared by the slots of
  // a window. A factory that tells cameras apart chooses among those no
  // other slot holds or is opening, and reserves its choice here in the
  // same step. None: there is no other slot.
  std::shared_ptr<HeldCameras> held;
};

// What a capture's reads give: BGR frames, or each MJPG frame's bytes as
// the camera sent them (grab() dequeues one, retrieve() into a byte vector
// copies it), for the feed to decode and judge.
enum class FrameEncoding { bgr, mjpg };

// A capture as the factory opened it, and which camera it is; no identity
// when the factory can't tell cameras apart (then a lost camera is opened
// again by its device number).
struct OpenedCapture {
  std::unique_ptr<cv::VideoCapture> capture;
  std::optional<CameraIdentity> identity;
  FrameEncoding encoding = FrameEncoding::bgr;
  // Keeps the camera from every other slot's choice until the slot holds it.
  HeldCameras::Reservation reservation{};

  bool is_open() const { return capture && capture->isOpened(); }
};

// Opens the capture a slot asks for. The program opens real devices; tests
// and tools stand scripted or file-backed captures (subclasses of
// cv::VideoCapture) in for them. Capture threads call it to reopen a lost
// camera, so it must be callable from any thread.
using CaptureFactory = std::function<OpenedCapture(const CaptureRequest &request)>;

// Device cameras with the platform's camera back end, each asked for MJPG.
// On Linux device n is the n-th video-capture node and the capture says
// which camera it is; elsewhere it is the back end's own number n. Making the factory also turns
// the capture library's own log output down, so that a missing or vanished camera shows only the
// program's lines (unless OPENCV_LOG_LEVEL asks for it).
CaptureFactory device_capture_factory();

// A factory that opens by device number alone and tells no cameras apart,
// for captures that stand in for devices.
CaptureFactory
numbered_capture_factory(std::function<std::unique_ptr<cv::VideoCapture>(int device)> open);

struct VideoNode;

// Opens /dev/video<index> as a capture.
using NodeOpener = std::function<std::unique_ptr<cv::VideoCapture>(int index)>;

// The device factory's work on Linux once the nodes are probed: chooses the
// node that serves `request` among `nodes`, reserving its camera for the
// asking slot in the same step (so no other slot's opening can choose it
// meanwhile), and opens it with `open_node`. The reservation goes with the
// capture; a failed or throwing opening lets it go. Tests stand nodes and
// openings of their own in for the devices.
OpenedCapture open_chosen_node(const std::vector<VideoNode> &nodes, const CaptureRequest &request,
                               const NodeOpener &open_node);

struct PipewireNode;

// Opens a stream to a PipeWire camera node by its object.serial.
using PipewireOpener = std::function<std::unique_ptr<cv::VideoCapture>(const PipewireNode &node)>;

// The PipeWire factory's work once the graph is listed: chooses the camera
// that serves `request` among `nodes` (PipewireNodes' rules), reserving it
// for the asking slot in the same step, and opens it with `open_node`. The
// reservation goes with the capture; a failed or throwing opening lets it go.
OpenedCapture open_chosen_pipewire_node(const std::vector<PipewireNode> &nodes,
                                        const CaptureRequest &request,
                                        const PipewireOpener &open_node);

// The cameras a PipeWire graph offers, each opened as a stream of its own
// (PipewireCapture) on the user's daemon, or through the portal's remote
// once `remote` has one; the graph is listed afresh at every opening, so a
// camera plugged in later is found.
class PipewireRemote;
CaptureFactory pipewire_capture_factory(std::shared_ptr<PipewireRemote> remote = {});

// The program's cameras: through PipeWire when a PipeWire daemon answers
// and offers a camera, else through V4L2 (device_capture_factory), chosen
// once per run at the first opening (the first Add camera) and kept for
// every later one, reopenings included. Only when neither source has a
// camera at that press is nothing chosen, and the next press chooses
// afresh. The choice is traced (orvanta.cameras). PipeWire is reached as
// `remote` says (the camera portal's remote once it has given one).
CaptureFactory desktop_capture_factory(std::shared_ptr<PipewireRemote> remote = {});
