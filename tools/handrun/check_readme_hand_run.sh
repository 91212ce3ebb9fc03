#!/usr/bin/env bash
# Runs the lines of the README's section "Running the programs by hand" as they stand: every
# ```bash block between "<!-- hand run: begin -->" and "<!-- hand run: end -->", in order, in one
# bash shell in the source folder, with B set to the build folder, an environment of PATH, HOME
# and the locale alone, and no display (Qt's offscreen platform). The demo runs it last. Before the last block (the end of the run) it checks what the section says happens:
# the arguments the main application received, the program files portiq brought, the installer
# renova started; afterwards that renova ended with exit code 1 and the run left nothing behind.
#
#   check_readme_hand_run.sh <README.md> <build folder>   (exit code 0: the lines work as written)
set -euo pipefail
readme=$(realpath "$1")
build=$(realpath "$2")
source_dir=$(dirname "$readme")

scratch=$(mktemp -d)
cleanup() {
  # A run stopped half-way leaves its server behind: stop exactly the ones under this scratch.
  for root in "$scratch"/tmp/*/fb; do
    [ -d "$root" ] && bash "$source_dir/tools/firebird/fbserver.sh" stop "$root" >/dev/null 2>&1 || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/tmp"

awk -v out="$scratch/block" '
  /^<!-- hand run: begin -->$/ { inside = 1; n++; next }
  /^<!-- hand run: end -->$/ { inside = 0; next }
  inside && !/^```/ { print > (out n) }
' "$readme"
blocks=$(find "$scratch" -maxdepth 1 -name 'block*' | wc -l)
if [ "$blocks" -lt 2 ]; then
  echo "FAIL: the README has $blocks hand-run block(s)" >&2
  exit 1
fi

{
  echo 'set -euo pipefail'
  echo "cd '$source_dir'"
  echo "B='$build'"
  for ((i = 1; i < blocks; ++i)) do cat "$scratch/block$i"; done
  cat <<'CHECKS'
fail() { echo "FAIL: $*" >&2; exit 1; }
for _ in {1..50}; do [ -f "$W/installer-ran" ] && break; sleep 0.1; done
[ -f "$W/installer-ran" ] || { sed 's/\r$//' "$W/ws/bin/renova.log" >&2; fail "renova did not start the downloaded installer"; }
diff <(printf 'login=true\nlc_ctype=WIN1250\nuser_name=DEMO\npassword=%s\nsql_role_name=RO\n' "$DEMO_PASSWORD") \
  "$W/ws/bin/varnex.exe.args" >/dev/null || fail "the main application received other arguments"
for file in readme.txt varnex.ini novinky.txt; do
  cmp -s "scripts/demo/files/$file" "$W/ws/bin/$file" || fail "portiq did not bring bin/$file"
done
[ -s "$W/ws/bin/renova.log" ] || fail "renova wrote no log"
echo "$W" >"$HAND_RUN_FOLDER_RECORD"
CHECKS
  cat "$scratch/block$blocks"
} >"$scratch/run.sh"

status=0
env -i PATH="$PATH" HOME="$HOME" ${LANG:+LANG="$LANG"} ${LC_ALL:+LC_ALL="$LC_ALL"} TMPDIR="$scratch/tmp" \
  HAND_RUN_FOLDER_RECORD="$scratch/folder" bash "$scratch/run.sh" >"$scratch/out.log" 2>&1 || status=$?
cat "$scratch/out.log"
[ "$status" -eq 0 ] || { echo "FAIL: the hand run stopped with status $status" >&2; exit 1; }
grep -qx 'renova: exit code 1' "$scratch/out.log" || { echo "FAIL: renova did not end with exit code 1" >&2; exit 1; }
folder=$(cat "$scratch/folder")
[ ! -e "$folder" ] || { echo "FAIL: the end of the run left $folder" >&2; exit 1; }
echo "the README's hand run works as written"
