// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// Counts heap allocations made anywhere in this process, on any thread. The
// benchmark binary replaces malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign and every global operator new with counting
// versions that forward to glibc's allocator, so cv::fastMalloc (which goes
// through posix_memalign) is seen as well as C++ containers.
//
// operator new is implemented on top of the counting malloc, so each `new`
// appears in both counts: heap_allocations() is the total, new_calls() tells
// how many of them came from C++ code.
namespace allocation_counter {

std::uint64_t heap_allocations();
std::uint64_t new_calls();

} // namespace allocation_counter
