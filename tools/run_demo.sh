#!/usr/bin/env bash
# Set up .venv with the library and the contract stand-ins, then plan the
# bundled sample script (or the script given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
"$python" -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q ./contracts .
.venv/bin/python examples/plan.py "$@"
