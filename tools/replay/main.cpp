// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplayOptions.h"
#include "ReplaySession.h"
#include "app/BrokenPipe.h"
#include "app/OpencvThreads.h"
#include "recording/FileFailure.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

int main(int argc, char *argv[]) {
  run_opencv_on_calling_threads();
  ignore_file_size_signal();
  ignore_broken_pipe_signal();
  const ParsedCommandLine parsed = parse_command_line({argv + 1, argv + argc});
  if (parsed.help) {
    std::cout << help_text();
    return 0;
  }
  if (!parsed.options) {
    std::cerr << "orvanta-replay: " << parsed.error << '\n' << usage_text();
    return 2;
  }
  const ReplayOptions &options = *parsed.options;
  // Offscreen unless asked to show, and unless the caller chose a platform.
  if (!options.show && std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // Qt sees none of the tool's arguments, so it can't take one for its own.
  int qt_argc = 1;
  char *qt_argv[] = {argv[0], nullptr};
  QApplication application(qt_argc, qt_argv);
  ReplaySession session(options);
  return session.run();
}
