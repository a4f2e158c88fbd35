// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The value after `name` on the command line ("--frames 30"), or `fallback`.
inline std::string option(int argc, char **argv, const std::string &name,
                          const std::string &fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name)
      return argv[i + 1];
  return fallback;
}
