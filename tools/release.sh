#!/bin/sh
# release.sh TREE JOBS: the profiled build of OakVault in TREE (make
# release). An instrumented build in TREE/train runs the training session
# into a fresh profile, TREE/profile; then every object of TREE is built
# again with that profile. A release build is thus a clean build from a
# fresh profile, whatever was touched since the last one.
set -e
tree=$1
jobs=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$tree"
tree=$(cd "$tree" && pwd)
profile=$tree/profile
if [ ! -f "$tree/train/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$tree/train" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOAKVAULT_PROFILE=generate -DOAKVAULT_PROFILE_DIR="$profile" \
    -DOAKVAULT_INCLUDE_ROOT="$tree/include" >/dev/null
fi
cmake --build "$tree/train" -j "$jobs" --target OakVault oakvault_train
sh "$src/tools/pgo-train.sh" "$tree/train/oakvault_train" "$profile"
if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOAKVAULT_PROFILE=use -DOAKVAULT_PROFILE_DIR="$profile" \
    -DOAKVAULT_INCLUDE_ROOT="$tree/include" >/dev/null
fi
cmake --build "$tree" -j "$jobs" --clean-first
