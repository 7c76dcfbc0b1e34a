#!/bin/sh
# Fails when one of the given files includes a system header other than the
# C++ standard library's computing headers (<cstdio> for its formatting):
# outside pc/ the code reaches the operating system, files and the clock
# only through the machine layer.
# Usage: check-system-headers.sh STAMP FILE...
stamp=$1
shift
found=$(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$@" |
  grep -E '<[^>]*[./][^>]*>|<(cstdlib|csignal|ctime|chrono|fstream|iostream|filesystem|thread|mutex|future|condition_variable|random)>')
if [ -n "$found" ]; then
  echo "$found" | sed 's/$/: only pc\/ reaches the system/' >&2
  exit 1
fi
touch "$stamp"
