// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The capture back end for camera devices on this platform. On Linux that is
// V4L2: the library's default tries GStreamer first, which is slow to fail
// for a missing device, may block in a read with no time limit, and can't
// be asked for a format.
int camera_capture_api();
