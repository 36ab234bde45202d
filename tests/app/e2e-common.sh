# Sourced by the whole-program tests of qebplayer: a folder of their own
# for everything the player and its servers write, results, waiting, an X
# server, private D-Bus buses and a PulseAudio server with a null sink.
# Nothing of the user's display, buses, sound server, settings or logs is
# touched.
#
# e2e_begin NAME: makes the work folder ($work, removed at exit unless
# QEB_KEEP_WORK is set), changes into it and points the XDG folders and
# PulseAudio there. The caller keeps the background processes it starts
# in pids and the player's in player; at exit they are ended and, after a
# failure, the player's log is shown.

e2e_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/qeb-$1.XXXXXX")
  pids=()
  player=""
  failures=0
  trap e2e_cleanup EXIT
  cd "$work" || exit 1
  mkdir -p run home state config
  chmod 700 run
  export XDG_RUNTIME_DIR="$work/run"
  export HOME="$work/home"
  export XDG_STATE_HOME="$work/state"
  export XDG_CONFIG_HOME="$work/config"
  export PULSE_RUNTIME_PATH="$work/run/pulse"
  export PULSE_STATE_PATH="$work/state/pulse"
  export PULSE_SERVER="unix:$work/run/native"
  unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
}

e2e_cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null && wait "$player" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "${failures:-1}" -ne 0 ] && [ -d "$work/state" ]; then
    echo "--- the player's log"
    tail -n 60 "$work"/state/Falderon/QEBPlayer/*.log 2>/dev/null
  fi
  [ -n "${QEB_KEEP_WORK:-}" ] && echo "kept: $work" || rm -rf "$work"
}

# e2e_need TOOL...: skips the test (exit 77) when one is not installed.
e2e_need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# wait_for SECONDS COMMAND...: until COMMAND succeeds.
wait_for() {
  local limit=$1
  shift
  local i
  for i in $(seq $((limit * 20))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# start_xvfb WIDTHxHEIGHT: an X server of its own; sets DISPLAY.
start_xvfb() {
  exec 3<> "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# start_bus NAME: a private bus, its address in NAME.address.
start_bus() {
  dbus-daemon --session --address="unix:path=$work/run/$1_bus" --nofork --nopidfile \
    --print-address=4 4>"$work/$1.address" 2>"$work/$1.log" &
  pids+=($!)
  wait_for 10 test -s "$work/$1.address" || { echo "FAIL: dbus-daemon did not start"; exit 1; }
}

# start_pulseaudio RATE CHANNELS [SAMPLE_FORMAT]: a sound server of its own
# with the null sink qebtest (without one the window would open with a
# message about the sound).
start_pulseaudio() {
  local sink="module-null-sink sink_name=qebtest rate=$1 channels=$2"
  [ -n "${3:-}" ] && sink="$sink format=$3"
  local args=(--daemonize=no --exit-idle-time=-1 -n --use-pid-file=false --disallow-exit
              --log-target="file:$work/pulse.log" --load="$sink"
              --load="module-native-protocol-unix socket=$work/run/native auth-anonymous=1")
  [ "$(id -u)" = 0 ] && args=(--system=false "${args[@]}")
  pulseaudio "${args[@]}" &
  pids+=($!)
  wait_for 10 pactl info || { echo "FAIL: PulseAudio did not start"; exit 1; }
}

# The player's media controls on the session bus.
mpris() {  # METHOD [ARGS...]
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.qebplayer \
    /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.Player.$1" "${@:2}" >/dev/null
}
prop() {  # NAME: the property's value as dbus-send prints it
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.qebplayer \
    /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get \
    string:org.mpris.MediaPlayer2.Player "string:$1" 2>/dev/null |
    sed -n 's/^ *variant *[a-z0-9]* //p' | head -n1 | tr -d '"'
}
title() {  # the Metadata's xesam:title
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.qebplayer \
    /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get \
    string:org.mpris.MediaPlayer2.Player string:Metadata 2>/dev/null |
    grep -A1 'xesam:title' | sed -n 's/.*string "\(.*\)"/\1/p' | tail -n1
}
title_is() { [ "$(title)" = "$1" ]; }
position_ms() { echo $(($(prop Position) / 1000)); }
status_is() { [ "$(prop PlaybackStatus)" = "$1" ]; }

# e2e_end: the summary line and the exit status.
e2e_end() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
