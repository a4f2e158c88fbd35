// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>

// Redirects this process's standard error into a temporary file for as long
// as it lives, so text a library writes there straight (libpng does) can be
// read back instead of reaching the terminal.
class StderrCapture {
public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Puts standard error back and returns what was written meanwhile. Later
  // calls return nothing.
  std::string finish();

private:
  int saved_stderr_ = -1;
  std::FILE *capture_ = nullptr;
};
