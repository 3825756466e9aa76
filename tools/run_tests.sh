#!/usr/bin/env bash
# Build the sdist and, from it, the wheel (python -m build), install the wheel
# with its test dependencies and the contract stand-ins into a fresh virtual
# environment in .venv, and run the test suite against that installation.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
"$python" -m venv --clear .venv
.venv/bin/python -m pip install -q --upgrade pip build
rm -rf build/dist && mkdir -p build
.venv/bin/python -m build -o build/dist . >build/dist.log 2>&1 || { cat build/dist.log; exit 1; }
wheel=$(ls build/dist/app_planning_text-*.whl)
.venv/bin/python -m pip install -q ./contracts "$wheel[test]"
cd tests && ../.venv/bin/python -m pytest -q -rs -p no:cacheprovider "$@"
