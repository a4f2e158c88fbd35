#include "recording/PacedWriter.h"

void PacedWriter::write(const cv::Mat &frame, double now_s) {
  if (!is_opened())
    return;
  const int copies = pacer_.frames_due(now_s);
  if (copies > 0)
    writer_->write(frame, copies);
}

void PacedWriter::release() {
  if (writer_)
    writer_->release();
}
