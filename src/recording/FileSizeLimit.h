// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A file-size limit (ulimit -f) ends the process with SIGXFSZ by default.
// With the signal ignored the write fails with EFBIG instead, which the
// writer reports and survives like a full disk. Call once, early in main().
void ignore_file_size_signal();
