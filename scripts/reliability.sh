#!/usr/bin/env bash
# The reliability run, after the main build (scripts/build.sh): the reliability tests,
# a bounded fuzzing run of the message reader, the unit tests and the window tests (the
# forms, the hand-over, and every test of the log view: its parts, drawing, accessibility,
# stand-ins, and its differences from the stock text area) under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the listener, client, codec and hand-over queue tests
# and the hand-over's window side (HandOverTest, with its event loop and the queue's
# try-lock) under ThreadSanitizer. Every part runs even when one before it failed; any
# failure or sanitizer report fails the run at the end. Ends with one summary line, and
# after it, when the run failed, a line naming the parts that failed. About 2½ minutes
# once built; the sanitizer builds add about 12 on 2 cores.
set -uo pipefail  # no -e here: each part stops at its own first failure (see part below)
cd "$(dirname "$0")/.." || exit 1
jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-60}"

reliability_tests() {
  # The tests labelled "reliability" leave their figures here.
  rm -rf build/reliability && mkdir -p build/reliability
  ctest --test-dir build --output-on-failure --timeout 900 -L reliability
}

fuzzing() {
  echo "== fuzzing the message reader for ${fuzz_seconds} s"
  rm -f build-fuzz/fuzz.log  # the summary reads this run's figures, or none
  cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz --parallel "$jobs"
  rm -rf build-fuzz/corpus build-fuzz/crashes && mkdir -p build-fuzz/corpus build-fuzz/crashes
  # New inputs go to build-fuzz/corpus; the seeds and past crashes are read, never written.
  # One allocation over 4 MiB, a run over 5 s, or a record that differs from the reference
  # reading is a failure.
  if ! build-fuzz/command_message_fuzz -max_total_time="$fuzz_seconds" -max_len=4096 \
      -malloc_limit_mb=4 -rss_limit_mb=1024 -timeout=5 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/ \
      build-fuzz/corpus tests/fuzz/corpus tests/fuzz/regressions 2>build-fuzz/fuzz.log; then
    tail -50 build-fuzz/fuzz.log
    cp build-fuzz/crashes/* tests/fuzz/regressions/ 2>/dev/null || true
    echo "fuzzing failed; the failing inputs are now in tests/fuzz/regressions/" >&2
    return 1
  fi
}

asan_tests() {
  echo "== unit and window tests, the log view's all, under AddressSanitizer + UndefinedBehaviorSanitizer"
  local asan_flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$asan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  local asan_window_tests=(AppComponentsTest HandOverTest ServerFormTest ClientFormTest HostilePeersTest
    LineStoreTest LogControlTest LogViewTest LogViewPartsTest LogViewAccessibleTest
    LogViewDifferentialTest LogViewDrawingTest StandInGlyphsTest)
  cmake --build build-asan --parallel "$jobs" --target unit_tests "${asan_window_tests[@]}"
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=23"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=23"
  export QT_QPA_PLATFORM=offscreen
  build-asan/tests/unit/unit_tests
  for t in "${asan_window_tests[@]}"; do
    build-asan/tests/gui/"$t"
  done
  # The log drawn on a screen of scale 2 as well, as CTest runs it.
  QT_SCALE_FACTOR=2 build-asan/tests/gui/LogViewDrawingTest
}

tsan_tests() {
  echo "== listener, client, codec and hand-over tests, the window's side too, under ThreadSanitizer"
  # -Wno-tsan: g++ warns that the sanitizer does not model the fences in Asio's headers;
  # the warning is about the tool, and no fence guards data between our threads.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=thread -Wno-tsan" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build build-tsan --parallel "$jobs" --target unit_tests HandOverTest
  TSAN_OPTIONS="halt_on_error=1:exitcode=23" \
    build-tsan/tests/unit/unit_tests --gtest_filter='TCPServer*:TCPClient*:CommandMessage*:LineQueue*'
  # Qt is not instrumented: tests/tsan-qt.supp lists what of Qt's own locking the sanitizer
  # cannot see, each entry with its reason, and none of our code.
  TSAN_OPTIONS="halt_on_error=1:exitcode=23:suppressions=$PWD/tests/tsan-qt.supp" \
    build-tsan/tests/gui/HandOverTest
}

# Figures from the reliability tests, summed over every test that reported, and from the
# fuzzing run. A figure that was not reported shows as "?" and fails the run: a summary
# must never show a count it did not get.
figure() {
  awk -v key="$1" '$1 == key { sum += $2; found = 1 } END { if (found) print sum; else exit 1 }' \
    build/reliability/*.txt 2>/dev/null || { echo "reliability: no test reported $1" >&2; echo "?"; return 1; }
}
fuzz_figure() {
  local value
  value="$(sed -n "$1" build-fuzz/fuzz.log 2>/dev/null)"
  [ -n "$value" ] || { echo "reliability: the fuzzing run reported no $2" >&2; echo "?"; return 1; }
  echo "$value"
}
summary() {
  local fuzz_runs fuzz_time hostile connections shutdowns lost missing=0
  fuzz_runs="$(fuzz_figure 's/^stat::number_of_executed_units: *//p' executions)" || missing=1
  fuzz_time="$(fuzz_figure 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' time)" || missing=1
  hostile="$(figure hostile_inputs)" || missing=1
  connections="$(figure connections)" || missing=1
  shutdowns="$(figure shutdowns)" || missing=1
  lost="$(figure commands_lost)" || missing=1
  echo "reliability: ${fuzz_runs} fuzz executions in ${fuzz_time} s, ${hostile} hostile inputs," \
    "${connections} connections, ${shutdowns} shutdowns survived, ${lost} commands lost"
  [ "$missing" -eq 0 ] && [ "$lost" -eq 0 ]
}

# Runs a part in a subshell that stops at its first failing command (errexit holds there,
# as it is not tested by an if or ||), and notes the part's name when it fails.
failed=()
part() {
  local name="$1"
  shift
  (
    set -e
    "$@"
  )
  local status=$?
  if [ "$status" -ne 0 ]; then failed+=("$name"); fi
}

part "reliability tests (ctest)" reliability_tests
part "fuzzing" fuzzing
part "AddressSanitizer tests" asan_tests
part "ThreadSanitizer tests" tsan_tests
part "summary" summary
if [ "${#failed[@]}" -ne 0 ]; then
  list="$(printf '%s, ' "${failed[@]}")"
  echo "reliability: failed: ${list%, }" >&2
  exit 1
fi
