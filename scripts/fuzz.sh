#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets into build-fuzz/ (clang, AddressSanitizer,
# UBSan) and runs each for as long as asked, on its seed corpus under
# tests/fuzz/corpus/. New inputs are kept in build-fuzz/tests/fuzz/found-*;
# a crash leaves its input as build-fuzz/crash-* and fails the run.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]
#
# Targets: box_reader names mjpeg remux (all by default); 60 s each by default.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(box_reader names mjpeg remux)
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON >/dev/null
cmake --build build-fuzz
status=0
for target in "${targets[@]}"; do
  dict=()
  if [[ -f "tests/fuzz/${target}.dict" ]]; then
    dict=("-dict=tests/fuzz/${target}.dict")
  fi
  echo "== ${target}: ${seconds} s"
  (cd build-fuzz && "./tests/fuzz/fuzz-${target}" -max_total_time="${seconds}" -max_len=262144 \
    -print_final_stats=1 "${dict[@]/#-dict=/-dict=../}" "tests/fuzz/found-${target}" \
    "../tests/fuzz/corpus/${target}") || status=1
done
exit "${status}"
