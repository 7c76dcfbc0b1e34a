#!/bin/sh
# Plays a local session of the Oak Vault through valehost, the host game's
# stand-in, in a fresh demo host directory ./demo (Vale's files) with the
# module's directory ./demo/OV (OV.cfg, Int.dat at 5 per cent, accounts).
#
#   sh tools/demo.sh BUILDDIR
#
# On a terminal the session is the sysop's local console: play with the
# keys shown, Q leaves. Without a terminal a short scripted session runs
# headless and its screen output is printed.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$BUILD" ]; then
  echo "demo: no build directory $BUILD; run make first" >&2
  exit 1
fi
BUILD=$(cd "$BUILD" && pwd)
for prog in OakVault valehost; do
  if [ ! -x "$BUILD/$prog" ]; then
    echo "demo: $BUILD/$prog is missing; run make first" >&2
    exit 1
  fi
done

DEMO=$ROOT/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/OV"
"$BUILD/valehost" init "$DEMO" >/dev/null
printf '%s\r\n%s\r\n' "$DEMO/" "$DEMO/OV/" >"$DEMO/OV.cfg"
printf '5\r\n' >"$DEMO/OV/Int.dat"
# The module's entry in Vale's list, as the installer writes it (a path
# with blanks would not survive the host's command line: the stand-in then
# runs the OakVault beside it).
case "$BUILD$DEMO" in
  *' '*) : >"$DEMO/3RDPARTY.DAT" ;;
  *) printf '%s\r\n%s\r\n' "$BUILD/OakVault * $DEMO/" '`0O`2ak `0V`2ault' >"$DEMO/3RDPARTY.DAT" ;;
esac

echo "Demo host directory: $DEMO (players: Barbarian, Bob, Elwen, Gorm)"
if [ -t 0 ] && [ -t 1 ]; then
  echo "Starting a local session as Barbarian; press Q in the main menu to leave."
  sleep 1
  exec "$BUILD/valehost" play "$DEMO" --record 0 --name Barbarian --minutes 30
fi

# Headless: keys typed ahead at the local keyboard replace one another in a
# key wait, so each is given twice. Open an account, deposit 100 gold, look
# at the stables, leave.
printf 'YY  MMDD110000\r\r  QQFFQQQQ' >"$DEMO/keys"
PC_CONSOLE=none PC_KEYBOARD="$DEMO/keys" PC_CONSOLE_LOG="$DEMO/console.log" \
  "$BUILD/valehost" play "$DEMO" --record 0 --name Barbarian --minutes 30 </dev/null
echo "--- what the local console showed ---"
tr -d '\r' <"$DEMO/console.log"
