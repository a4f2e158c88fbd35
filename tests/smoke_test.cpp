// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AppHarness.h"

#include <gtest/gtest.h>

// Takes one scripted camera from being added through a second of recording to the stop, then waits
// for file work to end before looking for record1.mp4.
TEST(Smoke, AddCameraRecordAndStop) {
  AppHarness h;
  h.offer_camera(0, {640, 480})->push(solid_frame({640, 480}, {0, 0, 255}));
  h.click("btn_add_camera");
  ASSERT_EQ(h.app().camera_count(), 1u);
  h.click("btn_record");
  for (int i = 0; i < 20; ++i)
    h.tick(0.05);
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_TRUE(std::filesystem::exists(h.workdir().records() / "record1.mp4"));
}
