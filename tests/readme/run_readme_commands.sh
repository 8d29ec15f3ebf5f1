#!/bin/sh
# Runs every emccd-acq command shown in a README, on the simulated camera with an instant clock.
set -eu
readme=$1
bindir=$2
srcdir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$srcdir/sim" "$work/sim"
cd "$work"
export PATH="$bindir:$PATH" ATMCD_SIM_TIME_SCALE=0

grep -E '^    ([A-Z_]+=[^ ]+ )*emccd-acq( |$)' "$readme" | sed 's/^    //' > commands
count=0
while IFS= read -r line; do
  echo "== $line"
  if ! sh -c "$line" > out 2>&1 < /dev/null; then
    cat out
    echo "README command failed: $line"
    exit 1
  fi
  count=$((count + 1))
done < commands
echo "$count README commands ran"
[ "$count" -gt 0 ]
