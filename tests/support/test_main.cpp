// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/OpencvThreads.h"

#include <QApplication>
#include <gtest/gtest.h>

// One QApplication for the whole binary; the offscreen platform is the
// default so the tests run (and list themselves) without a display.
int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
