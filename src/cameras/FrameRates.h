// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

// The frame rates a camera offers for one format and size, in frames per
// second, as V4L2 lists them (VIDIOC_ENUM_FRAMEINTERVALS on
// /dev/video<node_index>). A range of intervals is given by its two ends,
// and `wanted_fps` too when the range holds it. Empty when the node can't
// be asked (or off Linux).
std::vector<double> offered_frame_rates(int node_index, int fourcc, cv::Size size,
                                        double wanted_fps);

// The fastest of `offered` that is no faster than `limit_fps`; none when
// every offered rate is faster (then the camera's own choice stands).
std::optional<double> fastest_rate_up_to(const std::vector<double> &offered, double limit_fps);
