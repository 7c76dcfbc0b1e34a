#!/bin/sh
# with-own-tmp.sh COMMAND...: runs COMMAND with TMPDIR set to a fresh
# directory of its own and fails when COMMAND leaves anything in it, so a
# test that does not remove what it made fails the run that shows it.
dir=$(mktemp -d "${TMPDIR:-/tmp}/oakvault-run.XXXXXX") || exit 1
# Open to everyone as /tmp is: some tests run the programs as another user.
chmod 1777 "$dir"
TMPDIR=$dir "$@"
rc=$?
if [ -n "$(ls -A "$dir")" ]; then
  echo "The run left this in its temporary directory:" >&2
  ls -A "$dir" | sed 's/^/  /' >&2
  [ "$rc" = 0 ] && rc=1
fi
rm -rf "$dir"
exit "$rc"
