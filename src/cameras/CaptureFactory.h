#pragma once

#include <opencv2/videoio.hpp>

#include <functional>
#include <memory>

// Opens the capture for a device number. The program opens real devices;
// tests and tools stand scripted or file-backed captures (subclasses of
// cv::VideoCapture) in for them.
using CaptureFactory = std::function<std::unique_ptr<cv::VideoCapture>(int device)>;

// Device n with OpenCV's default back end.
CaptureFactory device_capture_factory();
