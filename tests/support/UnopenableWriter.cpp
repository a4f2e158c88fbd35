#include "support/UnopenableWriter.h"

#include <gtest/gtest.h>

void UnopenableWriter::write(const cv::Mat &, int) { ADD_FAILURE() << "write to an unopened file"; }
