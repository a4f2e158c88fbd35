// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a camera frame costs to become the BGR frame the stages take, by the
// format the camera sends: MJPG (a JPEG decode) or YUYV (a colour conversion).
// MJPG three ways: the program's decoder (camera_mjpg), OpenCV's own decode
// as its V4L2 back end does it (camera_mjpg_opencv), and FFmpeg's MJPEG
// decoder with swscale (camera_mjpg_ffmpeg).
void register_camera_format_benchmarks();
