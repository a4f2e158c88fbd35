// SPDX-License-Identifier: GPL-3.0-or-later
// The fake cameras as OpenCV's own V4L2 back end sees them, and as a plain
// open()/ioctl() probe sees them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Colours as the layout gives them (RRGGBB) and as OpenCV returns them (BGR).
struct Colour {
  const char *hex;
  cv::Scalar bgr;
};
const Colour kRed{"c83228", {40, 50, 200}};
const Colour kBlue{"2850c8", {200, 80, 40}};
const Colour kGreen{"30b040", {64, 176, 48}};

const int kMjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
const int kYuyv = cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V');

// Two 640 x 480 YUYV streams at 30 fps need 2 x 18.4 MB/s; 30 MB/s holds one
// of them beside an MJPG stream, or two MJPG streams.
const char *kBudget = "30000000";

class FakeCameras : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/fakev4l2-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    layout_ = dir_ / "layout";
    setenv("ORVANTA_FAKE_V4L2", layout_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORVANTA_FAKE_V4L2");
    fs::remove_all(dir_);
  }

  std::string jpeg(const Colour &colour) {
    fs::path path = dir_ / (std::string(colour.hex) + ".jpg");
    cv::Mat picture(480, 640, CV_8UC3, colour.bgr);
    EXPECT_TRUE(cv::imwrite(path.string(), picture));
    return path.string();
  }

  std::string camera(const char *id, const Colour &colour, const std::string &extra = "") {
    return std::string("camera ") + id + " card=\"Webcam " + id + "\" bus_info=usb-0000:00:14.0-" +
           id + " bus=usb1 colour=" + colour.hex + " jpeg=" + jpeg(colour) + " " + extra + "\n";
  }

  // Replaced in one rename, as the end-to-end scripts do it.
  void write_layout(const std::string &text) {
    fs::path tmp = dir_ / "layout.tmp";
    std::ofstream(tmp) << text;
    fs::rename(tmp, layout_);
  }

  // The laptop: camera 1 (red) on nodes 0 and 1, camera 2 (blue) on 2 and 3.
  std::string laptop(const std::string &extra_a = "", const std::string &extra_b = "") {
    return std::string("bus usb1 budget=") + kBudget + "\n" + camera("1", kRed, extra_a) +
           camera("2", kBlue, extra_b) +
           "node 0 1 capture\nnode 1 1 meta\nnode 2 2 capture\nnode 3 2 meta\n";
  }

  fs::path dir_;
  fs::path layout_;
};

bool reads_colour(cv::VideoCapture &cap, const cv::Scalar &bgr, double tolerance = 4) {
  cv::Mat frame;
  if (!cap.read(frame) || frame.cols != 640 || frame.rows != 480 || frame.type() != CV_8UC3)
    return false;
  cv::Scalar mean = cv::mean(frame);
  for (int c = 0; c < 3; ++c)
    if (std::abs(mean[c] - bgr[c]) > tolerance)
      return false;
  return true;
}

// ---- which nodes open, and with what picture ----------------------------

struct NodeRow {
  int node;
  bool opens;
  cv::Scalar bgr;
};
void PrintTo(const NodeRow &row, std::ostream *os) {
  *os << "/dev/video" << row.node << (row.opens ? " opens" : " does not open");
}

class FakeNodes : public FakeCameras, public ::testing::WithParamInterface<NodeRow> {};

TEST_P(FakeNodes, OpenCvOpensCaptureNodesOnly) {
  write_layout(laptop());
  cv::VideoCapture cap(GetParam().node, cv::CAP_V4L2);
  ASSERT_EQ(cap.isOpened(), GetParam().opens);
  if (GetParam().opens) {
    EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FOURCC)), kYuyv);
    EXPECT_TRUE(reads_colour(cap, GetParam().bgr));
  }
}

INSTANTIATE_TEST_SUITE_P(Laptop, FakeNodes,
                         ::testing::Values(NodeRow{0, true, kRed.bgr}, NodeRow{1, false, {}},
                                           NodeRow{2, true, kBlue.bgr}, NodeRow{3, false, {}},
                                           NodeRow{4, false, {}}));

// ---- the plain probe: open() and QUERYCAP -------------------------------

TEST_F(FakeCameras, QuerycapTellsCaptureFromMetadataAndNamesTheCamera) {
  write_layout(laptop());
  struct Expect {
    int node;
    uint32_t device_caps;
    const char *card;
    const char *bus_info;
  };
  for (const Expect &e : {Expect{0, V4L2_CAP_VIDEO_CAPTURE, "Webcam 1", "usb-0000:00:14.0-1"},
                          Expect{1, V4L2_CAP_META_CAPTURE, "Webcam 1", "usb-0000:00:14.0-1"},
                          Expect{2, V4L2_CAP_VIDEO_CAPTURE, "Webcam 2", "usb-0000:00:14.0-2"}}) {
    SCOPED_TRACE(e.node);
    int fd = ::open(("/dev/video" + std::to_string(e.node)).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_capability cap{};
    ASSERT_EQ(::ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_TRUE(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE);
    EXPECT_TRUE(cap.capabilities & V4L2_CAP_DEVICE_CAPS);
    EXPECT_EQ(cap.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE), e.device_caps);
    EXPECT_STREQ(reinterpret_cast<const char *>(cap.card), e.card);
    EXPECT_STREQ(reinterpret_cast<const char *>(cap.bus_info), e.bus_info);
    ::close(fd);
  }
  errno = 0;
  EXPECT_EQ(::open("/dev/video4", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FakeCameras, UnpluggedFdFailsWithEnodevAndPollsAnError) {
  write_layout(laptop());
  int fd = ::open("/dev/video2", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  v4l2_capability cap{};
  ASSERT_EQ(::ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);

  write_layout("camera 1 colour=c83228\nnode 0 1 capture\n");
  errno = 0;
  EXPECT_EQ(::ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);
  EXPECT_EQ(errno, ENODEV);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLERR);
  errno = 0;
  EXPECT_EQ(::open("/dev/video2", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::close(fd), 0);
}

// ---- formats --------------------------------------------------------------

struct FormatRow {
  const char *name;
  const char *formats; // what the camera offers
  int asked;           // CAP_PROP_FOURCC set after opening
  bool accepted;       // OpenCV's answer to that
  int delivered;       // CAP_PROP_FOURCC read back
};
void PrintTo(const FormatRow &row, std::ostream *os) { *os << row.name; }

class FakeFormats : public FakeCameras, public ::testing::WithParamInterface<FormatRow> {};

TEST_P(FakeFormats, DeliversTheCameraColourInTheFormatAgreed) {
  const FormatRow &row = GetParam();
  write_layout(std::string("bus usb1 budget=") + kBudget + "\n" +
               camera("1", kGreen, std::string("formats=") + row.formats) + "node 0 1 capture\n");
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  EXPECT_EQ(cap.set(cv::CAP_PROP_FOURCC, row.asked), row.accepted);
  EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FOURCC)), row.delivered);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(reads_colour(cap, kGreen.bgr, 6)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Fourcc, FakeFormats,
    ::testing::Values(FormatRow{"yuyv_by_default", "YUYV,MJPG", kYuyv, true, kYuyv},
                      FormatRow{"mjpg_asked", "YUYV,MJPG", kMjpg, true, kMjpg},
                      FormatRow{"mjpg_only_camera", "MJPG", kMjpg, true, kMjpg},
                      // OpenCV falls back to a format it can convert and still
                      // says yes: only the FOURCC read back tells.
                      FormatRow{"mjpg_not_offered", "YUYV", kMjpg, true, kYuyv}));

// What cheap webcams on a busy hub send: each MJPG frame as OpenCV hands it
// over with RGB conversion off (the buffer's bytesused bytes) is the camera's
// JPEG, that JPEG with junk before its end marker, a first part of it, or
// nothing; each defect at its rate.
TEST_F(FakeCameras, MjpgDefectsComeAtTheirRates) {
  write_layout(camera("1", kRed, "stray=3 cut=4 empty=5") + "node 0 1 capture\n");
  std::ifstream file(dir_ / "c83228.jpg", std::ios::binary);
  const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(file)), {});
  ASSERT_GT(jpeg.size(), 100u);
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  ASSERT_TRUE(cap.set(cv::CAP_PROP_FOURCC, kMjpg));
  ASSERT_TRUE(cap.set(cv::CAP_PROP_CONVERT_RGB, 0));
  const auto starts_as_jpeg = [&](const std::vector<unsigned char> &frame, std::size_t count) {
    return std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count),
                      jpeg.begin());
  };
  int whole = 0, stray = 0, cut = 0, empty = 0, other = 0;
  std::vector<unsigned char> frame;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(cap.grab());
    ASSERT_TRUE(cap.retrieve(frame));
    if (frame.empty())
      ++empty;
    else if (frame == jpeg)
      ++whole;
    else if (frame.size() < jpeg.size() && starts_as_jpeg(frame, frame.size()))
      ++cut;
    else if (frame.size() >= jpeg.size() && starts_as_jpeg(frame, jpeg.size() - 2) &&
             frame[jpeg.size() - 2] == 0x5a)
      // Junk where the end marker was. OpenCV 4.6 hands over some frames a
      // few bytes short (it keeps the previous frame's length when the new
      // one rounds up to the same multiple of 4), so the end itself is not
      // looked at.
      ++stray;
    else
      ++other;
  }
  // Of 60 frames: 12 empty; 15 cut, 3 of them empty instead; 20 with junk,
  // some of them cut or empty instead.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(empty, 12);
  EXPECT_EQ(cut, 12);
  EXPECT_GE(stray, 12);
  EXPECT_LE(stray, 20);
  EXPECT_EQ(whole + stray + cut + empty, 60);
}

TEST_F(FakeCameras, FramesComeAtThirtyPerSecond) {
  write_layout(laptop());
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  cv::Mat frame;
  ASSERT_TRUE(cap.read(frame));
  double previous_ms = cap.get(cv::CAP_PROP_POS_MSEC);
  const double period_ms = 1000.0 / 30;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(cap.read(frame));
    const double ms = cap.get(cv::CAP_PROP_POS_MSEC);
    // Frames lie on the 30 fps grid; a reader that falls behind skips some,
    // but never gets one early.
    const double periods = (ms - previous_ms) / period_ms;
    EXPECT_GE(periods, 0.999);
    EXPECT_NEAR(periods, std::round(periods), 0.001);
    previous_ms = ms;
  }
}

// A camera offering only 1280 x 720 (an HDMI capture stick, some HD
// webcams): MJPG at 30 or 15 fps, YUYV at 10. The intervals are listed per
// format, and each request gets the offered rate nearest to it, as UVC
// answers. OpenCV opens it in YUYV at 10 fps and carries that rate into
// MJPG, where the nearest offered rate is 15.
TEST_F(FakeCameras, HdOnlyCameraListsItsRatesAndTakesTheNearest) {
  write_layout("camera 1 size=1280x720 rates=MJPG:30/15,YUYV:10 jpeg=" + jpeg(kRed) +
               "\nnode 0 1 capture\n");
  const int fd = ::open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  auto rates = [fd](std::uint32_t fourcc) {
    std::vector<std::uint32_t> listed;
    v4l2_frmivalenum entry{};
    entry.pixel_format = fourcc;
    entry.width = 1280;
    entry.height = 720;
    for (; ::ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &entry) == 0; ++entry.index)
      listed.push_back(entry.discrete.denominator / entry.discrete.numerator);
    return listed;
  };
  EXPECT_EQ(rates(V4L2_PIX_FMT_MJPEG), (std::vector<std::uint32_t>{30, 15}));
  EXPECT_EQ(rates(V4L2_PIX_FMT_YUYV), std::vector<std::uint32_t>{10});
  ::close(fd);

  cv::VideoCapture cap(0, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  EXPECT_EQ(cap.get(cv::CAP_PROP_FOURCC), kYuyv);
  EXPECT_EQ(cap.get(cv::CAP_PROP_FPS), 10) << "30 asked, 10 the only YUYV rate";
  ASSERT_TRUE(cap.set(cv::CAP_PROP_FOURCC, kMjpg));
  EXPECT_EQ(cap.get(cv::CAP_PROP_FPS), 15) << "10 carried over, 15 the nearest MJPG rate";
  ASSERT_TRUE(cap.set(cv::CAP_PROP_FPS, 30));
  EXPECT_EQ(cap.get(cv::CAP_PROP_FPS), 30);
  // The stream keeps to the rate set: frames 1/30 s apart.
  ASSERT_TRUE(cap.grab());
  const double first_ms = cap.get(cv::CAP_PROP_POS_MSEC);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(cap.grab());
  EXPECT_NEAR(cap.get(cv::CAP_PROP_POS_MSEC) - first_ms, 6 * 1000.0 / 30, 1.0);
}

// ---- one bus for two cameras ----------------------------------------------

struct BusRow {
  const char *name;
  int first, second;
  bool second_streams;
};
void PrintTo(const BusRow &row, std::ostream *os) { *os << row.name; }

class FakeBus : public FakeCameras, public ::testing::WithParamInterface<BusRow> {};

TEST_P(FakeBus, SecondStreamFitsOrIsRefused) {
  const BusRow &row = GetParam();
  write_layout(laptop());
  cv::VideoCapture first(0, cv::CAP_V4L2), second(2, cv::CAP_V4L2);
  ASSERT_TRUE(first.isOpened() && second.isOpened());
  ASSERT_TRUE(first.set(cv::CAP_PROP_FOURCC, row.first));
  ASSERT_TRUE(second.set(cv::CAP_PROP_FOURCC, row.second));
  ASSERT_TRUE(reads_colour(first, kRed.bgr, 6));
  // Streaming starts at the first read: that is where the bus says no.
  EXPECT_EQ(reads_colour(second, kBlue.bgr, 6), row.second_streams);
  EXPECT_EQ(reads_colour(second, kBlue.bgr, 6), row.second_streams);
  EXPECT_TRUE(reads_colour(first, kRed.bgr, 6));
}

INSTANTIATE_TEST_SUITE_P(Budget, FakeBus,
                         ::testing::Values(BusRow{"two_yuyv", kYuyv, kYuyv, false},
                                           BusRow{"two_mjpg", kMjpg, kMjpg, true},
                                           BusRow{"yuyv_and_mjpg", kYuyv, kMjpg, true}));

TEST_F(FakeCameras, StoppedStreamGivesItsBandwidthBack) {
  write_layout(laptop());
  cv::VideoCapture second(2, cv::CAP_V4L2);
  {
    cv::VideoCapture first(0, cv::CAP_V4L2);
    ASSERT_TRUE(reads_colour(first, kRed.bgr));
    ASSERT_FALSE(reads_colour(second, kBlue.bgr));
  }
  second.release();
  ASSERT_TRUE(second.open(2, cv::CAP_V4L2));
  EXPECT_TRUE(reads_colour(second, kBlue.bgr));
}

// ---- busy -----------------------------------------------------------------

TEST_F(FakeCameras, SecondOpenerOfAStreamingCameraIsRefused) {
  write_layout(laptop());
  cv::VideoCapture first(0, cv::CAP_V4L2);
  ASSERT_TRUE(reads_colour(first, kRed.bgr));
  cv::VideoCapture second(0, cv::CAP_V4L2);
  EXPECT_FALSE(second.isOpened());
  EXPECT_TRUE(reads_colour(first, kRed.bgr));
  first.release();
  ASSERT_TRUE(second.open(0, cv::CAP_V4L2));
  EXPECT_TRUE(reads_colour(second, kRed.bgr));
}

TEST_F(FakeCameras, CameraBusyInAnotherProgramDoesNotOpen) {
  write_layout(laptop("", "busy=1"));
  cv::VideoCapture cap(2, cv::CAP_V4L2);
  EXPECT_FALSE(cap.isOpened());
  // The plain probe still answers: the camera is there, only busy.
  int fd = ::open("/dev/video2", O_RDWR);
  ASSERT_GE(fd, 0);
  v4l2_capability caps{};
  EXPECT_EQ(::ioctl(fd, VIDIOC_QUERYCAP, &caps), 0);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  errno = 0;
  EXPECT_EQ(::ioctl(fd, VIDIOC_REQBUFS, &req), -1);
  EXPECT_EQ(errno, EBUSY);
  ::close(fd);

  write_layout(laptop());
  ASSERT_TRUE(cap.open(2, cv::CAP_V4L2));
  EXPECT_TRUE(reads_colour(cap, kBlue.bgr));
}

// ---- unplug and replug ------------------------------------------------------

TEST_F(FakeCameras, UnpluggedCameraFailsAndComesBackUnderOtherNumbers) {
  write_layout(laptop());
  cv::VideoCapture one(0, cv::CAP_V4L2), two(2, cv::CAP_V4L2);
  ASSERT_TRUE(two.set(cv::CAP_PROP_FOURCC, kMjpg));
  ASSERT_TRUE(reads_colour(one, kRed.bgr));
  ASSERT_TRUE(reads_colour(two, kBlue.bgr, 6));

  write_layout(std::string("bus usb1 budget=") + kBudget + "\n" + camera("1", kRed) +
               "node 0 1 capture\nnode 1 1 meta\n");
  auto start = std::chrono::steady_clock::now();
  cv::Mat frame;
  EXPECT_FALSE(two.read(frame));
  // No wait for OpenCV's 10 s select timeout: the unplug ends the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(cv::VideoCapture(2, cv::CAP_V4L2).isOpened());
  EXPECT_TRUE(reads_colour(one, kRed.bgr));

  // Back as /dev/video2-less numbers: 4 and 5; its bandwidth was given back.
  write_layout(std::string("bus usb1 budget=") + kBudget + "\n" + camera("1", kRed) +
               camera("2", kBlue, "plug=1") +
               "node 0 1 capture\nnode 1 1 meta\nnode 4 2 capture\nnode 5 2 meta\n");
  EXPECT_FALSE(two.read(frame));
  cv::VideoCapture again(4, cv::CAP_V4L2);
  ASSERT_TRUE(again.isOpened());
  ASSERT_TRUE(again.set(cv::CAP_PROP_FOURCC, kMjpg));
  EXPECT_TRUE(reads_colour(again, kBlue.bgr, 6));
  EXPECT_TRUE(reads_colour(one, kRed.bgr));
}

} // namespace

// The fake devices live in the preloaded library: without it in LD_PRELOAD,
// run again with it.
int main(int argc, char **argv) {
  const char *preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, ORVANTA_FAKE_V4L2_LIBRARY)) {
    std::string value = ORVANTA_FAKE_V4L2_LIBRARY;
    if (preload && *preload)
      value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
