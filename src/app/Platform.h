// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AwakeRule.h"
#include "app/TickObserver.h"
#include "cameras/CameraFeed.h"
#include "cameras/CaptureFactory.h"
#include "recording/RecordingFile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

// Seconds with fractions, as a clock gives them.
using Clock = SecondsClock;
// Holds the computer awake for a reason, or lets it sleep for none.
using SleepHold = std::function<void(AwakeReason reason)>;
// Passes one failure line on to where a person will see it later.
using FailureNotice = std::function<void(const std::string &line)>;
// The bytes free for us on the disk that holds `folder` (or, with no such
// folder, the disk it would be made on); nothing when it can't be told.
using FreeSpace = std::function<std::optional<std::int64_t>(const std::string &folder)>;
using FolderOpener =
    std::function<void(const QString &folder, std::function<void(bool opened)> done)>;

// Tells at an Add camera press whether the press may go on to open a
// camera: at once, or once the camera portal has answered (false: it said
// no, or never answered in time). Called on the event loop.
using CameraAccess = std::function<void(std::function<void(bool go_on)> then)>;

// Everything CameraApp takes from the world outside, in one place so tests
// and tools can stand in for cameras, time, files and the desktop. The
// defaults are what the program uses.
struct Platform {
  CaptureFactory open_capture = desktop_capture_factory();
  // Empty: every press goes on at once (tests, tools). The program sets
  // use_desktop_cameras().
  CameraAccess camera_access;
  // Reads each camera once it has passed its opening test.
  FeedFactory make_feed = threaded_feed_factory();
  WriterFactory make_writer = background_writer_factory();
  // The system clock: what time it is (it may be set or stepped).
  Clock clock = wall_clock();
  // A monotonic clock: how long something took. Pacing, the motion quiet
  // time and camera liveness measure on it, so a step of the system clock
  // changes none of them.
  Clock steady_clock = monotonic_clock();
  // Opens a folder in the desktop's file manager without waiting for it,
  // and later, on the event loop, says whether the desktop could.
  FolderOpener open_in_file_manager = desktop_folder_opener();
  // Arms the next tick after delay_ms. Empty: CameraApp's own one-shot timer.
  // Tools that drive ticks themselves catch the request here.
  std::function<void(int delay_ms)> arm_tick;
  // Told whenever the reason to keep the computer awake changes. Empty:
  // nobody is asked (tests, tools); the program sets desktop_sleep_hold().
  SleepHold hold_sleep;
  // Hears every failure line besides standard output. Empty: nobody (tests,
  // tools); the program sets desktop_failure_notice().
  FailureNotice notice_failure;
  // Asked once a second while the disk is full, to see room come back.
  FreeSpace free_space = disk_free_space();
  std::ostream *out = nullptr; // the user's lines; nullptr is standard output
  TickObserver *observer = nullptr;

  static Clock wall_clock();
  static Clock monotonic_clock();
  // A capture thread per camera (the program), or reads on the event loop
  // during the tick (simulated time, where runs must repeat exactly).
  static FeedFactory threaded_feed_factory();
  static FeedFactory same_thread_feed_factory();
  // Each camera's file: our MP4 encoder on a thread of its own (the
  // program), or on the caller's (simulated time). `encode_timer`, when
  // given, hears how long each frame took to encode.
  static WriterFactory background_writer_factory(EncodeTimer encode_timer = {});
  static WriterFactory same_thread_writer_factory(EncodeTimer encode_timer = {});
  // statvfs: what an unprivileged writer may still take.
  static FreeSpace disk_free_space();
  // The desktop's opener (xdg-open) on the folder's absolute path: opened
  // when it exits with status 0.
  static FolderOpener desktop_folder_opener(const QString &opener = QStringLiteral("xdg-open"));
  // The desktop's suspend inhibitor (the portal, else logind), asked on the
  // event loop without waiting.
  static SleepHold desktop_sleep_hold();
  // The desktop's notifications, when standard output is not a terminal
  // (started from the menu, where nobody reads it); nothing otherwise.
  static FailureNotice desktop_failure_notice();
  // The desktop's cameras: open_capture and camera_access reaching PipeWire
  // one way, directly or through the camera portal (CameraAccessGate).
  static void use_desktop_cameras(Platform &platform);
};
