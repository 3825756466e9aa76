#!/usr/bin/env bash
# Set up .venv with the library and the contract stand-ins, then run the
# planning command on the bundled sample script, or on the arguments given
# (a script file or -, and the command's options: see plan-script --help).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
"$python" -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q ./contracts ".[plot]"
.venv/bin/plan-script "$@"
