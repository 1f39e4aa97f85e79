#!/usr/bin/env bash
# After the suite: how many rows were skipped and why, one line per reason, from CTest's log of
# every test's output (Qt Test's "SKIP   : Class::function(row) reason", the scripts' "SKIP: reason").
set -uo pipefail
log=$1
[ -r "$log" ] || exit 0
said=$(awk '
  /^SKIP   : / { sub(/^SKIP   : [^ (]+(\([^)]*\))? /, ""); n[$0]++ }
  /^SKIP: /    { sub(/^SKIP: /, ""); n[$0]++ }
  END { for (reason in n) printf "%d\t%s\n", n[reason], reason }' "$log" | sort -t$'\t' -k1,1nr -k2)
if [ -z "$said" ]; then
  echo "make test: no row was skipped"
  exit 0
fi
total=0
while IFS=$'\t' read -r count reason; do total=$((total + count)); done <<<"$said"
echo "make test: $total rows skipped:"
while IFS=$'\t' read -r count reason; do
  printf '  %4d  %s\n' "$count" "$reason"
done <<<"$said"
[ "$(id -u)" = 0 ] || echo "  Rows that need root: as root, ctest -L root runs the tests that hold them."
