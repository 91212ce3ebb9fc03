#!/usr/bin/env bash
# Builds the project and runs every benchmark program (targets named *_bench), one after another.
# Each prints lines "bench <case>: ours <x> <unit>, <peer> <y> <unit>, ratio <r>".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
echo "cores: $(nproc)"
find build-bench -type f -name '*_bench' -perm -u+x | sort | while read -r bench; do
  echo "== $bench"
  "$bench"
done
