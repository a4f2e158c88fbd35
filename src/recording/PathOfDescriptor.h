// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Where an open file is now, as the user would name it: relative to the
// working directory when it lies under it, absolute otherwise. False when
// the system can't tell (the file has no name left, or no /proc).
bool path_of_descriptor(int fd, std::string &path);
