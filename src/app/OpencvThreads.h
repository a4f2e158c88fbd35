// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// OpenCV splits each conversion, resize and blur over a pool of one thread
// per core. Our work is already split by thread (a capture thread per
// camera, an encoder per file, the detector), and each call is small (a
// 640 x 480 frame takes a fraction of a millisecond), so the pool only adds
// hand-over and spinning: on 15 cores the same two cameras cost about 40 %
// more CPU than on 2. Every OpenCV call runs on the thread that makes it.
// Call once, early in main(), before any OpenCV call.
void run_opencv_on_calling_threads();
