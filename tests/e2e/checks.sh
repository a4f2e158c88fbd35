# SPDX-License-Identifier: GPL-3.0-or-later
# For the end-to-end scripts that run the replay tool and need no X server:
# where the tool is ($replay, the script ends if it is not built), and
# counting checks: a failed check is reported and counted, and the script
# goes on so one run reports every broken check.
#
#   source "$(dirname "$0")/checks.sh"
#   expect_eq "frames" "$frames" 40

# shellcheck shell=bash
build=${ORVANTA_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
replay=$build/orvanta-replay
[[ -x $replay ]] || { echo "FAIL: $replay not built"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() { # what actual expected
  [[ $2 == "$3" ]] || fail "$1: got '$2', expected '$3'"
}
