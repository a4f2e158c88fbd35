// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FrameWriter.h"

// Anchors the vtable here: the destructor is the only virtual defined out of line.
FrameWriter::~FrameWriter() = default;
