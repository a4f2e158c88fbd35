#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The test command again on Debian 13 ("trixie"), in a chroot this script
# makes with debootstrap from Debian's archive. As root, with or without a
# display; arguments go to scripts/test.sh (e.g. --release-only, -R Naming).
#
#   build-debian13/root   the chroot, kept: a rerun skips debootstrap and
#                         finds the packages installed (rm -r build-debian13
#                         for a fresh one)
#   /src in the chroot    a copy of the tree's files (tracked, and new ones
#                         not ignored), with its own build folders: the
#                         host's build/ is never touched
#
# Every mount is made in a mount namespace of this script's own (unshare -m),
# so none outlives the run, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly cache=build-debian13
readonly root=$cache/root
mirror=${ORVANTA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
readonly mirror=${mirror%/}

if [[ $(id -u) -ne 0 ]]; then
  echo "scripts/test-debian13.sh needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
for tool in debootstrap unshare chroot git; do
  command -v "$tool" >/dev/null || {
    echo "scripts/test-debian13.sh needs $tool (scripts/install-deps.sh --test installs it)" >&2
    exit 1
  }
done

log() { printf '[debian13 %4ss] %s\n' "$SECONDS" "$*"; }

# The chroot: made once, and marked complete only when debootstrap has
# finished, so a run cut short during it starts again from nothing.
if [[ ! -e $root/.orvanta-complete ]]; then
  log "debootstrap trixie from $mirror into $root"
  rm -rf "$root"
  mkdir -p "$cache"
  debootstrap --variant=minbase trixie "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log"
    echo "debootstrap failed (whole log: $cache/debootstrap.log)"
    exit 1
  }
  # As a user's Debian 13 has them: its updates and security fixes.
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb ${mirror%/debian}/debian-security trixie-security main
EOF
  # Packages install without starting services in the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  touch "$root/.orvanta-complete"
  log "debootstrap done"
fi

# The tree's files as they are now, over the last run's copy; its build
# folders stay, so a rerun builds only what changed (tar keeps the times).
mkdir -p "$root/src"
find "$root/src" -mindepth 1 -maxdepth 1 ! -name build ! -name 'build-*' -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file || -L $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -C "$root/src" -xf -
# A fresh /tmp each run; a killed run's leftovers go with it.
rm -rf "$root/tmp"
mkdir -m 1777 "$root/tmp"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The settings the run may take from the caller; nothing else of the host's
# environment reaches it.
passed=(CI=true HOME=/root LANG=C.UTF-8 TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for name in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
  [[ -n ${!name:-} ]] && passed+=("$name=${!name}")
done

log "running scripts/test.sh $* in the chroot"
# Private propagation: the mounts below reach no other namespace, and go
# with this one when its last process ends.
status=0
# shellcheck disable=SC2016 # the inner script expands its own arguments
unshare --mount --propagation private -- bash -euc '
  root=$1
  shift
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  exec chroot "$root" /usr/bin/env -i "$@"
' bash "$root" "${passed[@]}" bash -c 'cd /src && exec scripts/test.sh "$@"' bash "$@" \
  </dev/null || status=$?
log "scripts/test.sh in the chroot ended with status $status"
exit "$status"
