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

# What starts a 64-bit program and the server: Debian's `wine` and `wineserver` are shell scripts
# that run the 64-bit loader (where no 32-bit one is installed) and the 64-bit server, so those are
# started here without them (one process less on the way), as the scripts would; any other Wine's
# commands run as they are.
korvo_wine=(wine)
korvo_wineserver=(wineserver)
hash wine wineserver 2>/dev/null
if [ "${BASH_CMDS[wine]:-}" = /usr/bin/wine ] && [ /usr/bin/wine -ef /usr/bin/wine-stable ] &&
  [ -x /usr/lib/wine/wine64 ] && [ ! -x /usr/lib/wine/wine ]; then
  korvo_wine=(/usr/lib/wine/wine64)
  export WINELOADER="${WINELOADER:-/usr/lib/wine/wine64}"
fi
if [ "${BASH_CMDS[wineserver]:-}" = /usr/bin/wineserver ] && [ /usr/bin/wineserver -ef /usr/lib/wine/wineserver ] &&
  [ -x /usr/lib/wine/wineserver64 ]; then
  korvo_wineserver=(/usr/lib/wine/wineserver64)
fi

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

# Closes every descriptor past the standard three (in a subshell about to start a Wine process).
korvo_close_descriptors() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [[ $fd =~ ^[0-9]+$ ]] && [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  return 0
}

# Every Wine process here starts detached, in a session of its own, with nothing of the caller's:
# Wine's services outlive the command that started them and would hold every descriptor they get
# (its output pipes, the set-up locks).
korvo_detached() { (korvo_close_descriptors; exec setsid "$@") </dev/null >/dev/null 2>&1; }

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

# Sets korvo_socket: the wineserver's socket, where this Wine keeps it (Debian names a private
# folder in the prefix, once its server has first run).
korvo_find_socket() {
  local dir="/tmp/.wine-$UID" name="" id
  korvo_socket=""
  # The file ends without a line feed: read says "end of file" and still fills name.
  [ -f "$WINEPREFIX/wineserver" ] && read -r name <"$WINEPREFIX/wineserver"
  [ -n "$name" ] && dir="/tmp/$name"
  id=$(stat -c '%d %i' "$WINEPREFIX") || return 1
  printf -v korvo_socket '%s/server-%x-%x/socket' "$dir" "${id% *}" "${id#* }"
}

# The first process of a new server boots the prefix, and every later one waits until the boot is
# over; the boot's services keep that first process's descriptors while the server runs. So a
# detached program that does nothing goes first, and this returns once it has begun the boot or has
# ended: a program started after that cannot be first. Wine forks once to start the boot, right
# after it has made the event the others wait on, and reaps that child at once, so the boot has
# begun when the faults of its reaped children (field 11 of its stat) are no longer 0. Without that
# program, the whole boot is waited for.
korvo_boot() {
  local booter="$korvo_root/build/bin/boot_prefix.exe" boot pid="" stat fields tries=0
  if [ ! -f "$booter" ]; then
    korvo_detached wineboot
    return
  fi
  # Its output is the pipe read here, so the pipe's end is its end.
  exec {boot}< <(
    korvo_close_descriptors
    setsid "${korvo_wine[@]}" "$booter" </dev/null 2>/dev/null &
    echo "$!"
  )
  read -r pid <&"$boot"
  while [ -n "$pid" ] && [ $tries -lt 15000 ] && read -r stat <"/proc/$pid/stat"; do
    fields=(${stat##*) })
    [ "${fields[0]}" != Z ] && [ "${fields[8]}" = 0 ] || break
    read -r -t 0.002 -u "$boot" _ && break
    [ $? -gt 128 ] || break
    tries=$((tries + 1))
  done 2>/dev/null
  exec {boot}<&-
}

# Starts Wine's server (staying PERSIST seconds after its last program; empty: for ever) unless it
# runs, and boots the prefix, serialised: two servers starting at once can make a program's start
# fail, and a program that found the server before its boot began would boot the prefix itself.
# SOCKET, where given, is where the socket was found before; sets korvo_socket.
korvo_start_server() {
  local persist=$1 lock
  korvo_socket=${2:-}
  [ -d "$WINEPREFIX" ] || mkdir -p "$WINEPREFIX" || return 1
  exec {lock}>"$WINEPREFIX/.korvo-start.lock"
  if ! flock "$lock"; then
    exec {lock}>&-
    return 1
  fi
  [ -n "$korvo_socket" ] || korvo_find_socket
  if [ ! -S "$korvo_socket" ]; then
    korvo_detached "${korvo_wineserver[@]}" "-p$persist"
    # The server names its folder on its first start, and a prefix moved elsewhere has another.
    [ -S "$korvo_socket" ] || korvo_find_socket
    korvo_boot
  fi
  exec {lock}>&-
}
