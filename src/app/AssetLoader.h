// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Picture.h"

#include <QIcon>
#include <QPixmap>

#include <stdexcept>

// An asset file that could not be read; start-up ends with it.
class AssetError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads the program's pictures from the working directory. Image decoders
// report some failures before returning a null image: as Qt warnings, or
// (libpng) straight onto standard error. While an asset is read both are
// collected instead, so a failure is one AssetError that names the file and
// says why, and nothing else reaches the terminal.
class AssetLoader {
public:
  // Every image of an icon file, so the desktop can pick the size it needs.
  static QIcon load_icon(const char *file_name);
  static QPixmap load_pixmap(const char *file_name);
  // A picture and, where its name@2x.png variant lies beside it, that too
  // (a variant that is there but can't be read is an AssetError like any).
  static Picture load_picture(const char *file_name);
};
