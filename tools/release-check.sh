#!/bin/sh
# release-check.sh TREE JOBS: shows that a release build after touching one
# file optimises every object as a clean build does: it makes the release,
# touches one source, makes it again, and fails if any object of TREE is
# older than the profile of that second training run.
set -e
tree=$1
jobs=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
sh "$src/tools/release.sh" "$tree" "$jobs"
touch "$src/pc/hardware/pic.cpp"
sh "$src/tools/release.sh" "$tree" "$jobs"
stale=$(find "$tree" -path "$tree/train" -prune -o -name '*.o' ! -newer "$tree/profile/trained" -print)
if [ -n "$stale" ]; then
  echo "release-check.sh: objects built before the last profile:" >&2
  echo "$stale" >&2
  exit 1
fi
count=$(find "$tree" -path "$tree/train" -prune -o -name '*.o' -print | wc -l)
echo "release-check.sh: all $count objects built with the last profile"
