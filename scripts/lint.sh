#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The checks that need no build: every C++ source formatted as .clang-format
# says, every shell script clean under shellcheck, and every link of the
# documents resolving. Part of scripts/test.sh; takes seconds on its own.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
status=0

mapfile -t sources < <(find src tools tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if clang-format --dry-run -Werror "${sources[@]}"; then
  echo "clang-format: ${#sources[@]} files formatted"
else
  echo "clang-format: the files above need formatting (clang-format -i FILE)"
  status=1
fi

# -x follows what the end-to-end scripts source (tests/e2e/lib.sh).
scripts=(scripts/*.sh tests/e2e/*.sh .ci/run packaging/orvanta.sh)
if shellcheck -x "${scripts[@]}"; then
  echo "shellcheck: ${#scripts[@]} scripts clean"
else
  echo "shellcheck: the scripts above need fixing"
  status=1
fi
# Every relative link of the README and docs/ leads to a file and heading.
if ! python3 scripts/check_links.py; then
  echo "links: fix the links above"
  status=1
fi
exit "$status"
