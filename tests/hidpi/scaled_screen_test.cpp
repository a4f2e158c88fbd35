// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a screen of scale 2 (QT_SCALE_FACTOR=2, as on most laptops
// sold now and on a 4K monitor): a 640 x 480 camera's every pixel reaches a
// screen pixel of its view, live and dimmed, instead of a 320 x 240 picture
// stretched into 2 x 2 blocks. The buttons, the logo and the indicator's
// backdrop likewise show their pictures' own twice-as-fine variants.

#include "support/AppHarness.h"
#include "ui/FrameDisplay.h"
#include "ui/ImageButton.h"
#include "ui/ViewSurface.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Size vga{640, 480};

// One-pixel detail everywhere: a checkerboard of single pixels, red on
// white (BGR), that no picture of fewer pixels can show.
cv::Mat pixel_checkerboard(cv::Size size) {
  cv::Mat frame(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      frame.at<cv::Vec3b>(y, x) =
          (x + y) % 2 == 0 ? cv::Vec3b(40, 50, 200) : cv::Vec3b(255, 255, 255);
  return frame;
}

cv::Mat pixels_of(const QImage &image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                 static_cast<std::size_t>(rgb.bytesPerLine()))
      .clone();
}

// The share of aligned 2 x 2 blocks whose four pixels are one colour: 1 for
// a picture of half the size stretched twice.
double flat_block_share(const cv::Mat &rgb) {
  int flat = 0, blocks = 0;
  for (int y = 0; y + 1 < rgb.rows; y += 2)
    for (int x = 0; x + 1 < rgb.cols; x += 2) {
      const auto p = rgb.at<cv::Vec3b>(y, x);
      flat += p == rgb.at<cv::Vec3b>(y, x + 1) && p == rgb.at<cv::Vec3b>(y + 1, x) &&
              p == rgb.at<cv::Vec3b>(y + 1, x + 1);
      ++blocks;
    }
  return blocks > 0 ? static_cast<double>(flat) / blocks : 1.0;
}

// What the view puts on the screen, in screen pixels.
cv::Mat on_screen(const ViewSurface &view) {
  return pixels_of(const_cast<ViewSurface &>(view).grab().toImage());
}

TEST(ScaledScreen, WindowIsTwiceItsSizeInScreenPixels) {
  AppHarness h;
  h.window().show();
  EXPECT_EQ(h.window().devicePixelRatioF(), 2.0);
  EXPECT_EQ(h.window().size(), QSize(660, 360)) << "in the window's own units";
  const QPixmap shot = h.window().grab();
  EXPECT_EQ(shot.size(), QSize(1320, 720)) << "in screen pixels";
}

TEST(ScaledScreen, ViewShowsEveryCameraPixelLiveAndDimmed) {
  AppHarness h;
  const cv::Mat frame = pixel_checkerboard(vga);
  ScriptedCapture *camera = h.add_camera(vga, frame);
  camera->push(frame);
  h.tick();
  ASSERT_EQ(h.app().camera_count(), 1u);
  const ViewSurface &view = h.app().view(0);
  ASSERT_EQ(view.devicePixelRatioF(), 2.0);

  cv::Mat rgb;
  cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(view.image().size(), QSize(640, 480));
  EXPECT_EQ(view.image().devicePixelRatio(), 2.0);
  const cv::Mat live = on_screen(view);
  ASSERT_EQ(live.size(), vga) << "the 320 x 240 view covers 640 x 480 screen pixels";
  EXPECT_EQ(cv::norm(live, rgb, cv::NORM_INF), 0) << "the camera's pixels, one to one";
  EXPECT_EQ(flat_block_share(live), 0.0);

  // Lost: the last picture stays, dimmed, at the same resolution.
  camera->fail_reads(true);
  camera->refuse_reopen(true);
  for (int i = 0; i < 80; ++i)
    h.tick();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Camera 1 lost"});
  cv::Mat dim;
  rgb.convertTo(dim, -1, FrameDisplay::dim_factor);
  const cv::Mat dimmed = on_screen(view);
  ASSERT_EQ(dimmed.size(), vga);
  EXPECT_EQ(cv::norm(dimmed, dim, cv::NORM_INF), 0);
  EXPECT_EQ(flat_block_share(dimmed), 0.0);
}

// The picture widgets and the asset each one shows.
struct PictureRow {
  const char *widget;
  const char *asset; // its variant is the same name with @2x
};

const PictureRow picture_rows[] = {
    {"btn_record", "record"},
    {"btn_stop", "stop"},
    {"btn_open_folder", "openrecords"},
    {"btn_motion_detection", "onmotion"},
    {"btn_add_camera", "addcam"},
    {"image_labelg", "Orvantalogo1"},
    {"image_label", "indi"},
};

class ScaledPicture : public ::testing::TestWithParam<PictureRow> {};

QImage read_asset(const std::string &name) {
  QImage image(QString::fromStdString(name));
  EXPECT_FALSE(image.isNull()) << name;
  // Qt marks a name@2x file with ratio 2; here it is pixels to compare.
  image.setDevicePixelRatio(1);
  return image.convertToFormat(QImage::Format_RGB32);
}

// What a widget of `size` (in the window's units) shows in screen pixels at
// ratio 2 when it draws `picture` (of twice the pixels) centred on the
// window's colour, as the buttons do; a label is its picture's size.
QImage centred(const QImage &picture, QSize size) {
  QImage expected(size * 2, QImage::Format_RGB32);
  expected.fill(QColor("#262930"));
  QPainter painter(&expected);
  painter.drawImage(QPoint((size.width() - picture.width() / 2) / 2 * 2,
                           (size.height() - picture.height() / 2) / 2 * 2),
                    picture);
  return expected;
}

// Every screen pixel of the widget is its picture's fine variant, which
// holds detail the picture at its own size can't: the same picture
// stretched, as Qt draws a picture of one size on a screen of scale 2, is
// not what the screen shows.
TEST_P(ScaledPicture, ShowsItsOwnFineVariantNotStretchedPixels) {
  const PictureRow &row = GetParam();
  AppHarness h;
  h.window().show();
  auto *widget = h.window().findChild<QWidget *>(row.widget);
  ASSERT_NE(widget, nullptr);
  ASSERT_EQ(widget->devicePixelRatioF(), 2.0);

  const QImage fine = read_asset(std::string(row.asset) + "@2x.png");
  const QImage base = read_asset(std::string(row.asset) + ".png");
  ASSERT_EQ(fine.size(), base.size() * 2);
  const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), widget->size() * 2) << "in screen pixels";
  EXPECT_EQ(shown, centred(fine, widget->size()));

  // A stretched picture (at an even place) makes every aligned 2 x 2 block
  // of screen pixels one colour; the fine variant's edges and text don't.
  EXPECT_NE(shown, centred(base.scaled(base.size() * 2), widget->size()));
  EXPECT_LT(flat_block_share(pixels_of(shown)), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Widgets, ScaledPicture, ::testing::ValuesIn(picture_rows),
                         [](const auto &info) { return std::string(info.param.widget); });

// The motion button's other picture, shown while detection is on, likewise.
TEST(ScaledScreen, MotionButtonWhileOnShowsItsFineVariant) {
  AppHarness h;
  h.window().show();
  h.click("btn_motion_detection");
  auto *button = h.window().findChild<ImageButton *>("btn_motion_detection");
  ASSERT_NE(button, nullptr);
  const QImage shown = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, centred(read_asset("offmotion@2x.png"), button->size()));
}

// The window's icon offers each title-bar and task-bar size also at twice its
// size.
TEST(ScaledScreen, WindowIconHasTwiceEachSmallSize) {
  AppHarness h;
  const QList<QSize> sizes = h.window().windowIcon().availableSizes();
  for (int side : {16, 32, 48, 64, 96, 256})
    EXPECT_TRUE(sizes.contains(QSize(side, side))) << side << " px icon";
}

} // namespace
