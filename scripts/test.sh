#!/usr/bin/env bash
# Builds the test configuration (our code with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test: unit, integration and
# end-to-end, with a private X server and PulseAudio daemon.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

stage() { printf '\n== %s (%ss)\n' "$1" "$SECONDS"; }

stage "set-up"
"$root/scripts/setup.sh"

build="$root/build/test"
stage "configure"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
stage "build"
cmake --build "$build" -j "$(nproc)"

stage "services"
# shellcheck source=scripts/test_folders.sh
source "$root/scripts/test_folders.sh"
use_throwaway_folders
# shellcheck source=scripts/test_services.sh
source "$root/scripts/test_services.sh"
start_test_services
trap 'stop_test_services; rm -rf "$THROWAWAY_HOME"' EXIT

if [ -f "$root/web/package.json" ]; then
  stage "page tests"
  (cd "$root/web" && npx vitest run)
  # The AI server stand-in's own tests, and the page in direct mode in
  # headless Chromium against it.
  stage "AI server fixture and direct-mode page tests"
  node --test "$root/tests/fixtures/ai_server/" "$root/tests/direct_mode/"
fi

stage "native tests"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "$@" || status=$?
stage "the user's own folders"
check_real_folders_unchanged || status=1
stage "done"
exit "$status"
