// SPDX-License-Identifier: GPL-3.0-or-later
// Recording and the motion trigger: the files of a recording, the red dot,
// the records folder, and the rule that starts and stops recordings on
// motion.

#include "app/CameraApp.h"

#include "app/AppTrace.h"
#include "motion/MotionTrigger.h"
#include "recording/FfmpegObjects.h"
#include "recording/FileFailure.h"
#include "recording/RecordNaming.h"
#include "ui/ImageButton.h"
#include "ui/IndicatorSurface.h"

#include <opencv2/videoio.hpp>

#include <filesystem>

// ---- Recording ------------------------------------------------------------

void CameraApp::start_recording() {
  if (recording)
    return;
  // A recording that can't have its folder, or not a single file for its
  // cameras, is not shown as running.
  if (!records.ensure_exists()) {
    report_once("folder", "Error: Could not create folder records");
    return;
  }
  // The names come from the kept listing of the folder (one listing of
  // its own before that is read); nothing in the folder is opened or
  // stat'ed here, and what a crash left is cleaned once per run, off the
  // event loop.
  RecordsFolder::Listing own_listing;
  RecordsFolder::Listing *listing = records.kept_listing(std::string(record_naming::folder_name));
  if (listing == nullptr) {
    own_listing = records.read_listing();
    listing = &own_listing;
    records.start_scan(RecordsFolder::absolute_path());
  }
  // A file stopped before its first frame is removed by its finish; the
  // names are chosen as if it had gone, without waiting for that removal
  // and its folder sync. Should it still stand, the exclusive create moves
  // on to the next number.
  std::vector<std::string> set_aside;
  for (const std::string &path : finishing_files.paths_without_frames()) {
    std::string name = std::filesystem::path(path).filename().native();
    if (listing->remove(name))
      set_aside.push_back(std::move(name));
  }
  const std::size_t opened = open_writers(*listing);
  for (const std::string &name : set_aside)
    listing->add(name); // its removal will be seen as it happens
  if (opened == 0 && !cameras.empty())
    return;
  reported_faults.clear();
  qCInfo(app_trace, "recording: %zu file(s) of %zu camera(s)", opened, cameras.size());
  recording = true;
  show_recording_state();
}

std::size_t CameraApp::open_writers(RecordsFolder::Listing &listing) {
  const int fourcc = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
  std::size_t opened = 0;
  for (std::size_t idx = 0; idx < cameras.size(); ++idx) {
    CameraSlot &camera = *cameras[idx];
    std::unique_ptr<RecordingFile> writer = platform.make_writer();
    std::optional<std::string> path = listing.next_path(idx, cameras.size());
    // The writer creates its file in one step with the name test: a name
    // taken since the listing (a file, a folder, a link) sends it on to the
    // next number, as the existence test would have.
    RecordingFile::OpenResult result = RecordingFile::OpenResult::failed;
    while (path) {
      result = writer->open(*path, fourcc, record_frames_per_s, camera.capture_size());
      if (result != RecordingFile::OpenResult::name_taken)
        break;
      listing.add(std::filesystem::path(*path).filename().native());
      path = listing.path_after(*path, idx, cameras.size());
    }
    if (result != RecordingFile::OpenResult::opened) {
      // The cause, where the writer knows it, in the words of a write failure.
      const std::string cause = writer->failed() ? writer->failure().cause : std::string();
      report_once("open camera " + std::to_string(idx),
                  open_failure_line({path.value_or("records"), cause}));
      continue;
    }
    // The next camera's name follows this file, as a fresh listing would.
    listing.add(std::filesystem::path(*path).filename().native());
    writer->pace_from(platform.steady_clock());
    camera.writer() = std::move(writer);
    ++opened;
  }
  return opened;
}

void CameraApp::record_stage(CameraSlot &camera, const cv::Mat &frame) {
  // A camera added during the recording has no file until the next one.
  if (camera.writer())
    camera.writer()->write(frame, camera.arrival_s(), platform.steady_clock());
}

void CameraApp::hand_over_file(CameraSlot &camera) {
  std::unique_ptr<RecordingFile> &writer = camera.writer();
  const FinishingFiles::Handover handover{.without_frames = !writer->wrote_a_frame()};
  finishing_files.add(std::move(writer), handover);
}

void CameraApp::hand_over_failed_files() {
  if (!recording)
    return;
  // A file that could not be written (disk full, size limit, folder
  // removed) has been cut back to what plays; it is reported, finished in
  // the background, and its camera records no more this time. With no file
  // left the recording ends as by the stop button.
  bool handed_over = false;
  bool still_writing = false;
  for (auto &camera : cameras) {
    std::unique_ptr<RecordingFile> &writer = camera->writer();
    if (!writer)
      continue;
    if (!writer->failed()) {
      still_writing = true;
      continue;
    }
    report_write_failure(writer->failure());
    finishing_files.add(std::move(writer), {.failure_reported = true});
    handed_over = true;
  }
  if (handed_over && !still_writing)
    stop_recording();
}

void CameraApp::report_finished_files() {
  for (const WriteFailure &failure : finishing_files.take_finished())
    report_write_failure(failure);
}

void CameraApp::wait_for_files() {
  records.wait();
  for (const WriteFailure &failure : finishing_files.wait_for_all())
    report_write_failure(failure);
}

void CameraApp::report_write_failure(const WriteFailure &failure) {
  // Every file that fails says its line. A full disk also holds motion
  // back, so that no new file takes the line again at the next motion.
  if (disk_was_full(failure) && !full_disk.disk_full()) {
    qCInfo(app_trace, "disk full: motion starts no recording until there is room");
    full_disk.disk_found_full(platform.steady_clock());
  }
  say(write_failure_line(failure));
}

void CameraApp::look_for_room() {
  std::vector<std::int64_t> bit_rates;
  for (const auto &camera : cameras)
    bit_rates.push_back(mpeg4_bit_rate(record_frames_per_s, camera->capture_size()));
  const std::int64_t needed = FullDiskEpisode::room_needed_bytes(bit_rates);
  const std::optional<std::int64_t> free_bytes =
      platform.free_space ? platform.free_space(std::string(record_naming::folder_name))
                          : std::nullopt;
  if (!full_disk.room_measured(free_bytes, needed, platform.steady_clock()))
    return;
  qCInfo(app_trace, "room again: %lld bytes free, %lld needed",
         static_cast<long long>(free_bytes.value_or(0)), static_cast<long long>(needed));
  // The person who saw the full disk's line (or its notification) is told
  // that the recordings go on.
  say("Disk has room again for recordings", Notice::always);
}

void CameraApp::stop_recording() {
  if (!recording)
    return;
  // The files are finished in the background: the dot goes out at once,
  // and a new recording may start while they finish (each already stands
  // in records under its name, so the next number follows it).
  for (auto &camera : cameras) {
    if (camera->writer())
      hand_over_file(*camera);
  }
  qCInfo(app_trace, "recording stopped, %zu file(s) finishing", finishing_files.count());
  recording = false;
  show_recording_state();
}

void CameraApp::show_recording_state() {
  if (!recording)
    panel.recording_canvas->delete_all();
  else if (panel.recording_canvas->item_count() == 0)
    draw_recording_indicator();
  panel.describe_recording(recording);
}

void CameraApp::draw_recording_indicator() {
  panel.recording_canvas->draw_oval(QRect(0, 0, 20, 20), Qt::red);
}

int CameraApp::get_latest_record_count() { return records.get_latest_record_count(); }

void CameraApp::open_folder() {
  if (!records.exists()) {
    say("Folder not found: records");
    return;
  }
  // The answer comes once the desktop's opener has ended; the window goes on
  // meanwhile. The application may be gone by then (closed at once). The
  // line names the folder as the program knows it; the file manager is
  // shown where its files are.
  const std::string folder(record_naming::folder_name);
  platform.open_in_file_manager(
      QString::fromStdString(RecordsFolder::shown_path().string()),
      [this, alive = std::weak_ptr<const bool>(alive), folder](bool opened) {
        if (!opened && !alive.expired())
          say("Error: Could not open folder " + folder);
      });
}

// ---- Motion ---------------------------------------------------------------

void CameraApp::toggle_motion_detection() {
  motion_detection_active = !motion_detection_active;
  qCInfo(app_trace, "motion detection %s", motion_detection_active ? "on" : "off");
  if (!motion_detection_active && recording)
    stop_recording();
  show_motion_state();
}

void CameraApp::show_motion_state() {
  panel.btn_motion_detection->set_picture(motion_detection_active ? photooff : photoon);
  panel.describe_motion(motion_detection_active);
}

bool CameraApp::detect_motion(std::size_t camera, const cv::Mat &frame) {
  return cameras.at(camera)->motion_history().detect(frame);
}

MotionOutcome CameraApp::motion_stage(CameraSlot &camera, const cv::Mat &frame) {
  const bool on_the_side = side_detector.started() && &camera == cameras[1].get();
  const bool motion = on_the_side ? side_detector.result() : camera.motion_history().detect(frame);
  // The clock is read after any start, so a slow start does not eat into
  // the quiet time.
  switch (
      motion_trigger::decide(motion, recording, platform.steady_clock(), last_motion_steady_s)) {
  case MotionAction::start_recording:
    // On a full disk the new file would fail at once, and the next motion's
    // file too: nothing is started until there is room.
    if (full_disk.motion_may_start())
      start_recording();
    break;
  case MotionAction::stop_recording:
    stop_recording();
    break;
  case MotionAction::none:
    break;
  }
  if (motion) {
    last_motion_time = platform.clock();
    last_motion_steady_s = platform.steady_clock();
  }
  return motion ? MotionOutcome::motion : MotionOutcome::no_motion;
}
