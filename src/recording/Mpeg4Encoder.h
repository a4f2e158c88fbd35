// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FfmpegHandles.h"

#include <opencv2/core.hpp>

// FFmpeg's MPEG-4 Part 2 encoder, set up as our files want it: the camera's
// own size, no B-frames, a keyframe every `frames_per_keyframe` pictures
// (the caller marks the ones it wants besides), headers kept for the MP4
// index, the rate settings of OpenCV's FFmpeg back end, and slice threads.
// Threads the encoder starts inherit the calling thread's priority. Null
// when the encoder can't be had or refuses the settings.
CodecContextPtr open_mpeg4_encoder(int fourcc, double frames_per_s, cv::Size size,
                                   int frames_per_keyframe);
