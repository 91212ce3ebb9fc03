#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (build folder build-fuzz) and runs each for the given seconds, at most FUZZ_JOBS (default 3) at
# once, one core each. Every target starts from its kept corpus; new inputs go to a scratch
# corpus in build-fuzz/runs/<target>/, never into the tree. Prints one line per target:
#   <target>  executions <n>  coverage <edges>  crashes <n>  [artifacts]
# A crash, leak or hang stops that target's run and leaves its input in build-fuzz/runs/<target>/.
#   scripts/fuzz.sh [seconds-per-target] [target-name-pattern]
# The targets are listed in build-fuzz/fuzz_targets.txt (name, program, kept corpus, dictionary).
# FUZZ_MERGE=1 afterwards merges each scratch corpus into the kept corpus (-merge=1), keeping
# only inputs that add coverage.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
pattern=${2:-.}
jobs=${FUZZ_JOBS:-3}
build=build-fuzz

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVARNEX_FUZZERS=ON -DVARNEX_SANITIZE=ON -DVARNEX_BUILD_TESTS=OFF -DVARNEX_BUILD_BENCHMARKS=OFF \
  "${launcher[@]}" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }

mapfile -t targets < <(awk -v p="$pattern" '$1 ~ p' "$build/fuzz_targets.txt")
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target matches '$pattern'" >&2; exit 1; }
names=()
for line in "${targets[@]}"; do names+=("${line%% *}"); done
cmake --build "$build" -j "$jobs" --target "${names[@]}" >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local name binary corpus dict
  read -r name binary corpus dict <<<"$1"
  local dir=$build/runs/$name
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$dir/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  "$binary" "${args[@]}" "$dir/corpus" "$corpus" >"$dir/log" 2>&1 || true
  if [ "${FUZZ_MERGE:-0}" = 1 ] && ! ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* >/dev/null 2>&1; then
    local merged=$dir/merged
    mkdir -p "$merged"
    "$binary" -merge=1 "$merged" "$corpus" "$dir/corpus" >"$dir/merge.log" 2>&1
    rm -f "$corpus"/*
    cp "$merged"/* "$corpus"/
  fi
}

summary() {
  local name=$1 dir=$build/runs/$1
  local runs cov crashes artifacts
  runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$dir/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | awk '{print $2}')
  artifacts=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort | tr '\n' ' ')
  crashes=$(printf '%s' "$artifacts" | wc -w)
  if [ -z "$runs" ]; then  # died before the final statistics (a crash): count from the last status line
    runs=$(grep -o '^#[0-9]*' "$dir/log" | tail -1 | tr -d '#')
    [ "$crashes" -gt 0 ] || crashes=1
  fi
  printf '%-24s executions %10s  coverage %6s  crashes %s  %s\n' "$name" "${runs:-0}" "${cov:-0}" "$crashes" "$artifacts"
}

export -f run_one
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -d '\n' -n 1 bash -c 'run_one "$1"' _ || true
total=0
for name in "${names[@]}"; do
  summary "$name"
  n=$(awk '/stat::number_of_executed_units:/ {print $2}' "$build/runs/$name/log" | tail -1)
  total=$((total + ${n:-0}))
done
echo "total executions $total"
