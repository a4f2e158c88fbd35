// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Picture.h"

#include <cstddef>

class ImageButton;
class IndicatorSurface;
class QLabel;
class QWidget;
class ViewSurface;

// The pictures the control panel shows, each kept alive by its owner for as
// long as the panel lives.
struct PanelPictures {
  const Picture &logo;
  const Picture &stop;
  const Picture &record;
  const Picture &motion_off; // the motion button while detection is off
  const Picture &add_camera;
  const Picture &open_records;
  const Picture &indicator_backdrop;
};

// The window's widgets at their fixed places: the camera views' container,
// the five buttons, the logo, the recording indicator and the credits line.
// The window owns every widget; this only names them. Buttons are not wired
// here: what a press does belongs to the application.
struct ControlPanel {
  QWidget *canvas_frame = nullptr;
  ImageButton *btn_record = nullptr;
  ImageButton *btn_stop = nullptr;
  ImageButton *btn_open_folder = nullptr;
  ImageButton *btn_motion_detection = nullptr;
  ImageButton *btn_add_camera = nullptr;
  QLabel *image_labelg = nullptr;
  QLabel *image_label = nullptr;
  IndicatorSurface *recording_canvas = nullptr;
  QLabel *text_label3 = nullptr;

  // Creates the widgets in their stacking order, later ones on top.
  static ControlPanel build(QWidget &window, const PanelPictures &pictures);

  // A new camera view in the container's grid, in column `position`.
  ViewSurface *add_view(std::size_t position) const;

  // What assistive technology hears of the state: the indicator, a status,
  // is named "Recording" or "Not recording"; the motion button is named for
  // what a press does now.
  void describe_recording(bool recording) const;
  void describe_motion(bool motion_detection_active) const;
};
