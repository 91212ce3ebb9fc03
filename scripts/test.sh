#!/usr/bin/env bash
# Sets up this machine (Debian 12) and runs every test twice: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Between them it builds the benchmarks' Release
# configuration (not run). Fails on the first failing step.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# A private Firebird server for the database tests, stopped on every exit (also when tests fail).
fb_root=$(mktemp -d /tmp/varnex-fbserver-XXXXXX)
trap 'bash tools/firebird/fbserver.sh stop "$fb_root"' EXIT
bash tools/firebird/fbserver.sh start "$fb_root" >/dev/null
# shellcheck disable=SC1091
source "$fb_root/env.sh"

run_suite() {
  local build_dir=$1
  shift
  echo "== configure and build $build_dir"
  cmake -S . -B "$build_dir" -G Ninja "$@"
  cmake --build "$build_dir" -j "$jobs"
  echo "== tests in $build_dir"
  ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --no-tests=error
}

# CI builds with VARNEX_WERROR: a new warning fails the run.
run_suite build -DVARNEX_WERROR=ON
# The benchmarks' build as scripts/bench.sh makes it, with VARNEX_WERROR: the optimiser of a
# Release build reports warnings of its own. Built only; the benchmarks are not run here.
echo "== configure and build build-bench"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEX_BUILD_TESTS=OFF -DVARNEX_WERROR=ON
cmake --build build-bench -j "$jobs"
# The sanitizer suite runs in the C locale (the plain one keeps the machine's), so that code which
# converts text through the process locale (archive names, database file names, gbak) is tried
# in both.
# intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 misreads a dynamic TLS block that
# happens to start 16 bytes into a page as a glibc 2.19 one, and the leak check at exit then dies
# with "Tracer caught signal 11" (google/sanitizers#1322); which test it hits depends on heap layout.
LC_ALL=C ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DVARNEX_SANITIZE=ON -DVARNEX_BUILD_BENCHMARKS=OFF -DVARNEX_WERROR=ON
