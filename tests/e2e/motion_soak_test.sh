#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The motion soak's short form: 120 motion recordings in simulated time,
# every file decoded against its trace (scripts/motion_soak.sh; the long
# form, 2000 recordings with the start cost and memory judged, is run by
# hand).
set -euo pipefail
exec "${ORVANTA_SOURCE:-$(dirname "$0")/../..}/scripts/motion_soak.sh" 120
