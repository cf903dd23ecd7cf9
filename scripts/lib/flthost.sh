# Sourced by bin/flthost: what is checked before Wine starts, the program's run with its signals,
# and the status it ends with. Builtins only: every process started here is start-up time. No
# command substitution in this shell either: bash runs a pending signal's trap while it parses one,
# with the parser looking for its ")", and the trap then fails with a line of bash's own.

# The length of the command line Wine gives the program (UTF-16 units, Windows' quoting) against
# Windows' limit of 32,767 with its end: past it, Wine fails the start without a word.
check_command_line() {
  local exe=$1 arg total=0 quoted astral all
  shift
  # Every character is at most two units and one escape, every argument adds at most three: a line
  # surely within the limit is not counted (the locale switches below cost more than the rest).
  all="$exe $*"
  (( 3 * ${#all} + 3 * $# + 8 <= 32767 )) && return 0
  while [[ $exe =~ ^(.*)/[^/]+/\.\./(.*)$ ]]; do exe="${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"; done
  # The program's Z: name in quotes, then each argument after a space.
  local LC_ALL=C.UTF-8
  total=$(( ${#exe} + 4 ))
  for arg in "$@"; do
    total=$(( total + 1 + ${#arg} ))
    quoted=${arg//[^\"]/}
    total=$(( total + ${#quoted} ))
    [ -z "$arg" ] || [[ $arg == *[[:blank:]]* ]] && total=$(( total + 2 ))
  done
  # Characters beyond the Basic Multilingual Plane take two units: one per four-byte sequence.
  LC_ALL=C
  for arg in "$@"; do
    astral=${arg//[^$'\xf0'-$'\xf4']/}
    total=$(( total + ${#astral} ))
  done
  total=$(( total + 1 ))
  [ "$total" -le 32767 ] && return 0
  say "the command line is $total characters (its end included), over Windows' limit of 32,767; nothing was done"
  return 1
}

# Wine reserves its address space up front: below about 1.8 GiB of ulimit -v it fails in its own
# assertion or at random later, so a lower limit is refused before it starts.
korvo_min_address_space=$(( 2048 * 1024 * 1024 ))
check_address_space() {
  local text soft
  [ -r /proc/$$/limits ] || return 0
  read -r -d '' text </proc/$$/limits
  [[ $text =~ Max\ address\ space[[:space:]]+([^[:space:]]+) ]] || return 0
  soft=${BASH_REMATCH[1]}
  [ "$soft" = unlimited ] || [ "$soft" -ge "$korvo_min_address_space" ] && return 0
  say "the address-space limit (ulimit -v) is $(( soft / 1048576 )) MiB, below the 2048 MiB Wine needs; nothing was done"
  return 1
}

# The memory this run may have: the lowest limit of its cgroup and those above it, else what the
# machine has available. Sets korvo_memory (bytes), korvo_memory_source (words) and korvo_cgroup.
find_memory_limit() {
  local line path dir value text
  korvo_memory="" korvo_memory_source="" korvo_cgroup=""
  if [ -r /proc/$$/cgroup ]; then
    while IFS= read -r line; do
      path=${line#*:*:}
      case "$line" in
        0::*) dir=/sys/fs/cgroup$path file=memory.max ;;
        *:memory:*) dir=/sys/fs/cgroup/memory$path file=memory.limit_in_bytes ;;
        *) continue ;;
      esac
      [ -d "$dir" ] || continue
      [ -n "$korvo_cgroup" ] || korvo_cgroup=$dir
      while [ "${#dir}" -gt 15 ]; do
        value=""
        [ -r "$dir/$file" ] && read -r value <"$dir/$file"
        if [[ $value =~ ^[0-9]+$ ]] && [ "$value" -lt 4611686018427387904 ] &&
          { [ -z "$korvo_memory" ] || [ "$value" -lt "$korvo_memory" ]; }; then
          korvo_memory=$value korvo_memory_source="the limit of its cgroup ($dir/$file)"
        fi
        dir=${dir%/*}
      done
    done </proc/$$/cgroup
  fi
  [ -n "$korvo_memory" ] && return 0
  read -r -d '' text </proc/meminfo 2>/dev/null
  [[ $text =~ MemAvailable:[[:space:]]*([0-9]+) ]] || return 0
  korvo_memory=$(( BASH_REMATCH[1] * 1024 )) korvo_memory_source="the memory this machine had available"
}

# The program caps its own work (frames at once) by KORVO_MEMORY_LIMIT.
set_memory_limit() {
  find_memory_limit
  [ -n "${KORVO_MEMORY_LIMIT:-}" ] || [ -z "$korvo_memory" ] || export KORVO_MEMORY_LIMIT=$korvo_memory
}

# Sets oom_kills: the out-of-memory kills the kernel counted in this cgroup so far.
count_oom_kills() {
  local key value file
  oom_kills=0
  for file in "$korvo_cgroup/memory.events" "$korvo_cgroup/memory.oom_control"; do
    [ -r "$file" ] || continue
    while read -r key value; do [ "$key" = oom_kill ] && { oom_kills=$value; return; }; done <"$file"
  done
}

# A plain file of exactly this name, no link: only such a leftover of the program's is removed (an
# absolute name, which find cannot take for an option; find tests it itself, with no link followed).
remove_plain_file() {
  [ -f "$1" ] && [ ! -L "$1" ] || return 0
  find "$1" -maxdepth 0 -type f -links 1 -delete 2>/dev/null
}

# The temporaries the program listed before it made them (FLTHOST_SIGNALS.temporaries): once it has
# ended, whatever is left of them goes (Wine's server removes a temporary marked to go only a moment
# after the process, and one made but not yet marked not at all). Only names of its own temporaries.
remove_listed_temporaries() {
  local name path
  [ -e "$signals.temporaries" ] || return 0
  while IFS= read -r name; do
    name=${name%$'\r'}
    case "$name" in '\\?\'[Zz]':\'*) path=${name#'\\?\'[Zz]:} ;; *) continue ;; esac
    path=${path//\\//}
    case "${path##*/}" in .*.korvo-tmp-*) [ -e "$path" ] && remove_plain_file "$path" ;; esac
  done <"$signals.temporaries"
  rm -f "$signals.temporaries"
}

# SIGKILL of this script ends the program with it (the kernel sends it SIGKILL as this script goes,
# before the caller can see the end), so nothing is made after it. What the program leaves then is
# removed by a helper that outlives the script: it learns the program's pid, and when its pipe from
# here closes without "done", it waits for the program to go and removes what it listed.
clean_after_script() {
  local line program="" done="" tries=0
  trap '' INT TERM HUP
  while IFS= read -r line; do
    case "$line" in "pid "*) program=${line#pid } ;; done) done=1 ;; esac
  done
  if [ -n "$done" ]; then
    remove_run_files
    return 0
  fi
  while [ -n "$program" ] && [ -e "/proc/$program" ] && [ $tries -lt 600 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  remove_listed_temporaries
  remove_run_files
}

# The files of this run the program and this script made for each other, in one command at most.
remove_run_files() {
  local name found=()
  for name in started interrupt exit killed; do [ -e "$signals.$name" ] && found+=("$signals.$name"); done
  [ ${#found[@]} = 0 ] || rm -f "${found[@]}"
}

# Its pipe is fd 5 here, which no other process started here holds: the helper reads the other end.
# The helper is no child of this script (a process substitution's subshell starts it and ends):
# bash's wait for the program, interrupted by a trapped signal as the program ends, can lose the
# program's end and then wait for any child, which a helper alive here would hold for ever (one in
# a few hundred SIGTERMs).
korvo_cleaner=""
start_cleaner() {
  [ -n "$korvo_cleaner" ] && return 0
  exec 5> >(clean_after_script <&0 >/dev/null 2>&1 6>&- 7>&- &) || return 0
  korvo_cleaner=1
}

# A line to the helper; one killed from outside (with every process of the run) is no fault here.
tell_cleaner() {
  [ -n "$korvo_cleaner" ] || return 0
  trap '' PIPE
  echo "$1" >&5 2>/dev/null
  trap - PIPE
}

# Tells the helper that the program ended here, under this script's eyes.
stop_cleaner() {
  [ -n "$korvo_cleaner" ] || return 0
  tell_cleaner done
  exec 5>&-
  korvo_cleaner=""
}

# The kernel's SIGKILL for the program when this script goes: set between fork and exec. Both
# found here once, so that neither searches the PATH for the next.
korvo_setsid=setsid
hash setsid 2>/dev/null && korvo_setsid=${BASH_CMDS[setsid]}
korvo_launcher=()
hash setpriv 2>/dev/null && korvo_launcher=("${BASH_CMDS[setpriv]}" --pdeathsig KILL)

# Whether the program is still this script's child: running, or ended and not yet collected (its
# pid then is no other process's).
program_there() {
  local stat fields
  read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
  set -f
  fields=(${stat##*) })
  set +f
  [ "${fields[1]:-}" = "$$" ]
}

# Runs the program until it has started, or Wine failed its start three times. Sets status.
run_program() {
  local attempt=1 s first killer
  count_oom_kills
  oom_before=$oom_kills
  while :; do
    [ -e "$signals.started" ] && rm -f "$signals.started"
    [ -e "$signals.exit" ] && rm -f "$signals.exit"
    # SIGTERM and SIGHUP stay ignored through exec: Wine would end the program at once on them.
    # The caller's output saved for a dialog (6, 7) is not handed on: Wine's desktop would keep it.
    if [ -n "$own_session" ]; then
      (trap '' TERM HUP; exec "$korvo_setsid" "${korvo_launcher[@]}" "${korvo_wine[@]}" "$exe" "$@") <&0 5>&- 6>&- 7>&- &
    else
      (trap '' TERM HUP; exec "${korvo_launcher[@]}" "${korvo_wine[@]}" "$exe" "$@") <&0 5>&- 6>&- 7>&- &
    fi
    pid=$!
    start_cleaner
    tell_cleaner "pid $pid"
    # wait returns early, over 128, for every signal trapped, and its trap may not have run yet when
    # it does (a stream of signals): while the program is there, it is waited for again. (wait gives
    # a child's status again and again once it has ended; a pid already reported gives 127.)
    status=0 first=1 killer=""
    while :; do
      # (bash's own "Killed" notice of the program goes nowhere: the line below says it.)
      wait "$pid" 2>/dev/null
      s=$?
      if [ -z "$first" ] && [ "$s" = 127 ]; then break; fi
      status=$s first=""
      [ "$s" -gt 128 ] && program_there || break
      # The program ends itself 2 s after a signal it cannot act on (a write that blocks); one
      # that is still there after 4 s is ended here.
      if [ -z "$killer" ]; then
        (sleep 4; : >"$signals.killed"; kill -KILL "$pid") </dev/null >/dev/null 2>&1 5>&- 6>&- 7>&- &
        killer=$!
      fi
    done
    [ -n "$killer" ] && kill "$killer" 2>/dev/null
    [ "$status" = 1 ] && [ ! -e "$signals.started" ] && [ -z "$interrupted" ] || break
    if [ $attempt -ge 3 ]; then
      say "Wine could not start $exe ($attempt tries); nothing was done"
      status=2
      break
    fi
    attempt=$((attempt + 1))
  done
}

# The status the program ended with, and one line for an end it could not say itself.
finish_run() {
  local recorded="" killed=""
  remove_listed_temporaries
  [ -e "$signals.killed" ] && killed=1
  # Wine's teardown after the program can still fail on its own (glibc's "Inconsistency detected
  # by ld.so", status 127, about once in 20,000 runs): the status the program recorded stands.
  [ -e "$signals.exit" ] && read -r recorded <"$signals.exit"
  # The helper removes this run's files once told that the program ended here, after this script
  # has ended; without a helper they go now.
  if [ -n "$korvo_cleaner" ]; then stop_cleaner; else remove_run_files; fi
  recorded=${recorded//[^0-9]/}
  case "$recorded" in [0-9] | [0-9][0-9] | [0-9][0-9][0-9]) exit "$recorded" ;; esac
  if [ -n "$killed" ]; then
    say "the program did not stop within 4 s of $signalled, so it was ended; what it was writing is not there"
    exit 1
  fi
  [ "$status" -gt 128 ] || exit "$status"
  # Killed by the Ctrl-C itself: only before the program was running, so nothing was written.
  if [ -n "$interrupted" ]; then
    say "interrupted; nothing was done"
    exit 1
  fi
  if [ "$status" = 137 ]; then
    local limit="" oom=""
    [ -n "$korvo_memory" ] && limit="; the run may use $(( korvo_memory / 1048576 )) MiB, $korvo_memory_source"
    count_oom_kills
    [ "$oom_kills" -gt "$oom_before" ] && oom=" for memory"
    say "the program was ended by SIGKILL (the kernel does so when memory runs out)$oom$limit; what it was writing is not there"
    exit 2
  fi
  say "the program was ended by signal $(( status - 128 )); what it was writing is not there"
  exit 2
}
