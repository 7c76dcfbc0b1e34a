#!/bin/sh
# Makes sure the Debian packages the build needs are present. As root the
# missing ones are installed; otherwise the script names them and fails.
# The fuzz build links clang's sanitizer and libFuzzer runtimes, which come
# in a package named after clang's major version: it is looked up once
# clang itself is there.
absent() {
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$pkg"
  done
}
provide() {
  [ -z "$1" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$1"
    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $1) || exit 1
  else
    echo "Missing Debian packages:$1"
    echo "Install them with: sudo apt-get install$1"
    exit 1
  fi
}
provide "$(absent cmake make g++ clang valgrind libgtest-dev libncurses-dev pkg-config nettle-dev node-llhttp)"
# The real-client tests: Debian's telnet and tmux for a caller's and the
# sysop's terminals, socat for a BBS's pseudo-terminal.
provide "$(absent telnet tmux socat)"
clang_major=$(clang -dumpversion | cut -d. -f1)
[ -n "$clang_major" ] || { echo "clang does not tell its version"; exit 1; }
provide "$(absent "libclang-rt-$clang_major-dev")"
# The browser tests drive Debian's Chromium. Without root it stays a wish:
# those tests then say what is missing and are skipped.
if [ "$(id -u)" = 0 ]; then
  provide "$(absent chromium)"
fi
# The web page's terminal component and font, and the browser tests'
# driver, as web/package-lock.json pins them.
web="$(dirname "$0")/../web"
if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  command -v npm >/dev/null || provide "$(absent npm)"
  echo "Installing the web page's packages (npm ci in web/)"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error) || exit 1
fi
