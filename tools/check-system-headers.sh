#!/bin/sh
# Fails when one of the given files includes a system header that its part
# of the tree may not use. Every part may use the C++ standard library's
# computing headers (<cstdio> for its formatting); the system's own
# headers come in classes, and a room of the machine layer names the
# classes it may use:
#   files     the file system (the run-time)
#   terminal  the terminal library and locale (the console)
#   sockets   sockets, HTTP and WebSocket, the web line's token and ping
#             timer (the lines)
#   devices   serial devices and terminals as lines (the lines)
#   pagefiles the web page's own files, read when a web line opens
#   clock     the host's clocks
#   signals   signal handling
#   waits     poll and the wake-up pipe (the wait engine)
#   descriptors  reading and writing open descriptors
#   environment  the process's environment (the settings table)
# Outside pc/ none: the code reaches the system only through the machine
# layer.
# Usage: check-system-headers.sh STAMP "CLASS..." FILE...
stamp=$1
classes=$2
shift 2
allowed=''
for class in $(echo "$classes" | tr ";" " "); do
  case $class in
    files) allowed="$allowed|dirent\.h|fcntl\.h|unistd\.h|stdio\.h|strings\.h|sys/file\.h|sys/stat\.h|cstdlib|fstream|filesystem" ;;
    terminal) allowed="$allowed|curses\.h|langinfo\.h|clocale|cwchar|fcntl\.h|unistd\.h|sys/stat\.h|cstdlib|pthread\.h" ;;
    sockets) allowed="$allowed|sys/socket\.h|sys/random\.h|sys/timerfd\.h|netdb\.h|netinet/[a-z]+\.h|sys/epoll\.h|sys/uio\.h|llhttp\.h|nettle/[a-z0-9]+\.h|poll\.h|errno\.h|fcntl\.h|unistd\.h|sys/stat\.h|cstdlib" ;;
    pagefiles) allowed="$allowed|dirent\.h|sys/stat\.h|fstream" ;;
    devices) allowed="$allowed|termios\.h|sys/ioctl\.h|errno\.h|fcntl\.h|unistd\.h|sys/stat\.h|strings\.h|time\.h|poll\.h|cstdlib" ;;
    clock) allowed="$allowed|time\.h|sys/time\.h|ctime|chrono" ;;
    signals) allowed="$allowed|signal\.h|csignal" ;;
    environment) allowed="$allowed|cstdlib" ;;
    waits) allowed="$allowed|poll\.h|time\.h|fcntl\.h|unistd\.h|pthread\.h|cstdlib" ;;
    *) echo "check-system-headers.sh: unknown class $class" >&2; exit 2 ;;
  esac
done
found=$(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$@" |
  grep -E '<[^>]*[./][^>]*>|<(cstdlib|csignal|ctime|chrono|fstream|iostream|filesystem|thread|mutex|future|condition_variable|random|clocale|cwchar)>')
if [ -n "$allowed" ] && [ -n "$found" ]; then
  found=$(echo "$found" | grep -vE "<(${allowed#|})>")
fi
if [ -n "$found" ]; then
  echo "$found" | sed "s/\$/: not a system header for this part of the tree (${classes:-none})/" >&2
  exit 1
fi
touch "$stamp"
