// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A standard output whose reader is gone (`orvanta | head`, a closed
// terminal) ends the process with SIGPIPE at the next line by default, and
// with it every file still being finished. With the signal ignored the write
// fails with EPIPE instead, and the line is lost quietly. Call once, early
// in main().
void ignore_broken_pipe_signal();
