#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Quick start 2: install what is missing, build, and run every test. The
# end-to-end tests start their own Xvfb, so no display is needed.
#
#   1. scripts/lint.sh: formatting of the C++ sources, shellcheck of the scripts
#   2. build/ with warnings as errors, then every test (unit and end-to-end)
#   3. build-asan/ with AddressSanitizer and UBSan, then the unit tests again
#   4. build-tsan/ with ThreadSanitizer, then the unit tests that start threads
#   5. build-fuzz/ with clang: each libFuzzer target for a bounded number of
#      inputs from its seed corpus (scripts/fuzz.sh runs them for longer)
#
# Arguments go to both ctest runs (e.g. -R Naming). A failing step does not
# hide the others: all run, and the status says whether any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
failed=()

scripts/lint.sh || failed+=("formatting or shell scripts")

scripts/build.sh -DORVANTA_WERROR=ON
ctest --test-dir build --output-on-failure -j2 "$@" || failed+=("tests")

# The end-to-end scripts are left out: under the sanitizers they would test
# the program's speed, and they run the real program above already.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=address,undefined \
  -DORVANTA_WERROR=ON >/dev/null
cmake --build build-asan --target orvanta-tests
ctest --test-dir build-asan --output-on-failure -j2 -E '^e2e\.' "$@" ||
  failed+=("tests under AddressSanitizer and UBSan")

# The tests that start threads: capture threads, the background writer (alone,
# in the MP4 writer's tests, behind the recording buttons and finishing in the
# background), the detector thread, the opening test of a camera read by a
# capture thread, two slots choosing a camera at once, and the kept listing of
# records (read on a thread of its own).
threaded='^(CaptureThread|DesktopSeams|DeveloperTrace|ThreadedCameras|CameraLoss|DetectorThread|AsyncFrameWriter|Recording|RecordingErrors|FinishInBackground|KeptListing|CleaningStop|StartUpScan|Mp4Writer[A-Za-z]*)\.'
threaded+='|/(FeedLostAndBack|CameraChoiceRace|FirstReadOnAdd|AsyncWriterFile|AsyncWriterEnding|WorkerException|FinishFailure|KeptListing|CleaningStop|Mp4Writer[A-Za-z]*)\.'
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=thread \
  -DORVANTA_WERROR=ON >/dev/null
cmake --build build-tsan --target orvanta-tests
# The per-file worker alone, a close that waits for a file's finish notice,
# and the lines of two threads at once on one standard output.
threaded+='|^(BoundedWorker|IdleTick|LineWriter)\.|/BoundedWorkerClose\.'
# A bus joined on a thread of its own, and a notification sent on one joined so.
threaded+='|^BusJoining\.|/NotificationBody\.'
ctest --test-dir build-tsan --output-on-failure -j2 -R "$threaded" "$@" ||
  failed+=("threaded tests under ThreadSanitizer")

# With warnings as errors: the one build with clang (14 on Debian 12, 19 on
# Debian 13) beside GCC's above.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON -DORVANTA_WERROR=ON >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure -j2 || failed+=("fuzz targets")

if ((${#failed[@]} > 0)); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
