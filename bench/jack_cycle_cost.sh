#!/usr/bin/env bash
# The application's CPU cost on JACK at a 64-frame period, side by side with
# a minimal pass-through client on the same server, in one run. Run by hand.
#   bench/jack_cycle_cost.sh [--pipewire] [seconds]   (default 20 s)
# jackd2: a dummy server of its own at -p 64. --pipewire: also a PipeWire
# session of its own with both programs under pw-jack and force-quantum 64.
# Needs a build (build/, or BUILD_DIR) with the Tarnvel and jack_passthrough targets.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
app=$build/app_wrapper/Tarnvel
pass=$build/bench/jack_passthrough
pipewire=0
[ "${1:-}" = "--pipewire" ] && { pipewire=1; shift; }
seconds=${1:-20}
[ -x "$app" ] && [ -x "$pass" ] || { echo "build $app and $pass first" >&2; exit 2; }

work=$(mktemp -d /tmp/tarnvel-bench-XXXXXX)
pids=()
# Ends what this script started, newest first, by id; then its folder.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

settings() { # input device, output device
  mkdir -p "$work/home/Library/Application Support/Tarnvel"
  printf '[audio]\ndriver=0\nindev=%s\noutdev=%s\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\niovs=64\nsigvs=32\nsr=48000\n\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n' \
    "$1" "$2" >"$work/home/Library/Application Support/Tarnvel/settings.ini"
}

# CPU time of every thread of a process so far, in nanoseconds (the
# scheduler's own count: clock ticks are too coarse for a few percent).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.0f", ns}'; }

# Starts both programs (with a command in front, e.g. pw-jack), lets them
# settle, measures each one's CPU over the same seconds and prints it.
measure() { # label, wrapper...
  local label=$1; shift
  HOME=$work/home "$@" "$app" --headless >"$work/app.log" 2>&1 & local a=$!; pids+=("$a")
  "$@" "$pass" passthrough "${wires[@]}" >"$work/pass.log" 2>&1 & local p=$!; pids+=("$p")
  sleep 3
  kill -0 "$a" && kill -0 "$p" || { echo "$label: a program ended early" >&2; cat "$work/app.log" "$work/pass.log" >&2; exit 1; }
  local a0 p0 a1 p1
  a0=$(cpu_ns "$a"); p0=$(cpu_ns "$p")
  sleep "$seconds"
  a1=$(cpu_ns "$a"); p1=$(cpu_ns "$p")
  awk -v l="$label" -v a=$((a1 - a0)) -v p=$((p1 - p0)) -v s="$seconds" 'BEGIN {
    ca = 100 * a / 1e9 / s; cp = 100 * p / 1e9 / s
    printf "%s, period 64, %d s: Tarnvel %.2f %% of a core, pass-through %.2f %%, ratio %s\n",
      l, s, ca, cp, (p > 0 ? sprintf("%.2f", a / p) : "n/a")
  }'
  kill "$a" "$p"; wait "$a" "$p" 2>/dev/null || true
}

# jackd2
export JACK_DEFAULT_SERVER=tarnvel-bench-$$ JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 -C 2 -P 2 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 20 jack_wait -s "$JACK_DEFAULT_SERVER" -w >/dev/null 2>&1 || { cat "$work/jackd.log" >&2; exit 1; }
settings system system
wires=(system:capture_1 system:capture_2 system:playback_1 system:playback_2)
measure "jackd2 dummy"

[ "$pipewire" = 1 ] || exit 0
# PipeWire: a session of its own, as the tests' fixture builds it.
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/run/config XDG_STATE_HOME=$work/run/state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus PULSE_SERVER=unix:$work/run/pulse/native
mkdir -m 0700 "$work/run"
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$work/dbus.log" 2>&1 & pids+=($!)
until [ -S "$work/run/bus" ]; do sleep 0.05; done
pipewire >"$work/pw.log" 2>&1 & pids+=($!)
until [ -S "$work/run/pipewire-0" ]; do sleep 0.05; done
wireplumber >"$work/wp.log" 2>&1 & pids+=($!)
pipewire-pulse >"$work/pp.log" 2>&1 & pids+=($!)
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=bench_sink sink_properties=device.description=BenchSink >/dev/null
pactl load-module module-null-sink media.class=Audio/Source/Virtual sink_name=bench_source \
  sink_properties=device.description=BenchSource >/dev/null
pw-metadata -n settings 0 clock.force-quantum 64 >/dev/null
settings BenchSource BenchSink
wires=(BenchSource:capture_FL BenchSource:capture_FR BenchSink:playback_FL BenchSink:playback_FR)
measure "PipeWire's JACK" pw-jack
