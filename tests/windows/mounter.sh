#!/usr/bin/env bash
# Mounts volumes for a Windows test program running under wine, which cannot mount them itself:
# the program (tests/support/faults_windows.cpp) leaves a request in SPOOL, a file of three lines
# (mount or umount, the Unix directory, the options: tmpfs's own or a name of the tests' FUSE file
# system), and waits for the answer beside it, empty when it was done, else what failed. It also
# sets and tells the Unix mode of a file (chmod or mode, the file, the mode). Runs until the process
# PARENT ends; needs root for tmpfs.
#
#   mounter.sh SPOOL PARENT [FUSE-PROGRAM]
set -uo pipefail
spool=$1 parent=$2 fuse=${3:-}
mounted=()
cleanup() {
  for dir in "${mounted[@]}"; do umount -l "$dir" 2>/dev/null; done
}
trap cleanup EXIT
answer() {
  local request=$1 text=$2
  printf '%s' "$text" >"${request%.req}.tmp"
  mv "${request%.req}.tmp" "${request%.req}.ans"
  rm -f "$request"
}
while kill -0 "$parent" 2>/dev/null; do
  for request in "$spool"/*.req; do
    [ -e "$request" ] || continue
    { read -r verb; read -r dir; read -r options; } <"$request"
    case "$verb:$options" in
      umount:*)
        if mountpoint -q "$dir"; then
          umount -l "$dir" >/dev/null 2>&1 || true
          answer "$request" ""
        else
          answer "$request" "the test volume at $dir was gone before the test ended"
        fi
        continue ;;
      # The Unix mode beneath a file, which a Windows program cannot see nor set.
      chmod:*)
        if said=$(chmod "$options" "$dir" 2>&1); then answer "$request" ""; else answer "$request" "cannot chmod: $said"; fi
        continue ;;
      mode:*)
        answer "$request" "$(stat -c %a "$dir" 2>&1)"
        continue ;;
      mount:close-fails | mount:fsync-fails | mount:folds-case | mount:stat-fails)
        if [ -z "$fuse" ]; then
          answer "$request" "no FUSE file system built for Linux here (make test-windows builds it)"
          continue
        fi
        # exec: the daemon ends with the process that started it, which must be this helper and
        # not the substitution's own subshell, gone at once (the volume with it, 0.2 s later).
        said=$(exec "$fuse" "$options" -s "$dir" 2>&1) ;;
      mount:*)
        said=$(mount -t tmpfs -o "$options" tmpfs "$dir" 2>&1) ;;
    esac
    if [ $? -eq 0 ]; then
      mounted+=("$dir")
      answer "$request" ""
    else
      answer "$request" "cannot mount $options on $dir: $said"
    fi
  done
  sleep 0.05
done
