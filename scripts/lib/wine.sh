# Sourced by every script that runs Windows programs: the project's Wine prefix, its one-time set-up,
# Wine's server and services, and a private Xvfb. Builtins only where bin/flthost passes on its way to
# the program: every process started there is start-up time.
korvo_root=${BASH_SOURCE[0]%/*}/../..
case "$korvo_root" in /*) ;; *) korvo_root="$PWD/$korvo_root" ;; esac
export WINEPREFIX="${KORVO_WINEPREFIX:-$korvo_root/build/wine}"
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Set once the prefix is set up; a prefix without it is set up (again) by the next script.
korvo_prefix_marker="$WINEPREFIX/.korvo-prefix-v3"

# Starts Xvfb on the first free display from :90 on, detached, and waits for its socket. Sets DISPLAY
# and korvo_xvfb_pid (empty when no display was free).
korvo_start_xvfb() {
  local n
  korvo_xvfb_pid=""
  for ((n = 90; n <= 140; n++)); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    korvo_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in {1..50}; do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
    return 0
  done
  return 1
}

korvo_stop_xvfb() {
  [ -n "${korvo_xvfb_pid:-}" ] && kill "$korvo_xvfb_pid" 2>/dev/null
  korvo_xvfb_pid=""
}

# Every Wine process here starts detached with its own stdio: Wine's services outlive the command
# that started them and would hold its output pipes open (and the set-up locks, 8 and 9).
korvo_detached() { setsid "$@" </dev/null >/dev/null 2>&1 8>&- 9>&-; }

# The prefix's one-time set-up (several seconds), serialised between scripts. Says so on stderr only
# when it is a terminal: a script reading stderr gets the command's own lines alone.
korvo_setup_prefix() {
  [ -f "$korvo_prefix_marker" ] && return 0
  mkdir -p "$WINEPREFIX" || return 1
  (
    flock 8
    [ -f "$korvo_prefix_marker" ] && exit 0
    [ -t 2 ] && echo "flthost: setting up the Wine prefix $WINEPREFIX (once)" >&2
    korvo_detached wineboot -u
    # Without a window manager Wine waits about 2 s after a window closes; unmanaged windows do not.
    korvo_detached wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
    # A crashing program ends at once with its fault code instead of waiting in the crash debugger
    # (an empty debugger command cannot start).
    korvo_detached wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f
    : >"$korvo_prefix_marker"
  ) 8>"$WINEPREFIX/.korvo-setup.lock"
}

# The wineserver's socket, where this Wine keeps it (Debian names a private folder in the prefix).
korvo_server_socket() {
  local dir="/tmp/.wine-$(id -u)" name=""
  # The file ends without a line feed: read says "end of file" and still fills name.
  [ -f "$WINEPREFIX/wineserver" ] && read -r name <"$WINEPREFIX/wineserver"
  [ -n "$name" ] && dir="/tmp/$name"
  echo "$dir/server-$(stat -c '%d %i' "$WINEPREFIX" | { read -r d i; printf '%x-%x' "$d" "$i"; })/socket"
}

# Starts Wine's server (staying PERSIST seconds after its last program; empty: for ever) and services
# unless they run, serialised: two servers starting at once can make a program's start fail.
korvo_start_server() {
  local persist=$1 socket
  mkdir -p "$WINEPREFIX" || return 1
  (
    flock 8
    socket=$(korvo_server_socket)
    [ -S "$socket" ] && exit 0
    korvo_detached wineserver "-p$persist"
    korvo_detached wineboot
  ) 8>"$WINEPREFIX/.korvo-start.lock"
}
