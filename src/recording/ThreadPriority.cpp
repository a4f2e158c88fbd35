// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

void lower_this_thread_priority(int niceness) {
  // Linux gives each thread its own nice value.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
}
