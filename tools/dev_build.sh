#!/usr/bin/env bash
# Developer build: configure and build the extension into build/dev-NAME and
# stage it with the planning command as build/dev-NAME/stage/app/planning/.  Run the tests with
#   PYTHONPATH=build/dev-NAME/stage python -m pytest tests
# (the contract stand-ins must be installed: pip install ./contracts).
# Extra CMake options may follow the name, e.g. -DAPT_SANITIZE=ON.
set -euo pipefail
name=${1:-default}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/dev-$name"
python=${PYTHON:-python3}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DPython_EXECUTABLE="$(command -v "$python")" "$@" >/dev/null
cmake --build "$build" 2>&1 | grep -v '^\[' || true
test -f "$build"/text.*.so
mkdir -p "$build/stage/app/planning"
cp "$build"/text.*.so "$build"/_text_unicode.*.so "$build/stage/app/planning/"
cp "$root"/src/app/planning/text.pyi "$root"/src/app/planning/py.typed "$root"/src/app/planning/_text_testing.py \
  "$build/stage/app/planning/"
rm -rf "$build/stage/app/planning/textplan"
cp -r "$root"/src/app/planning/textplan "$build/stage/app/planning/textplan"
echo "PYTHONPATH=$build/stage"
