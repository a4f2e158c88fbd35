// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraNodes.h"

#include <optional>
#include <vector>

// The video nodes /dev/video0 to /dev/video63 that answer QUERYCAP, found
// by opening each in turn: nothing but open(), ioctl() and close(), so a
// test can stand in for the devices. Opening a node another program
// streams from is harmless; only the answer is read. nullopt where the
// platform numbers its cameras itself (anything but Linux).
std::optional<std::vector<VideoNode>> probe_video_nodes();
