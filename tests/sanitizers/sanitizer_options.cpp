// SPDX-License-Identifier: GPL-3.0-or-later
// Built into the tests only in a sanitizer build (ORVANTA_SANITIZE): the
// options every run of the test binary gets, whether ctest starts it, lists
// its tests at discovery, or a developer runs it by hand. Options in the
// environment (ASAN_OPTIONS, UBSAN_OPTIONS) still come on top.

extern "C" {

// Leak checking at exit is on by default; these add the checks that cost
// little on a test suite this size.
const char *__asan_default_options() {
  return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

// The build already makes every undefined-behaviour check fatal
// (-fno-sanitize-recover); this also says where it happened.
const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Any data race ends the test, as the other sanitizers' reports do.
// ignore_noninstrumented_modules: Qt, FFmpeg and OpenCV are system libraries
// built without ThreadSanitizer, and they hand memory between their own
// threads through futex-based locks and C11 atomics it can't see (Qt's
// raster engine paints on its thread pool and joins through QSemaphore;
// FFmpeg's encoder threads release buffers by atomic reference count). Their
// malloc and free would be reported as races; with this flag TSan ignores the
// calls those libraries make, while every access from our own, instrumented
// code is still checked.
const char *__tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1";
}
}
