// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks the scheduler to let the calling thread yield to the others of the
// process (the event loop above all). Best effort: nothing happens where the
// platform has no per-thread priority.
void lower_this_thread_priority(int niceness);
