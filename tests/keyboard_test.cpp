// SPDX-License-Identifier: GPL-3.0-or-later
// The window from the keyboard and through assistive technology: every key
// does what its button does, a held key acts once, Tab reaches the buttons in
// order with a ring only a keyboard user sees, and every control and the
// recording state have names a screen reader can speak.

#include "support/AppHarness.h"
#include "ui/ImageButton.h"
#include "ui/IndicatorSurface.h"
#include "ui/ViewSurface.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QTest>

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Everything a user could tell apart after an action.
struct Seen {
  bool recording = false;
  bool motion = false;
  std::size_t cameras = 0;
  std::size_t dots = 0;
  QImage motion_picture; // what the motion button shows
  std::vector<std::string> lines;
  std::vector<QString> opened;
  bool window_gone = false;

  bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &s, std::ostream *os) {
  *os << "{recording " << s.recording << ", motion " << s.motion << ", cameras " << s.cameras
      << ", dots " << s.dots << ", lines " << s.lines.size() << ", opened " << s.opened.size()
      << ", gone " << s.window_gone << "}";
}

Seen seen(AppHarness &h) {
  const auto *button = h.window().findChild<ImageButton *>("btn_motion_detection");
  const auto *dot = h.window().findChild<IndicatorSurface *>("recording_canvas");
  // Each harness has a working folder of its own: the folders opened are
  // compared within it.
  std::vector<QString> opened;
  for (const QString &folder : h.opened_folders())
    opened.push_back(QString::fromStdString(std::filesystem::path(folder.toStdString())
                                                .lexically_relative(h.workdir().path())
                                                .string()));
  return {h.app().is_recording(),
          h.app().is_motion_detection_active(),
          h.app().camera_count(),
          dot->item_count(),
          button->pixmap().toImage(),
          h.take_lines(),
          opened,
          h.window().is_destroyed()};
}

void activate(AppHarness &h) {
  h.window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window()));
}

struct KeyRow {
  const char *name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char *button; // the button with the same action; nullptr: close request
  bool record_first;  // a recording runs before the key (for stop, open records)
  bool changes;       // false: the action has nothing to do here
};

void PrintTo(const KeyRow &row, std::ostream *os) { *os << row.name; }

const KeyRow key_rows[] = {
    {"R_records", Qt::Key_R, Qt::NoModifier, "btn_record", false, true},
    {"S_stops", Qt::Key_S, Qt::NoModifier, "btn_stop", true, true},
    {"S_without_recording", Qt::Key_S, Qt::NoModifier, "btn_stop", false, false},
    {"M_switches_motion", Qt::Key_M, Qt::NoModifier, "btn_motion_detection", false, true},
    {"C_adds_camera", Qt::Key_C, Qt::NoModifier, "btn_add_camera", false, true},
    {"O_opens_records", Qt::Key_O, Qt::NoModifier, "btn_open_folder", true, true},
    {"O_without_records", Qt::Key_O, Qt::NoModifier, "btn_open_folder", false, true},
    {"CtrlQ_closes", Qt::Key_Q, Qt::ControlModifier, nullptr, false, true},
};

// The same set-up for a key and for the click it stands for: one camera
// offered, so add-camera and recording have something to work on.
void prepare(AppHarness &h, bool record_first) {
  h.offer_camera(0, {160, 120})->push(solid_frame({160, 120}, {0, 0, 255}));
  h.offer_camera(1, {160, 120});
  h.click("btn_add_camera");
  if (record_first)
    h.click("btn_record");
  h.tick();
  h.take_lines();
}

class Keys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(Keys, DoWhatTheirButtonDoes) {
  const KeyRow &row = GetParam();
  AppHarness by_key;
  prepare(by_key, row.record_first);
  activate(by_key);
  const Seen before = seen(by_key);
  QTest::keyClick(&by_key.window(), row.key, row.modifiers);
  const Seen after_key = seen(by_key);

  AppHarness by_click;
  prepare(by_click, row.record_first);
  if (row.button != nullptr)
    by_click.click(row.button);
  else
    by_click.window().request_close();
  const Seen after_click = seen(by_click);

  EXPECT_EQ(after_key, after_click);
  // The action did something a user notices (the refusals print a line).
  if (row.changes)
    EXPECT_NE(after_key, before);
  else
    EXPECT_EQ(after_key, before);
}

INSTANTIATE_TEST_SUITE_P(Window, Keys, ::testing::ValuesIn(key_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// A held key sends repeated presses; only the first acts.
TEST(Keys, HeldKeyActsOnce) {
  AppHarness h;
  activate(h);
  QWidget *window = &h.window();
  QTest::simulateEvent(window, true, Qt::Key_M, Qt::NoModifier, "m", false);
  for (int i = 0; i < 4; ++i)
    QTest::simulateEvent(window, true, Qt::Key_M, Qt::NoModifier, "m", true);
  QTest::simulateEvent(window, false, Qt::Key_M, Qt::NoModifier, "m", false);
  EXPECT_TRUE(h.app().is_motion_detection_active());

  QTest::simulateEvent(window, true, Qt::Key_R, Qt::NoModifier, "r", false);
  QTest::simulateEvent(window, true, Qt::Key_R, Qt::NoModifier, "r", true);
  QTest::simulateEvent(window, true, Qt::Key_S, Qt::NoModifier, "s", false);
  QTest::simulateEvent(window, true, Qt::Key_R, Qt::NoModifier, "r", true);
  // The repeated R after S must not start a new recording.
  EXPECT_FALSE(h.app().is_recording());
}

// ---- Tab, Space and the focus ring ----------------------------------------

// The buttons in the order Tab visits them.
const char *const tab_order[] = {"btn_record", "btn_stop", "btn_open_folder",
                                 "btn_motion_detection", "btn_add_camera"};

ImageButton *image_button(AppHarness &h, const char *name) {
  return h.window().findChild<ImageButton *>(name);
}

// A key to whatever has the keyboard, as the platform delivers it.
void press(AppHarness &h, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget *target = QApplication::focusWidget();
  QTest::keyClick(target != nullptr ? target : &h.window(), key, modifiers);
}

void tab_to(AppHarness &h, const char *button) {
  const auto *position =
      std::find_if(std::begin(tab_order), std::end(tab_order),
                   [button](const char *name) { return std::strcmp(name, button) == 0; });
  ASSERT_NE(position, std::end(tab_order)) << button;
  for (auto i = std::begin(tab_order); i <= position; ++i)
    press(h, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), image_button(h, button));
}

// What a mouse user has always seen of a button: its picture centred on the
// window's colour, nothing else.
QImage plain_look(const ImageButton &button) {
  QImage image(button.size(), QImage::Format_RGB32);
  image.fill(QColor("#262930"));
  QPainter painter(&image);
  painter.drawPixmap((button.width() - button.pixmap().width()) / 2,
                     (button.height() - button.pixmap().height()) / 2, button.pixmap());
  return image;
}

QImage look(ImageButton &button) {
  return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The names of the buttons that look other than plain.
std::vector<std::string> buttons_with_a_ring(AppHarness &h) {
  std::vector<std::string> ringed;
  for (const char *name : tab_order) {
    ImageButton *button = image_button(h, name);
    if (look(*button) != plain_look(*button))
      ringed.emplace_back(name);
  }
  return ringed;
}

struct TabRow {
  const char *name;
  Qt::Key key;
  int presses;
  const char *lands_on;
};

void PrintTo(const TabRow &row, std::ostream *os) { *os << row.name; }

const TabRow tab_rows[] = {
    {"Tab1_REC", Qt::Key_Tab, 1, "btn_record"},
    {"Tab2_STOP", Qt::Key_Tab, 2, "btn_stop"},
    {"Tab3_open_records", Qt::Key_Tab, 3, "btn_open_folder"},
    {"Tab4_motion", Qt::Key_Tab, 4, "btn_motion_detection"},
    {"Tab5_add_camera", Qt::Key_Tab, 5, "btn_add_camera"},
    {"Tab6_round_to_REC", Qt::Key_Tab, 6, "btn_record"},
    {"Backtab1_add_camera", Qt::Key_Backtab, 1, "btn_add_camera"},
    {"Backtab5_REC", Qt::Key_Backtab, 5, "btn_record"},
};

class TabOrder : public ::testing::TestWithParam<TabRow> {};

// Tab lands on the row's button, and only that one shows a ring: a light
// outline at its very edge around the unchanged picture.
TEST_P(TabOrder, LandsOnTheButtonWithARing) {
  const TabRow &row = GetParam();
  AppHarness h;
  activate(h);
  const Qt::KeyboardModifiers modifiers =
      row.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
  for (int i = 0; i < row.presses; ++i)
    press(h, row.key, modifiers);

  ImageButton *button = image_button(h, row.lands_on);
  EXPECT_EQ(QApplication::focusWidget(), button);
  EXPECT_EQ(buttons_with_a_ring(h), std::vector<std::string>{row.lands_on});
  const QImage ringed = look(*button);
  const QImage plain = plain_look(*button);
  const QColor ring("#e7feff");
  const int middle_y = button->height() / 2;
  for (int x : {0, 1, button->width() - 2, button->width() - 1})
    EXPECT_EQ(ringed.pixelColor(x, middle_y), ring) << "x " << x;
  const QPoint centre(button->width() / 2, middle_y);
  EXPECT_EQ(ringed.pixelColor(centre), plain.pixelColor(centre));
}

INSTANTIATE_TEST_SUITE_P(Window, TabOrder, ::testing::ValuesIn(tab_rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TabOrder, WindowOpensWithNoFocusAndNoRing) {
  AppHarness h;
  activate(h);
  EXPECT_EQ(qobject_cast<ImageButton *>(QApplication::focusWidget()), nullptr);
  EXPECT_EQ(buttons_with_a_ring(h), std::vector<std::string>{});
  // Space reaches no button: nothing happens.
  const Seen before = seen(h);
  press(h, Qt::Key_Space);
  EXPECT_EQ(seen(h), before);
}

struct ClickRow {
  const char *name;
  const char *target; // an object of the window; nullptr: its bare background
};

void PrintTo(const ClickRow &row, std::ostream *os) { *os << row.name; }

const ClickRow click_rows[] = {
    {"on_the_focused_button", "btn_record"}, {"on_another_button", "btn_stop"},
    {"on_the_logo", "image_labelg"},         {"on_the_indicator", "recording_canvas"},
    {"on_the_background", nullptr},
};

class RingAfterClick : public ::testing::TestWithParam<ClickRow> {};

// A mouse click anywhere ends the keyboard focus, ring and all, so Space
// presses nothing the user can't see.
TEST_P(RingAfterClick, IsGoneAndSpacePressesNothing) {
  const ClickRow &row = GetParam();
  AppHarness h;
  activate(h);
  tab_to(h, "btn_record");
  ASSERT_EQ(buttons_with_a_ring(h), std::vector<std::string>{"btn_record"});

  if (row.target != nullptr) {
    auto *target = h.window().findChild<QWidget *>(row.target);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
  } else {
    QTest::mouseClick(&h.window(), Qt::LeftButton, {}, QPoint(640, 20));
  }
  EXPECT_EQ(buttons_with_a_ring(h), std::vector<std::string>{});
  EXPECT_EQ(qobject_cast<ImageButton *>(QApplication::focusWidget()), nullptr);
  const Seen before = seen(h);
  press(h, Qt::Key_Space);
  EXPECT_EQ(seen(h), before);
  // The next Tab starts again at the first button.
  press(h, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), image_button(h, "btn_record"));
}

INSTANTIATE_TEST_SUITE_P(Window, RingAfterClick, ::testing::ValuesIn(click_rows),
                         [](const auto &info) { return std::string(info.param.name); });

struct PressRow {
  const char *name;
  Qt::Key key;
  const char *button;
  bool record_first;
};

void PrintTo(const PressRow &row, std::ostream *os) { *os << row.name; }

const PressRow press_rows[] = {
    {"Space_on_REC", Qt::Key_Space, "btn_record", false},
    {"Space_on_STOP", Qt::Key_Space, "btn_stop", true},
    {"Enter_on_open_records", Qt::Key_Return, "btn_open_folder", true},
    {"Space_on_motion", Qt::Key_Space, "btn_motion_detection", false},
    {"keypad_Enter_on_add_camera", Qt::Key_Enter, "btn_add_camera", false},
};

class FocusedButton : public ::testing::TestWithParam<PressRow> {};

TEST_P(FocusedButton, PressedByKeyDoesWhatItsClickDoes) {
  const PressRow &row = GetParam();
  AppHarness by_key;
  prepare(by_key, row.record_first);
  activate(by_key);
  tab_to(by_key, row.button);
  const Seen before = seen(by_key);
  press(by_key, row.key);
  const Seen after_key = seen(by_key);

  AppHarness by_click;
  prepare(by_click, row.record_first);
  by_click.click(row.button);

  EXPECT_EQ(after_key, seen(by_click));
  EXPECT_NE(after_key, before);
}

INSTANTIATE_TEST_SUITE_P(Window, FocusedButton, ::testing::ValuesIn(press_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// Space or Enter held on the focused button acts once: each press of open
// records before the first recording says one line.
TEST(FocusedButton, HeldSpaceOrEnterActsOnce) {
  AppHarness h;
  activate(h);
  tab_to(h, "btn_open_folder");
  QWidget *button = QApplication::focusWidget();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    QTest::simulateEvent(button, true, key, Qt::NoModifier, "", false);
    for (int i = 0; i < 3; ++i)
      QTest::simulateEvent(button, true, key, Qt::NoModifier, "", true);
    QTest::simulateEvent(button, false, key, Qt::NoModifier, "", false);
    EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Folder not found: records"}) << key;
  }
}

// ---- Names, roles and key bindings -----------------------------------------

struct NameRow {
  const char *object;
  QAccessible::Role role;
  const char *name;
  const char *description;
  const char *tooltip;
  const char *key; // the key binding of its press action
};

void PrintTo(const NameRow &row, std::ostream *os) { *os << row.object; }

const NameRow name_rows[] = {
    {"btn_record", QAccessible::Button, "Record", "Start recording every camera", "Record (R)",
     "R"},
    {"btn_stop", QAccessible::Button, "Stop", "Stop the recording", "Stop (S)", "S"},
    {"btn_motion_detection", QAccessible::Button, "Turn motion detection on",
     "Record by itself when something moves", "Turn motion detection on (M)", "M"},
    {"btn_add_camera", QAccessible::Button, "Add camera", "Open the next camera", "Add camera (C)",
     "C"},
    {"btn_open_folder", QAccessible::Button, "Open records",
     "Show the folder of recordings in the file manager", "Open records (O)", "O"},
    {"recording_canvas", QAccessible::StatusBar, "Not recording", "", "", ""},
};

class AccessibleNames : public ::testing::TestWithParam<NameRow> {};

// As assistive technology reads them: through the accessible interface.
TEST_P(AccessibleNames, RoleNameDescriptionKeyAndTooltip) {
  const NameRow &row = GetParam();
  AppHarness h;
  auto *widget = h.window().findChild<QWidget *>(row.object);
  ASSERT_NE(widget, nullptr);
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), row.role);
  EXPECT_EQ(iface->text(QAccessible::Name), row.name);
  EXPECT_EQ(iface->text(QAccessible::Description), row.description);
  EXPECT_EQ(widget->toolTip(), row.tooltip);
  QAccessibleActionInterface *actions = iface->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()).join(";"),
            row.key);
}

INSTANTIATE_TEST_SUITE_P(Controls, AccessibleNames, ::testing::ValuesIn(name_rows));

// The press action a screen reader offers runs the button's action once.
TEST(AccessibleNames, PressActionDoesWhatAClickDoes) {
  AppHarness h;
  QAccessibleInterface *iface =
      QAccessible::queryAccessibleInterface(image_button(h, "btn_open_folder"));
  iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Folder not found: records"});
}

// The window's children as a screen reader walks them: the indicator's
// backdrop is left out, the logo keeps its name, and the walk is consistent.
TEST(AccessibleNames, BackdropIsLeftOutAndTheLogoNamed) {
  AppHarness h;
  QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&h.window());
  ASSERT_NE(window, nullptr);
  const auto *backdrop = h.window().findChild<QWidget *>("image_label");
  std::vector<QString> names;
  for (int i = 0; i < window->childCount(); ++i) {
    QAccessibleInterface *child = window->child(i);
    ASSERT_NE(child, nullptr) << i;
    EXPECT_NE(child->object(), backdrop);
    EXPECT_EQ(window->indexOfChild(child), i);
    names.push_back(child->text(QAccessible::Name));
  }
  EXPECT_EQ(
      window->indexOfChild(QAccessible::queryAccessibleInterface(const_cast<QWidget *>(backdrop))),
      -1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Orvanta"), 1);
  // Everything else of the panel is there: the container, five buttons, the
  // logo, the indicator and the credits line.
  EXPECT_EQ(names.size(), 9U);
}

TEST(AccessibleNames, FollowTheRecordingAndMotionStateAndNameTheViews) {
  AppHarness h;
  h.add_camera({160, 120});
  h.add_camera({160, 120});
  EXPECT_EQ(h.app().view(0).accessibleName(), "Camera 1");
  EXPECT_EQ(h.app().view(1).accessibleName(), "Camera 2");

  auto *dot = h.window().findChild<QWidget *>("recording_canvas");
  QAccessibleInterface *status = QAccessible::queryAccessibleInterface(dot);
  const auto *motion = h.window().findChild<QWidget *>("btn_motion_detection");
  h.click("btn_record");
  EXPECT_EQ(status->text(QAccessible::Name), "Recording");
  h.click("btn_stop");
  EXPECT_EQ(status->text(QAccessible::Name), "Not recording");

  h.click("btn_motion_detection");
  EXPECT_EQ(motion->accessibleName(), "Turn motion detection off");
  EXPECT_EQ(motion->toolTip(), "Turn motion detection off (M)");
  h.click("btn_motion_detection");
  EXPECT_EQ(motion->accessibleName(), "Turn motion detection on");
}

} // namespace
