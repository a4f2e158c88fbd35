// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Linked into a test binary of its own, it stands in front of libc's open
// and stat calls and notes the paths they name while the calling thread
// counts: what one thread's work asks of the file system, call by call,
// whatever other threads do meanwhile.
namespace file_calls {

struct Calls {
  std::vector<std::string> opened;
  std::vector<std::string> statted;
};

// Notes this thread's calls from now on.
void start_counting();
// Stops noting, and returns what was noted since start_counting().
Calls stop_counting();

} // namespace file_calls
