#!/bin/sh
# Runs systemd's own `udevadm test` on fake devices, with the rule and helper
# under test alone (tests/tst_udev_rule):
#   udev_test.sh SYS UDEV_DIR DEVPATH...
# SYS is a tree of fake devices that stands for /sys, UDEV_DIR the folder
# that stands for udev's own (rules.d/ and the helper). It runs in a mount
# namespace of its own (`unshare -m` as root, `unshare -rm` where user
# namespaces are allowed), where /etc/udev/rules.d is empty and /run a
# fresh tmpfs: no other rule takes part, and the machine's udev database is
# never touched. For each DEVPATH: a line `== DEVPATH`, then udevadm's
# output (both streams).
set -eu
if [ "${UDEV_TEST_NAMESPACE:-}" != 1 ]; then
  export UDEV_TEST_NAMESPACE=1
  if unshare -m true 2>/dev/null; then
    exec unshare -m "$0" "$@"
  fi
  exec unshare -rm "$0" "$@"
fi
sys=$1 udev=$2
shift 2
mount -t tmpfs tmpfs /run
mkdir /run/no-rules
[ ! -d /etc/udev/rules.d ] || mount --bind /run/no-rules /etc/udev/rules.d
# Debian 12 runs helpers from /lib/udev, the same folder as /usr/lib/udev.
for d in /usr/lib/udev /lib/udev; do
  [ ! -d "$d" ] || mount --bind "$udev" "$d"
done
mount --bind "$sys" /sys
for devpath in "$@"; do
  echo "== $devpath"
  # The fake tree is no sysfs: udev is told not to insist on one.
  SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "/sys$devpath" 2>&1 || echo "udevadm test: exit $?"
done
