#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Quick start 1: install what is missing, build, and start Orvanta in its
# working folder build/workdir (the nine pictures are there; recordings go to
# build/workdir/records).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build/workdir
exec ../orvanta
