#!/usr/bin/env bash
# Quick start 2: install what is missing, build, and run every test. The
# end-to-end tests start their own Xvfb, so no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/build.sh
ctest --test-dir build --output-on-failure -j2 "$@"
