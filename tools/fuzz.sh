#!/usr/bin/env bash
# Coverage-guided fuzzing of the extension with atheris (libFuzzer).
#
#   bash tools/fuzz.sh                          every harness, about 40 s each
#   bash tools/fuzz.sh --seconds 3600 [NAME...]  longer runs of some harnesses
#   bash tools/fuzz.sh --replay NAME FILE...     run harness NAME on saved inputs
#   options: --jobs N (harnesses at a time; default the smaller of 2 and nproc)
#
# Installs clang and its sanitizer runtimes (apt, when root and missing) and
# atheris in .fuzz-venv, builds the extension with libFuzzer coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer into build/dev-fuzz, and runs
# each harness tests/fuzz/fuzz_NAME.py for a bounded time with the sanitizer
# runtime that atheris ships preloaded.  Corpora grow in build/dev-fuzz/corpus
# (seeded from tests/fuzz/seeds); findings land in build/dev-fuzz/findings.
# Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=40
jobs=$(($(nproc) < 2 ? $(nproc) : 2))
names=()
replay=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --replay) names=("$2"); shift 2; replay=("$@"); break ;;
    -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  for harness in tests/fuzz/fuzz_*.py; do
    name=$(basename "$harness" .py)
    names+=("${name#fuzz_}")
  done
fi
for name in "${names[@]}"; do
  test -f "tests/fuzz/fuzz_$name.py" || { echo "no harness tests/fuzz/fuzz_$name.py" >&2; exit 2; }
done

clang=clang-14
started=$(date +%s)
echo "== fuzz: tools"
if ! command -v clang++-14 >/dev/null || ! compgen -G '/usr/lib/llvm-14/lib/clang/*/share/asan_ignorelist.txt' >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
  else
    echo "clang-14 and libclang-rt-14-dev are needed (apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 2
  fi
fi
python=${PYTHON:-python3}
venv="$root/.fuzz-venv"
if ! "$venv/bin/python" -c 'import atheris, app.planning.contracts, cmake, ninja' 2>/dev/null; then
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q atheris==2.3.0 cmake ninja ./contracts
fi

echo "== fuzz: build (libFuzzer coverage, ASan, UBSan)"
PATH="$venv/bin:$PATH" CC=$clang CXX=clang++-14 PYTHON="$venv/bin/python" BUILD_TYPE=RelWithDebInfo \
  bash tools/dev_build.sh fuzz -DAPT_FUZZ=ON >/dev/null
build="$root/build/dev-fuzz"
runtime="$("$venv/bin/python" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
test -f "$runtime"
built=$(date +%s)
sanitized() {
  LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$build/stage" \
    ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$venv/bin/python" "$@"
}
if [ ${#replay[@]} -gt 0 ]; then
  sanitized "tests/fuzz/fuzz_${names[0]}.py" "${replay[@]}"
  exit
fi

run_one() {
  local name=$1
  local corpus="$build/corpus/$name" findings="$build/findings/$name" log="$build/logs/$name.log"
  local seeds="$root/tests/fuzz/seeds/$name"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")" "$seeds"
  rm -f "$findings"/*
  local begin end rc=0
  begin=$(date +%s)
  sanitized "tests/fuzz/fuzz_$name.py" "$corpus" "$seeds" \
    -max_total_time="$seconds" -print_final_stats=1 -print_funcs=0 -max_len=4096 -len_control=20 \
    -timeout=30 -rss_limit_mb=4096 -artifact_prefix="$findings/" >"$log" 2>&1 || rc=$?
  end=$(date +%s)
  local executed found
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  printf '%s %s %s %s %s\n' "$name" "$((end - begin))" "${executed:-0}" "$found" "$rc" >"$build/logs/$name.result"
}

echo "== fuzz: ${#names[@]} harnesses, ${seconds}s each, $jobs at a time"
mkdir -p "$build/logs"
running=0
for name in "${names[@]}"; do
  rm -f "$build/logs/$name.result"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
printf '%-14s %8s %12s %9s\n' harness seconds executions findings
for name in "${names[@]}"; do
  read -r _ time executed found rc <"$build/logs/$name.result" || { time=0 executed=0 found=1 rc=1; }
  printf '%-14s %8s %12s %9s\n' "$name" "$time" "$executed" "$found"
  if [ "$found" -ne 0 ]; then
    status=1
    echo "  finding in $name (exit $rc): log $build/logs/$name.log; replay: bash tools/fuzz.sh --replay $name FILE" >&2
    find "$build/findings/$name" -type f -printf '  %p\n' >&2
    grep -m1 -A3 -E '^(Finding|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$build/logs/$name.log" >&2 || true
  fi
done
echo "build and tools $((built - started))s, total $(($(date +%s) - started))s"
exit $status
