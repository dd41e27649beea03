#!/usr/bin/env bash
# The whole test suite built and run under the sanitizers; exits non-zero on any report.
#
#   bash tools/sanitize.sh                 AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   bash tools/sanitize.sh thread          ThreadSanitizer, in build-tsan/
#   bash tools/sanitize.sh address -R Scan extra arguments go to ctest
#
# Every test runs, the host tests too (the bundles they load are built with the same sanitizers).
# Reports go to files under <build>/sanitizer-logs rather than only to a test's output, so a report
# from any process counts: the tests, a program they start, or the test listing during the build.
# ZT_SANITIZE_JOBS sets the parallelism of the build and the run (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=address
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then mode=$1; shift; fi
# A test's time limit: ThreadSanitizer slows the longest product renders five to fifteen times.
case "$mode" in
    address) build="$root/build-asan"; timeout=900 ;;
    thread)  build="$root/build-tsan"; timeout=2400 ;;
    *) echo "usage: $0 [address|thread] [ctest arguments...]" >&2; exit 2 ;;
esac
jobs=${ZT_SANITIZE_JOBS:-$(nproc)}
logs="$build/sanitizer-logs"
supp="$root/tools/sanitize"

# One options string per sanitizer, shared by the build (which runs the test binaries to list their
# tests) and the run.
#
# intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block for one with the header of a
# glibc older than 2.25 whenever the block happens to start 16 bytes into a page, and reads the two
# words before it as an address and a length. In a process that has loaded a bundle (the host tests)
# the leak check at exit then crashes now and then, after every test has passed, with "Tracer caught
# signal 11" and no report. Without the interceptor those blocks are ordinary heap blocks, reached
# through the thread's table of them, so the leak check still sees what they point to.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0:log_path=$logs/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$logs/tsan"

rm -rf "$logs"
mkdir -p "$logs"

if [ "$mode" = thread ]; then sanitize=thread; else sanitize=ON; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZT_SANITIZE="$sanitize" -DZT_BUILD_BENCH=OFF -DZT_BUILD_TESTS=ON
cmake --build "$build" --parallel "$jobs"

status=0
(cd "$build" && xvfb-run -a -s "-screen 0 1920x1080x24" \
     ctest --output-on-failure --parallel "$jobs" --timeout "$timeout" "$@") || status=$?

# JUCE forks a child to ask gsettings for the dark mode when a test first opens the desktop; under
# the sanitizer runtime a fork taken while another thread holds the allocator's lock leaves that
# child spinning before its exec, after its test has passed. End any such leftover of this build.
pkill -f "^$build/tests/" 2>/dev/null || true

# A report in a process whose exit status nobody checks still fails the run.
if compgen -G "$logs/*" >/dev/null; then
    echo "Sanitizer reports:" >&2
    for log in "$logs"/*; do
        echo "=== $log" >&2
        cat "$log" >&2
    done
    status=1
fi
exit "$status"
