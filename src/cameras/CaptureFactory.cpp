#include "cameras/CaptureFactory.h"

CaptureFactory device_capture_factory() {
  return [](int device) { return std::make_unique<cv::VideoCapture>(device); };
}
