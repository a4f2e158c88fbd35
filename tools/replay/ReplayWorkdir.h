// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// The folder a replay runs in: the window's nine pictures copied in, and
// the process's current directory, since the application names its assets
// and the records folder relative to it.
class ReplayWorkdir {
public:
  // requested empty: a new temporary folder that is kept after the run.
  // On failure, error() says why.
  explicit ReplayWorkdir(const QString &requested);

  bool ok() const { return error_.isEmpty(); }
  const QString &error() const { return error_; }
  const QString &path() const { return path_; }
  bool is_temporary() const { return temporary_; }

  // Copies the assets in and makes the folder current.
  bool enter();

private:
  static std::optional<QString> find_asset_folder();

  QString path_;
  QString error_;
  bool temporary_ = false;
};
