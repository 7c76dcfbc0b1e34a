#!/bin/sh
# run-fuzz.sh FUZZER SEEDS: runs one fuzz target for FUZZ_SECONDS (default 5)
# from the seed corpus SEEDS. New inputs go to a work corpus beside the
# fuzzer, never into the repository; a crash leaves its input there too
# (crash-*, timeout-*, leak-*), to be turned into a regression test.
fuzzer=$1
seeds=$2
work="$(dirname "$fuzzer")/fuzz-work/$(basename "$fuzzer")"
mkdir -p "$work/corpus" "$seeds" || exit 1
exec "$fuzzer" -max_total_time="${FUZZ_SECONDS:-5}" -timeout=25 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
