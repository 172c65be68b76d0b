# Private services for the tests: an X server (Xvfb) and a PulseAudio daemon
# with a null sink as the default output and, as the default recording device,
# a real source that records what the sink plays (the web view lists only real
# sources, never a sink's monitor). Sourced by scripts/test.sh.

start_test_services() {
  local runtime
  runtime="$(mktemp -d /tmp/ostrel-test-XXXXXX)"
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime"

  if [ -z "${DISPLAY:-}" ]; then
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    TEST_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi

  export PULSE_RUNTIME_PATH="$runtime/pulse"
  mkdir -p "$PULSE_RUNTIME_PATH"
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit --system=false \
    -n --load="module-native-protocol-unix" --load="module-null-sink sink_name=ostrel_test_sink" \
    --log-target=stderr >/dev/null 2>&1 || true
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink ostrel_test_sink >/dev/null 2>&1 || true
  pactl load-module module-remap-source master=ostrel_test_sink.monitor source_name=ostrel_test_mic \
    >/dev/null 2>&1 || true
  pactl set-default-source ostrel_test_mic >/dev/null 2>&1 || true
  export OSTREL_TEST_PULSE=1

  trap stop_test_services EXIT
}

stop_test_services() {
  pulseaudio --kill >/dev/null 2>&1 || true
  if [ -n "${TEST_XVFB_PID:-}" ]; then kill "$TEST_XVFB_PID" 2>/dev/null || true; fi
}
