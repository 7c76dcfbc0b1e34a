#!/bin/sh
# pgo-train.sh TRAINER DIR: runs the training session (TRAINER starts the
# instrumented OakVault, which leaves its profile in DIR). A failed run
# leaves no profile, and the release builds without one.
trainer=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
if ! BENCH_OAKVAULT= "$trainer"; then
  echo "pgo-train.sh: the training run failed; OakVault is built without a profile" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
fi
touch "$dir/trained"
