# SPDX-License-Identifier: GPL-3.0-or-later
# A mount namespace of the test's own, so that what it mounts and unmounts
# touches nothing outside it. Source it first thing and call
#
#   e2e_own_mount_namespace "$@"
#
# The script starts again in a new mount namespace (as root, or as root of
# a user namespace of its own), where every mount it can reach is private.

# shellcheck shell=bash

e2e_own_mount_namespace() {
  if [[ -z "${E2E_MOUNT_NAMESPACE:-}" ]]; then
    # unshare's --propagation private would remount "/" private, which fails
    # where "/" is no mount point (a chroot): the namespace starts with the
    # propagation it inherits, and its mounts are made private below.
    local namespace=(-m --propagation unchanged)
    ((EUID == 0)) || namespace=(-r "${namespace[@]}")
    E2E_MOUNT_NAMESPACE=1 exec unshare "${namespace[@]}" -- bash "$0" "$@"
  fi
  # "/" and all below it, or, where "/" is no mount point, each mount the
  # namespace lists. (The mount that holds a chroot's "/" is out of its
  # reach: the chroot's maker keeps that one to itself, as
  # scripts/test-debian13.sh does.)
  mount --make-rprivate / 2>/dev/null && return 0
  local point
  while read -r _ _ _ _ point _; do
    mount --make-private "$(printf '%b' "$point")" || {
      echo "FAIL: cannot make the mount at $point private" >&2
      exit 1
    }
  done </proc/self/mountinfo
}
