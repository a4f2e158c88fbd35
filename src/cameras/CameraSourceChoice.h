// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CaptureFactory.h"
#include "cameras/PipewireNodes.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Where a run's cameras come from: PipeWire or V4L2, one of them for the
// whole run, so that two slots never read one camera through both (a
// V4L2 node held by us would also lock the PipeWire node of the same camera
// away from everyone else).
//
// Chosen at the first opening, the first Add camera: PipeWire when a daemon
// answers and its graph offers a camera, else V4L2. A press at which
// neither has a camera chooses nothing, so a camera plugged in before the
// next press is found through whichever source offers it then. Slots open
// and reopen their cameras on their own threads; the choice is made and
// read under a lock.
class CameraSourceChoice {
public:
  enum class Source { none, pipewire, v4l2 };
  // The PipeWire graph's video nodes, nullopt when no daemon answered.
  using GraphLister = std::function<std::optional<std::vector<PipewireNode>>()>;

  CameraSourceChoice(CaptureFactory pipewire, CaptureFactory v4l2, GraphLister list_graph = {});

  // Opens through the chosen source, choosing it first if none is.
  OpenedCapture open(const CaptureRequest &request);
  Source source() const;

private:
  CaptureFactory pipewire_;
  CaptureFactory v4l2_;
  GraphLister list_graph_;
  mutable std::mutex mutex_;
  Source source_ = Source::none;
};
