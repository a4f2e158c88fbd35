// SPDX-License-Identifier: GPL-3.0-or-later
// The program's device capture factory through OpenCV's own V4L2 back end,
// against fake V4L2 cameras preloaded into this process: which node is
// which camera, MJPG, and a lost camera found again as itself.

#include "app/OpencvThreads.h"
#include "app/Platform.h"
#include "app/StderrCapture.h"
#include "cameras/CaptureFactory.h"
#include "cameras/HeldCameras.h"
#include "cameras/MjpegDecoder.h"
#include "support/TestJpegs.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const cv::Scalar red_bgr(40, 50, 200), blue_bgr(200, 80, 40);
const CameraIdentity laptop{"usb-0000:00:14.0-5", "Integrated Camera"};
const CameraIdentity webcam{"usb-0000:00:14.0-2", "USB Webcam"};
const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
const int yuyv = cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V');

class DeviceCameras : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvanta-devices-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("ORVANTA_FAKE_V4L2", (dir_ / "layout").c_str(), 1);
    for (const auto &[name, colour] : {std::pair{"red", red_bgr}, std::pair{"blue", blue_bgr}})
      ASSERT_TRUE(cv::imwrite((dir_ / (std::string(name) + ".jpg")).string(),
                              cv::Mat(480, 640, CV_8UC3, colour)));
  }
  void TearDown() override {
    unsetenv("ORVANTA_FAKE_V4L2");
    fs::remove_all(dir_);
  }

  // Both cameras on one bus that holds two MJPG streams but not two YUYV
  // ones; `nodes` places them, `webcam_fields` adds to the second camera.
  void lay_out(const std::string &nodes, const std::string &webcam_fields = "") {
    const std::string red = (dir_ / "red.jpg").string(), blue = (dir_ / "blue.jpg").string();
    std::ofstream(dir_ / "layout.tmp")
        << "bus usb1 budget=30000000\n"
        << "camera 1 card=\"Integrated Camera\" bus_info=usb-0000:00:14.0-5 bus=usb1 "
        << "colour=c83228 jpeg=" << red << " plug=" << ++plugs_ << "\n"
        << "camera 2 card=\"USB Webcam\" bus_info=usb-0000:00:14.0-2 bus=usb1 "
        << "colour=2850c8 jpeg=" << blue << " " << webcam_fields << "\n"
        << nodes;
    fs::rename(dir_ / "layout.tmp", dir_ / "layout");
  }

  // What a capture thread passed on in 2 s of a 640 x 480 MJPG camera that
  // sends a checkerboard with the defects `fields` name: frames that are
  // not exactly that picture at that size count against it.
  struct FeedRun {
    int taken = 0;
    int not_the_picture = 0;
    FeedCounts counts;
    std::optional<FeedEvent> event;
    std::string printed;
  };
  FeedRun run_mjpg_feed(const std::string &fields) {
    FeedRun run;
    const cv::Mat picture = checker_picture({640, 480}, red_bgr);
    const Bytes jpeg = jpeg_of(picture);
    std::ofstream((dir_ / "red.jpg").string(), std::ios::binary)
        .write(reinterpret_cast<const char *>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    MjpegDecoder reference_decoder;
    cv::Mat reference;
    EXPECT_EQ(reference_decoder.decode(jpeg.data(), jpeg.size(), picture.size(), reference),
              JpegOutcome::whole);
    std::ofstream(dir_ / "layout.tmp")
        << "camera 1 jpeg=" << (dir_ / "red.jpg").string() << " " << fields << "\n"
        << "node 0 1 capture\n";
    fs::rename(dir_ / "layout.tmp", dir_ / "layout");

    StderrCapture stderr_capture;
    OpenedCapture opened = factory({0, std::nullopt, {}});
    EXPECT_TRUE(opened.is_open());
    EXPECT_EQ(opened.encoding, FrameEncoding::mjpg);
    if (!opened.is_open())
      return run;
    auto feed = Platform::threaded_feed_factory()(std::move(opened), {0, factory}, [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    });
    cv::Mat frame;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      if (feed->take(frame)) {
        ++run.taken;
        run.not_the_picture +=
            frame.size() != picture.size() || largest_difference(frame, reference) != 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.counts = feed->counts();
    run.event = feed->next_event();
    feed.reset();
    run.printed = stderr_capture.finish();
    return run;
  }

  static void expect_picture(OpenedCapture &opened, const cv::Scalar &bgr, const char *what) {
    ASSERT_TRUE(opened.is_open()) << what;
    cv::Mat frame;
    if (opened.encoding == FrameEncoding::mjpg) {
      // The camera's JPEG as it came, decoded as the feeds do it.
      std::vector<unsigned char> jpeg;
      ASSERT_TRUE(opened.capture->grab()) << what;
      ASSERT_TRUE(opened.capture->retrieve(jpeg)) << what;
      MjpegDecoder decoder;
      ASSERT_EQ(decoder.decode(jpeg.data(), jpeg.size(), cv::Size(), frame), JpegOutcome::whole)
          << what;
    } else {
      ASSERT_TRUE(opened.capture->read(frame)) << what;
    }
    ASSERT_EQ(frame.type(), CV_8UC3) << what;
    const cv::Scalar mean = cv::mean(frame);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(mean[c], bgr[c], 12) << what << " channel " << c;
  }

  static int fourcc(const OpenedCapture &opened) {
    return static_cast<int>(opened.capture->get(cv::CAP_PROP_FOURCC));
  }

  CaptureFactory factory = device_capture_factory();
  std::shared_ptr<HeldCameras> held = std::make_shared<HeldCameras>();
  fs::path dir_;
  int plugs_ = 0;
};

const char *const laptop_layout =
    "node 0 1 capture\nnode 1 1 meta\nnode 2 2 capture\nnode 3 2 meta\n";

TEST_F(DeviceCameras, SecondCameraIsTheSecondCaptureNodeAndBothStreamAsMjpg) {
  lay_out(laptop_layout);
  OpenedCapture first = factory({0, std::nullopt, held});
  held->hold(0, laptop);
  OpenedCapture second = factory({1, std::nullopt, held});
  ASSERT_TRUE(first.is_open());
  ASSERT_TRUE(second.is_open());
  EXPECT_EQ(first.identity, laptop);
  EXPECT_EQ(second.identity, webcam);
  EXPECT_EQ(fourcc(first), mjpg);
  EXPECT_EQ(fourcc(second), mjpg);
  EXPECT_EQ(first.encoding, FrameEncoding::mjpg) << "frames come as the camera sent them";
  EXPECT_EQ(first.capture->get(cv::CAP_PROP_FRAME_WIDTH), 640);
  EXPECT_EQ(first.capture->get(cv::CAP_PROP_FRAME_HEIGHT), 480);
  // Both stream at once on the one bus, each its own picture, in BGR.
  expect_picture(first, red_bgr, "camera 1");
  expect_picture(second, blue_bgr, "camera 2");
  held->hold(1, webcam);
  EXPECT_FALSE(factory({2, std::nullopt, held}).is_open()) << "no third camera";
}

TEST_F(DeviceCameras, CameraWithoutMjpgKeepsItsDefaultFormat) {
  lay_out(laptop_layout, "formats=YUYV");
  OpenedCapture second = factory({1, std::nullopt, held});
  ASSERT_TRUE(second.is_open());
  EXPECT_EQ(fourcc(second), yuyv);
  EXPECT_EQ(second.encoding, FrameEncoding::bgr);
  expect_picture(second, blue_bgr, "camera 2 in YUYV");
}

TEST_F(DeviceCameras, LostCameraIsFoundAgainAsItselfNeverAsTheOther) {
  lay_out(laptop_layout);
  held->hold(0, laptop);
  OpenedCapture second = factory({1, std::nullopt, held});
  ASSERT_TRUE(second.is_open());
  held->hold(1, webcam);
  // Camera 1 unplugged: asking for it again must not give camera 2, though
  // camera 2 is now the first capture node.
  lay_out("node 2 2 capture\nnode 3 2 meta\n");
  EXPECT_FALSE(factory({0, laptop, held}).is_open());
  // Back under higher numbers than camera 2's.
  lay_out("node 2 2 capture\nnode 3 2 meta\nnode 6 1 capture\nnode 7 1 meta\n");
  OpenedCapture again = factory({0, laptop, held});
  EXPECT_EQ(again.identity, laptop);
  expect_picture(again, red_bgr, "camera 1 again");
  expect_picture(second, blue_bgr, "camera 2 untouched");
}

TEST_F(DeviceCameras, AddCameraTakesAFreeCameraBelowTheHeldOne) {
  // Camera 1, held by the first view, came back as /dev/video2; camera 2
  // sits at /dev/video0.
  lay_out("node 0 2 capture\nnode 1 2 meta\nnode 2 1 capture\nnode 3 1 meta\n");
  held->hold(0, laptop);
  OpenedCapture added = factory({1, std::nullopt, held});
  EXPECT_EQ(added.identity, webcam);
  expect_picture(added, blue_bgr, "camera 2 as the second view's");
}

// A webcam on a busy hub: stray bytes, frames cut short and empty buffers
// among the good frames, through OpenCV's real V4L2 path into a capture
// thread. Only whole pictures come out, nothing is printed, and the camera
// is not lost.
TEST_F(DeviceCameras, BrokenMjpgFramesNeverComeOutAndNothingIsPrinted) {
  const FeedRun run = run_mjpg_feed("stray=3 cut=4 empty=5");
  EXPECT_GT(run.taken, 5);
  EXPECT_EQ(run.not_the_picture, 0);
  // 60 frames in 2 s at 30 fps, two in five of them cut short or empty.
  EXPECT_GT(run.counts.delivered, 10);
  EXPECT_LT(run.counts.delivered, 45) << "broken frames were passed on";
  EXPECT_FALSE(run.event.has_value()) << "the camera was reported lost";
  EXPECT_EQ(run.printed, "");
}

// Each camera at the fastest rate its mode offers up to 30 fps, whatever
// rate the library carried over from the format it opened in, at the size
// the camera gives by default.
struct RateRow {
  const char *name;
  const char *fields; // the camera's layout fields
  cv::Size size;
  int fourcc;
  double fps;
};

void PrintTo(const RateRow &row, std::ostream *os) { *os << row.name; }

const RateRow rate_rows[] = {
    {"vga_camera", "", {640, 480}, mjpg, 30},
    // YUYV at 10 opened first, 15 the nearest MJPG rate without asking.
    {"hd_only_camera", "size=1280x720 rates=MJPG:30/15,YUYV:10", {1280, 720}, mjpg, 30},
    {"sixty_held_to_thirty", "size=1280x720 rates=MJPG:60/30/15,YUYV:10", {1280, 720}, mjpg, 30},
    {"slow_camera_at_its_fastest", "size=1280x720 rates=MJPG:15/10,YUYV:5", {1280, 720}, mjpg, 15},
    {"only_faster_than_thirty_kept", "size=1280x720 rates=MJPG:60,YUYV:10", {1280, 720}, mjpg, 60},
    {"yuyv_only_keeps_its_rate", "size=1280x720 formats=YUYV rates=YUYV:10", {1280, 720}, yuyv, 10},
    // UVC's 30 fps, 333333/10000000, is a hair above 30: still the one chosen.
    {"uvc_intervals_choose_thirty",
     "size=1280x720 rates=MJPG:30u/15,YUYV:10",
     {1280, 720},
     mjpg,
     30},
};

class CameraRate : public DeviceCameras, public ::testing::WithParamInterface<RateRow> {};

TEST_P(CameraRate, RunsAtTheFastestOfferedRateUpToThirty) {
  const RateRow &row = GetParam();
  std::ofstream(dir_ / "layout.tmp") << "camera 1 jpeg=" << (dir_ / "red.jpg").string() << " "
                                     << row.fields << "\nnode 0 1 capture\n";
  fs::rename(dir_ / "layout.tmp", dir_ / "layout");
  OpenedCapture opened = factory({0, std::nullopt, {}});
  ASSERT_TRUE(opened.is_open());
  EXPECT_EQ(fourcc(opened), row.fourcc);
  EXPECT_EQ(opened.capture->get(cv::CAP_PROP_FRAME_WIDTH), row.size.width);
  EXPECT_EQ(opened.capture->get(cv::CAP_PROP_FRAME_HEIGHT), row.size.height);
  // UVC's intervals in 100 ns units make 30 fps 30.00003.
  EXPECT_NEAR(opened.capture->get(cv::CAP_PROP_FPS), row.fps, 0.001);
  // The frames come at that rate: their times lie 1/fps apart.
  ASSERT_TRUE(opened.capture->grab());
  const double first_ms = opened.capture->get(cv::CAP_PROP_POS_MSEC);
  constexpr int frames = 6;
  for (int i = 0; i < frames; ++i)
    ASSERT_TRUE(opened.capture->grab());
  EXPECT_NEAR(opened.capture->get(cv::CAP_PROP_POS_MSEC) - first_ms, frames * 1000.0 / row.fps,
              1.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CameraRate, ::testing::ValuesIn(rate_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// A camera whose headers lie: now and then a frame claims 65520 x 65520
// pixels, or half the negotiated size (as some cameras send a few after a
// mode change). Every frame that comes out is the camera's own picture at
// the negotiated size, and the camera is not lost.
TEST_F(DeviceCameras, FramesOfAnotherSizeNeverComeOut) {
  const FeedRun run = run_mjpg_feed("huge=3 half=4");
  EXPECT_GT(run.taken, 5);
  EXPECT_EQ(run.not_the_picture, 0);
  // 60 frames in 2 s at 30 fps, one in three and one in four of them lying.
  EXPECT_GT(run.counts.delivered, 10);
  EXPECT_LT(run.counts.delivered, 45) << "frames of another size were passed on";
  EXPECT_FALSE(run.event.has_value()) << "the camera was reported lost";
  EXPECT_EQ(run.printed, "");
}

} // namespace

// The fake devices live in a preloaded library: without it in LD_PRELOAD,
// run again with it.
int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, ORVANTA_FAKE_V4L2_LIBRARY) == nullptr) {
    setenv("LD_PRELOAD", ORVANTA_FAKE_V4L2_LIBRARY, 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
