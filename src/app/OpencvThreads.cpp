// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/OpencvThreads.h"

#include <opencv2/core/utility.hpp>

// 0, not 1: OpenCV documents 0 as "run every function sequentially", which
// also keeps its pool (TBB or OpenMP) from starting at all.
void run_opencv_on_calling_threads() { cv::setNumThreads(0); }
