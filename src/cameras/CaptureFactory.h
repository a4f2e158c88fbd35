// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraReservation.h"

#include <opencv2/videoio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One physical camera as the system describes it: where it is plugged in
// and what it is (on Linux, QUERYCAP's bus_info and card). Two cameras of
// one model differ in their bus_info.
struct CameraIdentity {
  std::string bus_info;
  std::string card;

  bool operator==(const CameraIdentity &) const = default;
};

class HeldCameras;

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
  CameraReservation reservation{};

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
