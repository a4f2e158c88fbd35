#include "recording/FrameWriter.h"

FrameWriter::~FrameWriter() = default;
