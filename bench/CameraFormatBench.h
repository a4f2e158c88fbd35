#pragma once

// What a camera frame costs to become the BGR frame the stages take, by the
// format the camera sends: MJPG (a JPEG decode) or YUYV (a colour conversion).
void register_camera_format_benchmarks();
