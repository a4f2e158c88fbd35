// SPDX-License-Identifier: GPL-3.0-or-later
// The application shell seen from the widgets: the window and its control
// panel, the live-view grid, adding cameras and the frame tick.

#include "support/AppHarness.h"
#include "support/FinishGate.h"
#include "support/VideoProbe.h"
#include "ui/ImageButton.h"
#include "ui/IndicatorSurface.h"
#include "ui/ViewSurface.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Has to stay above panel_rows: that array copies this colour while the file's globals are
// initialised, which happens in the order they are defined.
const QColor window_colour("#262930");

// A missing or unreadable picture comes back as a null QImage, not as an error, so a caller that
// needs its size has to check isNull first.
QImage asset_image(AppHarness &h, const char *file) {
  return QImage(QString::fromStdString((h.workdir().path() / file).string()));
}

// Going through QRgb drops the alpha channel, so the result is opaque and compares equal to a
// colour written as "#rrggbb". The position must lie inside the image.
QColor pixel_at(const QImage &image, int x, int y) { return QColor(image.pixel(x, y)); }

// A frame whose every pixel differs from its neighbours, so a wrong
// interpolation, a missed channel swap or an offset shows up anywhere.
cv::Mat noise_frame(cv::Size size, unsigned seed) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so the values run from 0 to 255. The seed alone decides the
  // content: the same seed and size give the same frame again, and another seed gives one that can
  // be told apart in a view.
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

// What a live view must show for a BGR frame: scaled to 320 x 240 with the
// default interpolation, in RGB.
QImage expected_view(const cv::Mat &bgr) {
  cv::Mat scaled, rgb;
  cv::resize(bgr, scaled, cv::Size(320, 240));
  cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
  // The QImage only borrows the pixels of rgb, which are freed when the function returns; copy()
  // gives the result its own. The row step is passed because QImage would otherwise assume rows
  // padded to four bytes.
  return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                QImage::Format_RGB888)
      .copy();
}

// QImage's comparison also looks at the pixel format, so the view's image is brought to the format
// expected_view returns before the two are compared.
QImage shown(const ViewSurface &view) {
  return view.image().convertToFormat(QImage::Format_RGB888);
}

// --- Window and control panel ---------------------------------------------

enum class SizeRule {
  image,             // the picture's own size
  image_width_by_30, // the picture's width, 30 pixels high
  fixed,             // the size in the row
  text,              // the size the text needs
};

// One widget the window must contain, found by its object name. The rows drive both the
// ControlPanel tests and the overlap test further down.
struct PanelRow {
  const char *name;
  const char *picture; // asset shown, or nullptr
  int x, y;
  SizeRule rule;
  QSize size;                       // for SizeRule::fixed
  // Every row has to set this: the test dereferences it without asking whether it holds a value.
  std::optional<QColor> background; // painted under the content
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PanelRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const PanelRow &row, std::ostream *os) { *os << row.name; }

// In creation order: a later widget lies on top of an earlier one.
const PanelRow panel_rows[] = {
    {"btn_record", "record.png", 145, 260, SizeRule::image, {}, window_colour},
    {"btn_stop", "stop.png", 145, 300, SizeRule::image, {}, window_colour},
    {"btn_open_folder",
     "openrecords.png",
     420,
     300,
     SizeRule::image_width_by_30,
     {},
     window_colour},
    {"btn_motion_detection",
     "onmotion.png",
     225,
     260,
     SizeRule::image_width_by_30,
     {},
     window_colour},
    {"btn_add_camera", "addcam.png", 440, 260, SizeRule::image_width_by_30, {}, window_colour},
    {"image_labelg", "Orvantalogo1.png", 10, 255, SizeRule::image, {}, window_colour},
    {"image_label", "indi.png", 282, 300, SizeRule::image, {}, window_colour},
    {"recording_canvas", nullptr, 310, 305, SizeRule::fixed, {20, 20}, QColor("#383e49")},
    {"text_label3", nullptr, 420, 340, SizeRule::text, {}, window_colour},
};

// One application serves all rows, since they only look at it. A test added here must therefore
// leave the window as it found it, or the rows after it see the change.
class ControlPanel : public ::testing::TestWithParam<PanelRow> {
protected:
  static void SetUpTestSuite() { harness = new AppHarness; }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  static AppHarness *harness;
};
AppHarness *ControlPanel::harness = nullptr;

// Checks place and size for every row, then branches on the widget's class: a button is compared
// as a rendered picture, a label by its palette and pixmap, and anything else pixel by pixel
// against its colour.
TEST_P(ControlPanel, PlacedSizedAndColouredAsDesigned) {
  const PanelRow &row = GetParam();
  AppHarness &h = *harness;
  auto *widget = h.window().findChild<QWidget *>(row.name);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->parentWidget(), &h.window()) << "placed absolutely in the window";
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->pos(), QPoint(row.x, row.y));

  // Starts as the size from the row, which is what the fixed rule leaves in place; the other rules
  // overwrite it in the switch.
  QSize expected_size = row.size;
  QImage picture;
  if (row.picture != nullptr) {
    picture = asset_image(h, row.picture);
    // Fatal, because a null picture measures 0 x 0 and would turn the size and picture checks
    // below into misleading failures.
    ASSERT_FALSE(picture.isNull()) << row.picture;
  }
  switch (row.rule) {
  case SizeRule::image:
    expected_size = picture.size();
    break;
  case SizeRule::image_width_by_30:
    expected_size = QSize(picture.width(), 30);
    break;
  case SizeRule::fixed:
    break;
  case SizeRule::text:
    // The room a text takes depends on the fonts of the machine, so no number can be written in
    // the row; the label is held to its own hint instead.
    expected_size = widget->sizeHint();
    break;
  }
  EXPECT_EQ(widget->size(), expected_size);

  // Nothing of the panel reaches up into the views or out of the window.
  const QRect inside(0, 255, 660, 360 - 255);
  // The area covers rows 255 to 359. The view grid ends at row 249, so a widget inside the area
  // cannot touch it.
  EXPECT_TRUE(inside.contains(widget->geometry()))
      << widget->geometry().x() << "," << widget->geometry().y() << " " << widget->width() << "x"
      << widget->height();

  if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << "Tab reaches it, a click gives no focus";
    // Flat: only the picture, centred, on the window's colour, and the same
    // look while pressed or under the pointer.
    QImage expected(button->size(), QImage::Format_RGB32);
    expected.fill(*row.background);
    {
      // The inner block ends the painter before the image is read; a painter still active on it
      // would get in the way of the comparison.
      QPainter painter(&expected);
      // With the 30-pixel rule the widths agree, so only the height is centred: a picture 24
      // pixels high would start at row (30 - 24) / 2 = 3. A picture higher than 30 gets a negative
      // offset and loses rows at top and bottom.
      painter.drawImage(QPoint((expected.width() - picture.width()) / 2,
                               (expected.height() - picture.height()) / 2),
                        picture);
    }
    const QImage idle = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(idle, expected);
    // setDown changes only the look and emits no clicked signal, so the button's action does not
    // run in the application the rows share.
    button->setDown(true);
    QEvent enter(QEvent::Enter);
    // sendEvent delivers at once, so the grab that follows already sees the button with the
    // pointer over it.
    QCoreApplication::sendEvent(button, &enter);
    const QImage active = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The button is released and the pointer taken away again before the comparison, so the shared
    // window is back in its idle state even if that check fails.
    button->setDown(false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(active, idle);
  } else if (auto *label = qobject_cast<QLabel *>(widget)) {
    EXPECT_EQ(label->palette().color(QPalette::Window), *row.background);
    // The palette colour is painted only when this flag is set, so both are needed for the label
    // to show its background.
    EXPECT_TRUE(label->autoFillBackground());
    if (row.picture != nullptr) {
      // Compared with the alpha channel kept, unlike the buttons above: here it is the stored
      // pixmap that counts, not what is seen over the background.
      EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                picture.convertToFormat(QImage::Format_ARGB32));
    }
  } else {
    // An empty drawing surface shows nothing but its colour.
    const QImage image = widget->grab().toImage();
    // The fatal check leaves at the first wrong pixel; otherwise a wrongly coloured 20 x 20
    // surface would report 400 failures.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        ASSERT_EQ(pixel_at(image, x, y), *row.background) << x << "," << y;
  }
}

// The row's name becomes the last part of the test's name, so it must be unique in the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Widgets, ControlPanel, ::testing::ValuesIn(panel_rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MainWindow, FixedTitledDarkWithIcon) {
  AppHarness h;
  AppWindow &w = h.window();
  EXPECT_EQ(w.windowTitle(), "Orvanta");
  EXPECT_EQ(w.size(), QSize(660, 360));
  EXPECT_EQ(w.minimumSize(), QSize(660, 360)) << "resizing forbidden";
  EXPECT_EQ(w.maximumSize(), QSize(660, 360)) << "resizing forbidden";
  EXPECT_EQ(w.palette().color(QPalette::Window), window_colour);
  EXPECT_TRUE(w.autoFillBackground());
  const QIcon icon = w.windowIcon();
  ASSERT_FALSE(icon.isNull());
  // Every size of the icon file is offered to the desktop.
  const QList<QSize> sizes = icon.availableSizes();
  for (int side : {16, 32, 48, 256})
    EXPECT_TRUE(sizes.contains(QSize(side, side))) << side << " px icon";

  // An empty corner of the window shows its own colour.
  const QImage image = w.grab().toImage();
  EXPECT_EQ(pixel_at(image, 650, 355), window_colour);
  // With two cameras this point would be in the left margin of the second view, columns 330 to
  // 334, and so black.
  EXPECT_EQ(pixel_at(image, 330, 100), window_colour) << "no views yet";
}

TEST(MainWindow, CreditsLineInArialEight) {
  AppHarness h;
  auto *credits = h.window().findChild<QLabel *>("text_label3");
  ASSERT_NE(credits, nullptr);
  EXPECT_FALSE(credits->text().trimmed().isEmpty());
  EXPECT_FALSE(credits->text().contains('\n'));
  // family() returns the name that was asked for, not the font the system substituted, so this
  // holds on a machine without Arial too.
  EXPECT_EQ(credits->font().family(), "Arial");
  EXPECT_EQ(credits->font().pointSize(), 8);
  EXPECT_EQ(credits->palette().color(QPalette::WindowText), QColor("#e7feff"));
}

// Relies on panel_rows being in creation order: neighbours in the table must also follow each
// other in the window's child list, which is the order Qt paints them in.
TEST(MainWindow, ControlsDoNotOverlapExceptTheIndicatorOnItsBackdrop) {
  AppHarness h;
  std::vector<QWidget *> widgets;
  for (const PanelRow &row : panel_rows) {
    widgets.push_back(h.window().findChild<QWidget *>(row.name));
    ASSERT_NE(widgets.back(), nullptr) << row.name;
  }
  // Children are stacked in creation order.
  const QObjectList children = h.window().children();
  // Comparing each widget with the one before it is enough, as the order of the whole table
  // follows from its neighbours. Starting at 1 keeps i - 1 in range.
  for (std::size_t i = 1; i < widgets.size(); ++i)
    EXPECT_LT(children.indexOf(widgets[i - 1]), children.indexOf(widgets[i]))
        << panel_rows[i - 1].name << " before " << panel_rows[i].name;

  // Visits each pair once, 36 pairs for the nine widgets. The inner index is the larger one, so
  // the backdrop, which comes earlier in the table, is always a and the indicator b.
  for (std::size_t a = 0; a < widgets.size(); ++a) {
    for (std::size_t b = a + 1; b < widgets.size(); ++b) {
      const bool indicator_pair = std::string(panel_rows[a].name) == "image_label" &&
                                  std::string(panel_rows[b].name) == "recording_canvas";
      // An equality, not just a ban on overlaps: the indicator and its backdrop must really
      // intersect, and no other pair may.
      EXPECT_EQ(widgets[a]->geometry().intersects(widgets[b]->geometry()), indicator_pair)
          << panel_rows[a].name << " / " << panel_rows[b].name;
    }
  }
  // The indicator lies on top of its backdrop and shows only its colour.
  auto *indicator = h.window().findChild<IndicatorSurface *>("recording_canvas");
  // childAt returns the topmost child at a point, here the middle of the indicator, so the
  // backdrop being on top would be noticed.
  EXPECT_EQ(h.window().childAt(320, 315), indicator);
  EXPECT_EQ(indicator->item_count(), 0u);
  const QImage image = h.window().grab().toImage();
  // The first pixel, the middle and the last pixel of the indicator: 310 + 20 - 1 = 329 and 305 +
  // 20 - 1 = 324.
  for (QPoint p : {QPoint(310, 305), QPoint(320, 315), QPoint(329, 324)})
    EXPECT_EQ(pixel_at(image, p.x(), p.y()), QColor("#383e49")) << p.x() << "," << p.y();
}

TEST(MainWindow, MotionButtonStartsOfferingToSwitchOn) {
  AppHarness h;
  auto *button = h.window().findChild<ImageButton *>("btn_motion_detection");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
            asset_image(h, "onmotion.png").convertToFormat(QImage::Format_ARGB32));
}

// While detection is on, the motion button is lit: most of it is the active
// colour, where the button that offers to switch it on is the dark chip of
// the others.
TEST(MainWindow, MotionButtonIsLitWhileDetectionIsOn) {
  AppHarness h;
  auto *button = h.window().findChild<ImageButton *>("btn_motion_detection");
  ASSERT_NE(button, nullptr);
  // Share of the button's pixels that have exactly the active colour. The button is grabbed anew
  // at every call, so the same lambda serves before and after each click.
  const auto active_share = [button] {
    const QImage shown = button->grab().toImage();
    int active = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        active += shown.pixelColor(x, y) == QColor("#34d399");
    // The cast comes before the division; in whole numbers 600 of 900 pixels would give 0 instead
    // of 0.67.
    return static_cast<double>(active) / (shown.width() * shown.height());
  };
  EXPECT_LT(active_share(), 0.1) << "detection off";
  h.click("btn_motion_detection");
  EXPECT_GT(active_share(), 0.6) << "detection on";
  h.click("btn_motion_detection");
  EXPECT_LT(active_share(), 0.1) << "detection off again";
}

// --- The view grid --------------------------------------------------------

struct GridRow {
  const char *name;
  int cameras;
  QSize frame_size; // of canvas_frame; empty: takes no room
};

void PrintTo(const GridRow &row, std::ostream *os) { *os << row.name; }

// Each view is 320 x 240 with five pixels on every side, so a camera takes 330 x 250, and two of
// them fill the window's width of 660.
const GridRow grid_rows[] = {
    {"no_camera", 0, {}},
    {"one_camera", 1, {330, 250}},
    {"two_cameras", 2, {660, 250}},
};

// Every row builds its own application, unlike ControlPanel, because adding cameras changes the
// window for good.
class ViewGrid : public ::testing::TestWithParam<GridRow> {};

TEST_P(ViewGrid, ViewsSitInFivePixelMarginsOnBlack) {
  const GridRow &row = GetParam();
  AppHarness h;
  for (int device = 0; device < row.cameras; ++device) {
    // White, so that the view stands out from both the black margins and the dark window when
    // single pixels are checked.
    h.offer_camera(device, {640, 480})->push(solid_frame({640, 480}, {255, 255, 255}));
    h.click("btn_add_camera");
  }
  // Fatal, because the loop below asks the application for a view for each camera of the row.
  ASSERT_EQ(h.app().camera_count(), static_cast<std::size_t>(row.cameras));
  h.tick();
  // Lets events still in the queue, such as layout requests, take effect before positions are read
  // and the window is grabbed.
  QCoreApplication::processEvents();

  auto *canvas = h.window().findChild<QWidget *>("canvas_frame");
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->pos(), QPoint(0, 0));
  const QImage image = h.window().grab().toImage();
  // A default QSize is -1 x -1 and counts as empty, which is how the row without cameras comes in
  // here. Either a hidden canvas or a visible one without area is accepted.
  if (row.frame_size.isEmpty()) {
    EXPECT_FALSE(canvas->isVisible() && !canvas->size().isEmpty()) << "takes no room";
    EXPECT_EQ(pixel_at(image, 2, 2), window_colour);
    return;
  }
  EXPECT_TRUE(canvas->isVisible());
  EXPECT_EQ(canvas->size(), row.frame_size);
  EXPECT_EQ(canvas->palette().color(QPalette::Window), QColor(Qt::black));

  for (int i = 0; i < row.cameras; ++i) {
    const ViewSurface &view = h.app().view(i);
    EXPECT_EQ(view.objectName(), QString("view%1").arg(i));
    EXPECT_EQ(view.parentWidget(), canvas);
    // The second view starts at 5 + 330 = 335 and ends at column 654, leaving the five black
    // columns up to the window's edge.
    EXPECT_EQ(view.geometry(), QRect(5 + 330 * i, 5, 320, 240)) << "view " << i;
    // The margins are black, the view itself shows its (white) frame.
    const int left = 330 * i;
    // One point each in the top, bottom and right margin. For the second view these are (332, 2),
    // (332, 247) and (657, 120); the view itself covers columns 335 to 654 and rows 5 to 244.
    for (QPoint p : {QPoint(left + 2, 2), QPoint(left + 2, 247), QPoint(left + 327, 120)})
      EXPECT_EQ(pixel_at(image, p.x(), p.y()), QColor(Qt::black)) << p.x() << "," << p.y();
    EXPECT_EQ(pixel_at(image, left + 5, 5), QColor(Qt::white));
    // With the check before it, this covers the first and last pixel of the view, so a picture
    // that is shifted or too small fails: 5 + 320 - 1 = 324 and 5 + 240 - 1 = 244.
    EXPECT_EQ(pixel_at(image, left + 324, 244), QColor(Qt::white));
  }
  // The panel below stays where it was.
  EXPECT_EQ(h.button("btn_record")->pos(), QPoint(145, 260));
  EXPECT_EQ(h.window().size(), QSize(660, 360));
}

INSTANTIATE_TEST_SUITE_P(Cameras, ViewGrid, ::testing::ValuesIn(grid_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Adding cameras ---------------------------------------------------------

// Records which device numbers the program tries to open.
struct OpenLog {
  std::vector<int> devices;
  // Wraps the factory already in place. The tests call it before make_app, so the application
  // opens devices through the wrapper from the start. The wrapper keeps a pointer to this log,
  // which must stay where it is while cameras can be opened.
  void attach(AppHarness &h) {
    // A copy taken before the member is replaced; calling the member from inside the wrapper would
    // call the wrapper again without end.
    CaptureFactory inner = h.platform().open_capture;
    h.platform().open_capture = [this, inner](const CaptureRequest &request) {
      // Noted before the attempt, so devices that fail to open are in the list as well.
      devices.push_back(request.device);
      return inner(request);
    };
  }
};

struct MissingDeviceRow {
  const char *name;
  bool offer_device_1; // device 0 missing but device 1 present
  bool offer_closed_0; // device 0 exists but does not open
};

void PrintTo(const MissingDeviceRow &row, std::ostream *os) { *os << row.name; }

const MissingDeviceRow missing_rows[] = {
    {"no_device", false, false},
    {"device_0_does_not_open", false, true},
    {"only_device_1", true, false},
};

class AddCameraFailure : public ::testing::TestWithParam<MissingDeviceRow> {};

TEST_P(AddCameraFailure, ReportsAndRetriesTheSameDevice) {
  const MissingDeviceRow &row = GetParam();
  AppHarness h(false);
  OpenLog log;
  log.attach(h);
  h.make_app();
  if (row.offer_device_1)
    h.offer_camera(1, {640, 480});
  if (row.offer_closed_0)
    h.offer_camera(0, {640, 480}, false);

  // Each press must give exactly one line of its own; take_lines hands over what has gathered
  // since the last call.
  for (int press = 0; press < 3; ++press) {
    h.click("btn_add_camera");
    EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Could not open camera"});
  }
  // A failed press must not move on to the next number: even with device 1 on offer, device 0 is
  // tried all three times.
  EXPECT_EQ(log.devices, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(h.app().camera_count(), 0u);
  EXPECT_EQ(h.window().findChildren<ViewSurface *>().size(), 0);
  EXPECT_FALSE(h.window().findChild<QWidget *>("canvas_frame")->isVisible());

  // Once the device shows up, the next press takes it as the first camera.
  h.offer_camera(0, {640, 480});
  h.click("btn_add_camera");
  EXPECT_TRUE(h.take_lines().empty());
  EXPECT_EQ(h.app().camera_count(), 1u);
  EXPECT_EQ(log.devices.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, AddCameraFailure, ::testing::ValuesIn(missing_rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AddCamera, ThirdPressIsRefusedAndBothViewsKeepRunning) {
  AppHarness h(false);
  OpenLog log;
  log.attach(h);
  h.make_app();
  ScriptedCapture *first = h.add_camera({640, 480});
  ScriptedCapture *second = h.add_camera({640, 480});
  EXPECT_EQ(log.devices, (std::vector<int>{0, 1}));
  EXPECT_TRUE(h.take_lines().empty());

  // The third device is really there, so the refusal can only come from the limit and not from a
  // failed open.
  h.offer_camera(2, {640, 480});
  h.click("btn_add_camera");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Maximum number of cameras reached"});
  EXPECT_EQ(log.devices.size(), 2u) << "no device is opened for a third camera";
  EXPECT_EQ(h.app().camera_count(), 2u);
  EXPECT_EQ(h.window().findChildren<ViewSurface *>().size(), 2);

  // Different seeds, so views that show each other's camera fail the comparison.
  const cv::Mat a = noise_frame({640, 480}, 1), b = noise_frame({640, 480}, 2);
  first->push(a);
  second->push(b);
  h.tick();
  EXPECT_EQ(shown(h.app().view(0)), expected_view(a));
  EXPECT_EQ(shown(h.app().view(1)), expected_view(b));
}

// --- The frame tick -------------------------------------------------------

struct DisplayRow {
  const char *name;
  cv::Size capture;
};

void PrintTo(const DisplayRow &row, std::ostream *os) { *os << row.name; }

// The view is 320 x 240: one size needs no scaling, one is doubled, one halved, and 1280 x 720
// shrinks by 4 across and by 3 down.
const DisplayRow display_rows[] = {
    {"vga", {640, 480}},
    {"hd_squeezed", {1280, 720}},
    {"view_size", {320, 240}},
    {"small_enlarged", {160, 120}},
};

class DisplayStage : public ::testing::TestWithParam<DisplayRow> {};

TEST_P(DisplayStage, ShowsTheFrameScaledToTheViewInRgb) {
  const cv::Size size = GetParam().capture;
  AppHarness h;
  ScriptedCapture *camera = h.offer_camera(0, size);
  h.click("btn_add_camera");
  const cv::Mat frame = noise_frame(size, 7);
  camera->push(frame);
  h.tick();

  const ViewSurface &view = h.app().view(0);
  // Checks the stored image's size first, so that a scaling mistake is reported as a size and not
  // as two differing pictures.
  ASSERT_EQ(view.image().size(), QSize(320, 240));
  EXPECT_EQ(shown(view), expected_view(frame));
  // Drawn from the view's top-left corner, covering it.
  const QImage drawn =
      const_cast<ViewSurface &>(view).grab().toImage().convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(drawn, expected_view(frame));
}

INSTANTIATE_TEST_SUITE_P(CaptureSizes, DisplayStage, ::testing::ValuesIn(display_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain test that shares only the name of the fixture above; the parameterised ones are
// registered as CaptureSizes/DisplayStage, so the two do not clash.
TEST(DisplayStage, WideFrameIsSqueezedNotCropped) {
  AppHarness h;
  ScriptedCapture *camera = h.offer_camera(0, {1280, 720});
  h.click("btn_add_camera");
  // Left half red, right half blue (BGR), a green band along the bottom.
  cv::Mat frame = frame_with_box({1280, 720}, {0, 0, 255}, {640, 0, 640, 720}, {255, 0, 0});
  // Row 620 of 720 lands at about row 207 of 240, so the point checked at row 235 is inside the
  // band.
  cv::rectangle(frame, cv::Rect(0, 620, 1280, 100), {0, 255, 0}, cv::FILLED);
  camera->push(frame);
  h.tick();
  const QImage view = shown(h.app().view(0));
  // A picture padded to keep its shape would be 320 x 180 with 30 empty rows above it, and this
  // point would not be red.
  EXPECT_EQ(pixel_at(view, 10, 10), QColor(255, 0, 0));
  // The colour edge at column 640 lands at 640 / 4 = 160, between this point and the next one at
  // 170.
  EXPECT_EQ(pixel_at(view, 150, 100), QColor(255, 0, 0));
  EXPECT_EQ(pixel_at(view, 170, 100), QColor(0, 0, 255));
  EXPECT_EQ(pixel_at(view, 310, 10), QColor(0, 0, 255));
  EXPECT_EQ(pixel_at(view, 100, 235), QColor(0, 255, 0)) << "bottom band kept";
}

TEST(FrameTick, CamerasInOrderAndTimerArmedOnlyAfterTheLast) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera({640, 480});
  ScriptedCapture *second = h.add_camera({640, 480});
  first->push(solid_frame({640, 480}, {0, 0, 255}));
  second->push(std::nullopt); // a silent camera still comes after the first

  struct Read {
    int camera;
    int armed;
  };
  std::vector<Read> reads;
  // Runs during the read itself, so the count it stores tells whether the timer had been armed by
  // then.
  first->on_read = [&] { reads.push_back({0, h.ticks_armed()}); };
  second->on_read = [&] { reads.push_back({1, h.ticks_armed()}); };

  for (int tick = 0; tick < 3; ++tick) {
    const int armed_before = h.ticks_armed();
    h.tick();
    // Two reads per tick, so 2, 4 and then 6 in all. It is fatal because the code below subtracts
    // 2 from an unsigned size.
    ASSERT_EQ(reads.size(), static_cast<std::size_t>(2 * (tick + 1)));
    for (std::size_t r = reads.size() - 2; r < reads.size(); ++r)
      EXPECT_EQ(reads[r].armed, armed_before) << "tick " << tick << ": armed before a read";
    EXPECT_EQ(reads[reads.size() - 2].camera, 0);
    EXPECT_EQ(reads[reads.size() - 1].camera, 1);
    EXPECT_EQ(h.ticks_armed(), armed_before + 1) << "armed once per tick";
    EXPECT_EQ(h.last_delay_ms(), 10);
  }
}

// Each tick takes one entry from each queue: a1 and b1, nothing and b2, nothing and nothing, then
// a1 and b3. Every frame of the second camera differs, so a stale picture cannot pass for a new
// one.
TEST(FrameTick, CameraWithoutFrameIsSkippedAndKeepsItsPicture) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera({640, 480});
  ScriptedCapture *second = h.add_camera({320, 240});

  const cv::Mat a1 = noise_frame({640, 480}, 11);
  const cv::Mat b1 = noise_frame({320, 240}, 21), b2 = noise_frame({320, 240}, 22),
                b3 = noise_frame({320, 240}, 23);
  first->push(a1);
  first->push(std::nullopt);
  first->push(std::nullopt);
  second->push(b1);
  second->push(b2);
  second->push(std::nullopt);
  second->push(b3);

  h.tick();
  EXPECT_EQ(shown(h.app().view(0)), expected_view(a1));
  EXPECT_EQ(shown(h.app().view(1)), expected_view(b1));
  h.tick(); // the first camera is silent: the second is still shown
  EXPECT_EQ(shown(h.app().view(0)), expected_view(a1));
  EXPECT_EQ(shown(h.app().view(1)), expected_view(b2));
  h.tick(); // both silent
  EXPECT_EQ(shown(h.app().view(0)), expected_view(a1));
  EXPECT_EQ(shown(h.app().view(1)), expected_view(b2));
  const int armed = h.ticks_armed();
  first->push(a1);
  h.tick();
  EXPECT_EQ(shown(h.app().view(1)), expected_view(b3));
  EXPECT_EQ(h.ticks_armed(), armed + 1);
  EXPECT_TRUE(h.take_lines().empty()) << "a missing frame is not an error";
}

struct BadFrameRow {
  const char *name;
  int type;
};

void PrintTo(const BadFrameRow &row, std::ostream *os) { *os << row.name; }

// Each type differs from the usual CV_8UC3 in depth, in channel count or in both.
const BadFrameRow bad_frame_rows[] = {
    {"grey_8bit", CV_8UC1},
    {"colour_16bit", CV_16UC3},
    {"four_channels", CV_8UC4},
    {"float", CV_32FC3},
};

class FailingStage : public ::testing::TestWithParam<BadFrameRow> {};

TEST_P(FailingStage, ReportsOneLineAndTheTickGoesOn) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera({640, 480});
  ScriptedCapture *second = h.add_camera({640, 480});

  const cv::Mat a1 = noise_frame({640, 480}, 31), a2 = noise_frame({640, 480}, 32);
  const cv::Mat b1 = noise_frame({640, 480}, 41), b2 = noise_frame({640, 480}, 42);
  first->push(a1);
  // This constructor takes rows before columns, the reverse of cv::Size, so the frame has the
  // usual size and only its type is wrong.
  first->push(cv::Mat(480, 640, GetParam().type, cv::Scalar::all(100)));
  first->push(a2);
  second->push(b1);
  second->push(b2);
  // A good tick comes first, so there is a picture to keep when the bad frame arrives.
  h.tick();
  ASSERT_TRUE(h.take_lines().empty());

  const int armed = h.ticks_armed();
  h.tick();
  const std::vector<std::string> lines = h.take_lines();
  ASSERT_EQ(lines.size(), 1u);
  // A search that may only match at position 0, so it tests whether the line starts with the
  // prefix.
  EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
  EXPECT_EQ(h.ticks_armed(), armed + 1) << "the tick re-arms after a failure";
  EXPECT_EQ(shown(h.app().view(0)), expected_view(a1)) << "last good picture kept";
  EXPECT_EQ(shown(h.app().view(1)), expected_view(b2)) << "the other camera is still shown";

  h.tick();
  EXPECT_TRUE(h.take_lines().empty());
  EXPECT_EQ(shown(h.app().view(0)), expected_view(a2)) << "the next good frame is shown";
}

INSTANTIATE_TEST_SUITE_P(FrameTypes, FailingStage, ::testing::ValuesIn(bad_frame_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// The program's own one-shot timer, not the harness's: the tick keeps
// itself alive, also through a frame that makes a stage fail.
TEST(FrameTick, OwnTimerKeepsTickingThroughAFailure) {
  AppHarness h(false);
  h.platform().arm_tick = nullptr;
  h.make_app();
  ScriptedCapture *camera = h.offer_camera(0, {640, 480});
  const cv::Mat good = noise_frame({640, 480}, 51);
  // Queued before the camera is added, so the failing frame is the first one read and everything
  // after it depends on the timer being armed again.
  camera->push(cv::Mat(480, 640, CV_8UC1, cv::Scalar(9)));
  camera->push(good);
  h.click("btn_add_camera");
  // Two frames are queued, so five reads need several ticks beyond the failure. qWaitFor runs the
  // event loop meanwhile, without which the timer could not fire.
  EXPECT_TRUE(QTest::qWaitFor([camera] { return camera->reads() >= 5; }, 5000));
  EXPECT_EQ(shown(h.app().view(0)), expected_view(good));
  const std::vector<std::string> lines = h.take_lines();
  // Exactly one line, so the reads after the bad frame reported nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
}

// --- Closing ----------------------------------------------------------------

TEST(Closing, ReleasesEveryCameraAndEndsTheWindow) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera({640, 480});
  ScriptedCapture *second = h.add_camera({1280, 720});
  h.tick();
  // Nothing has been released while running, so the counts of 1 below are due to closing alone.
  ASSERT_EQ(first->releases(), 0);

  // The window's own close request, as the window manager sends it.
  h.window().close();
  EXPECT_EQ(first->releases(), 1);
  EXPECT_EQ(second->releases(), 1);
  // A state the window reports about itself; the object still exists and can be asked.
  EXPECT_TRUE(h.window().is_destroyed());
  EXPECT_FALSE(h.window().isVisible());

  // A tick that was already queued reads nothing more.
  const int reads = first->reads();
  h.tick();
  EXPECT_EQ(first->reads(), reads);
}

// A file still being finished when the window is asked to close: the window
// goes at once, the program waits for the file, and asking again (Ctrl+C
// twice) cuts nothing short.
TEST(Closing, WithAFileStillFinishingHidesTheWindowAndWaitsForIt) {
  AppHarness h(false);
  FinishGate gate;
  // Set before make_app, like the other platform hooks in these tests, so that the recording's
  // writer comes from the gate.
  h.platform().make_writer = gate.writer_factory();
  h.make_app();
  const cv::Size size{320, 240};
  ScriptedCapture *camera = h.add_camera(size);
  camera->push(solid_frame(size, {0, 0, 200}));
  h.click("btn_record");
  // 20 ticks of 0.05 make one second of recording and 20 reads, the number checked again after
  // closing.
  for (int i = 0; i < 20; ++i)
    h.tick(0.05);

  h.window().close();
  EXPECT_FALSE(h.window().isVisible());
  EXPECT_FALSE(h.window().is_destroyed());
  EXPECT_TRUE(h.app().is_closing());
  // The camera is let go at once; only the file holds the program up.
  EXPECT_EQ(camera->releases(), 1);
  // Waits until the writer is held at the gate, so the checks that follow run while the file is
  // certainly unfinished.
  ASSERT_TRUE(gate.wait_for_waiting(1));
  h.tick();
  EXPECT_FALSE(h.window().is_destroyed());
  EXPECT_EQ(camera->reads(), 20);

  h.window().request_close();
  h.window().request_close();
  // One line in all for the close and the two further requests, so asking again is not announced
  // again.
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Finishing video files, closing when done"});
  EXPECT_FALSE(h.window().is_destroyed());

  gate.open();
  // The condition ticks the application itself on every poll, because the harness replaces its
  // timer; the window ends only once the finished file has been noticed.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        h.tick();
        return h.window().is_destroyed();
      },
      10000));
  EXPECT_FALSE(h.window().isVisible());
  EXPECT_FALSE(gate.opened_by_itself());
  // Read only after the window has ended, when the file must be complete: 21 frames, one more than
  // the 20 reads.
  EXPECT_EQ(probe_video((h.workdir().records() / "record1.mp4").string()).frames, 21);
  EXPECT_TRUE(h.take_lines().empty());
}

TEST(Closing, WithoutCamerasOnlyEndsTheWindow) {
  AppHarness h;
  h.window().close();
  EXPECT_TRUE(h.window().is_destroyed());
  EXPECT_FALSE(h.window().isVisible());
  EXPECT_TRUE(h.take_lines().empty());
  // With nothing recorded, not even the folder for recordings may be left behind.
  EXPECT_FALSE(std::filesystem::exists(h.workdir().records()));
}

} // namespace
