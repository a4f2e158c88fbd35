#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of Orvanta from the build in build/ and prints
# the path of the .deb as its last line. Install it with
#   apt install ./build/orvanta_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package
scripts/build.sh
rm -f build/orvanta_*.deb
(cd build && cpack >&2)
debs=("$PWD"/build/orvanta_*.deb)
[[ -f ${debs[0]} ]] || { echo "cpack made no package" >&2; exit 1; }
printf '%s\n' "${debs[0]}"
