#!/bin/sh
# Makes sure the Debian packages the build needs are present. As root the
# missing ones are installed; otherwise the script names them and fails.
need=""
for pkg in cmake make g++ clang libclang-rt-14-dev valgrind libgtest-dev libncurses-dev pkg-config; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$need"
  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need) || exit 1
else
  echo "Missing Debian packages:$need"
  echo "Install them with: sudo apt-get install$need"
  exit 1
fi
