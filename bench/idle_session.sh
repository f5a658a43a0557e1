# Sourced by the idle benchmarks (bench/idle_wakeups, bench/idle_footprint, bench/idle_beside_tray,
# bench/dashboard_cpu, bench/popover_flow_cpu): one sandbox with the simulated Mac, the helper and
# the application started as the demo starts them, an X server of its own, and the counters read
# from /proc. Nothing here asserts anything.
#
#   source bench/idle_session.sh
#   session_setup BUILD_DIR [BARE_PROGRAM...]   # the programs' paths, a fresh sandbox, the cleanup
#   session_xvfb                                # Xvfb 1440 x 900 on a free display, no session bus
#   session_machine battery|charging            # voltaro-sim serve, on battery or charging at 60 %
#   session_defaults login|first-start          # onboarding done and started at login, or neither
#   session_helper; session_app                 # helper_pid, app_pid (waits for the launch)
#   session_start NAME PROGRAM [ARGS...]        # any other program, as the same user; pid in NAME_pid

session_setup() {
  build="$(realpath "$1")"
  shift
  sim="$build/sim/voltaro-sim"
  app="$build/Voltaro.app/Contents/MacOS/Voltaro"
  helper="$build/Voltaro.app/Contents/Library/LaunchDaemons/VoltaroHelper"
  local program
  for program in "$sim" "$app" "$helper" "$@"; do
    [ -x "$program" ] || { echo "missing $program (build with -DVOLTARO_BUILD_BENCH=ON)" >&2; exit 2; }
  done
  sandbox="$(mktemp -d /tmp/voltaro-idle-XXXXXX)"
  mkdir -p "$sandbox/home" "$sandbox/system" "$sandbox/run"
  export VOLTARO_HOME="$sandbox/home" VOLTARO_SYSTEM_ROOT="$sandbox/system" VOLTARO_RUNTIME_DIR="$sandbox/run"
  export VOLTARO_SIM_SOCKET="$sandbox/run/voltaro-sim.sock" VOLTARO_HELPER_AUTHORIZED_CLIENTS="$app"
  export VOLTARO_TOOLS_DIR="$build/sim-tools"
  # A root helper admits only root-owned clients on its own list: as root, every program runs
  # as nobody, as the demo's do.
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chmod 0777 "$sandbox" "$sandbox/home" "$sandbox/run" "$sandbox/system"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  session_pids=()
  trap session_cleanup EXIT
}

# Newest first, each waited for, as the demo stops its processes.
session_cleanup() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    kill "${session_pids[i]}" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "${session_pids[i]}" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$sandbox"
}

session_xvfb() {
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/setup)" >&2; exit 2; }
  local n display=""
  for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }; done
  [ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
  Xvfb "$display" -screen 0 1440x900x24 -ac -nolisten tcp >"$sandbox/xvfb.log" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$display" QT_QPA_PLATFORM=xcb
  unset DBUS_SESSION_BUS_ADDRESS
}

session_machine() {
  "${as_user[@]}" "$sim" serve >"$sandbox/sim.log" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 50); do "$sim" ctl state >/dev/null 2>&1 && break; sleep 0.1; done
  if [ "$1" = charging ]; then
    "$sim" ctl set level 60 >/dev/null
    "$sim" ctl plug 96 >/dev/null
  else
    "$sim" ctl unplug >/dev/null
  fi
}

# The application's settings before its start: "login" is a user who finished onboarding and
# lets the application start at login (no window opens); "first-start" has neither.
session_defaults() {
  [ "$1" = login ] || return 0
  local dir="$sandbox/home/Library/Preferences"
  mkdir -p "$dir"
  cat >"$dir/com.voltaro.Voltaro.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>hasCompletedOnboarding</key>
	<true/>
	<key>autoLaunch</key>
	<true/>
</dict>
</plist>
EOF
  [ "$(id -u)" -ne 0 ] || chmod -R a+rwX "$sandbox/home"
}

session_helper() {
  "${as_user[@]}" "$helper" >"$sandbox/helper.log" 2>&1 &
  helper_pid=$!
  session_pids+=("$helper_pid")
  for _ in $(seq 50); do [ -S "$sandbox/run/com.voltaro.VoltaroHelper.sock" ] && break; sleep 0.1; done
}

session_app() {
  "${as_user[@]}" "$app" "$@" >"$sandbox/app.log" 2>&1 &
  app_pid=$!
  session_pids+=("$app_pid")
  for _ in $(seq 100); do grep -q "launch sequence finished" "$sandbox/app.log" && break; sleep 0.1; done
  grep -q "launch sequence finished" "$sandbox/app.log" ||
    { echo "the application did not launch:" >&2; cat "$sandbox/app.log" >&2; exit 1; }
}

session_start() {
  local name="$1"
  shift
  "${as_user[@]}" "$@" >"$sandbox/$name.log" 2>&1 &
  printf -v "${name}_pid" '%s' "$!"
  session_pids+=("$!")
}

# Voluntary context switches of all the process's threads (the process slept and was woken).
session_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {sum += $2} END {print sum + 0}'
}
# CPU time of every thread in nanoseconds (the scheduler's own count: clock ticks are too coarse
# for an idle program; threads that end take their time with them).
session_cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{sum += $1} END {printf "%.0f", sum}'
}
# CPU time of the whole process in nanoseconds from its clock ticks, which keep the time of
# threads that ended (Qt's paint pool lets idle threads go): for busy windows of many seconds.
session_cpu_ticks_ns() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.0f", ($12 + $13) * 1e9 / hz }' /proc/"$1"/stat
}
session_rss_kib() { awk '$1 == "VmRSS:" {print $2}' "/proc/$1/status"; }
session_threads() { ls /proc/"$1"/task | wc -l; }

# Per thread name, the voluntary switches since session_thread_mark: where the wake-ups go.
session_thread_mark() {
  declare -gA session_thread_before=()
  local task
  for task in /proc/"$1"/task/*; do
    session_thread_before[${task##*/}]="$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")"
  done
}
session_thread_report() {
  local task tid now
  for task in /proc/"$1"/task/*; do
    tid="${task##*/}"
    now="$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || echo 0)"
    printf '%s %d\n' "$(cat "$task/comm" 2>/dev/null)" $((now - ${session_thread_before[$tid]:-0}))
  done | awk '{sum[$1] += $2} END {for (n in sum) if (sum[n] > 0) printf "    %-18s %6d\n", n, sum[n]}' | sort -k2 -nr
}

# "a / b" to two places, or a note when the reference measured nothing.
session_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "%s vs 0", a }'
}

# Requests the process made to the simulated Mac so far: each one's reply woke its caller once,
# which a backend answering in the process would not.
session_sim_requests() {
  "$sim" ctl state | jq --arg pid "$1" '.requests.byProcess[$pid] // 0'
}
