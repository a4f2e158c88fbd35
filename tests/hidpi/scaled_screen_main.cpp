// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/OpencvThreads.h"

#include <QApplication>
#include <gtest/gtest.h>

// The whole binary runs on a screen of scale 2: Qt reads the factor once,
// when the application is made.
int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
