#!/usr/bin/env bash
# After the whole suite: no volume of the tests is left mounted and no FUSE daemon of theirs runs
# (a volume goes with the test that mounted it, however the test ended); the user and group the
# suite made to act as another user are taken away. What is found left is said, taken away too,
# and fails this check.
set -uo pipefail
left=()
# A daemon ends within moments of its test.
for _ in $(seq 50); do
  daemons=$(pgrep -c -x tarmina_test_fs || true)
  [ "$daemons" = 0 ] && break
  sleep 0.2
done
[ "$daemons" = 0 ] || left+=("$daemons FUSE daemon(s): $(pgrep -a -x tarmina_test_fs | tr '\n' ' ')")
# The tests' volumes: FUSE ones, and any mounted in a test's own temporary folder.
mounts=$(awk '$3 ~ /tarmina_test_fs/ || $2 ~ /^\/tmp\/(qt_temp|tst_[a-z_]+|tarmina-backing)-/ {print $2}' /proc/mounts)
for point in $mounts; do
  left+=("a volume mounted at $point")
  umount -l "$point" 2>/dev/null || fusermount3 -u -z "$point" 2>/dev/null || true
done
if [ "$(id -u)" = 0 ] && getent passwd tarmina-test >/dev/null; then
  userdel tarmina-test || left+=("the user tarmina-test, which userdel would not remove")
fi
if [ "$(id -u)" = 0 ] && getent group tarmina-test >/dev/null; then
  groupdel tarmina-test || left+=("the group tarmina-test, which groupdel would not remove")
fi
if [ ${#left[@]} -gt 0 ]; then
  printf 'FAIL: left after the suite: %s\n' "${left[@]}"
  exit 1
fi
echo "nothing of the suite's is left: no volume, no daemon, no user"
