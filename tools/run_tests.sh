#!/usr/bin/env bash
# Set up a virtual environment in .venv, install the contract stand-ins and
# the library with its test dependencies, and run the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
"$python" -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q ./contracts
.venv/bin/python -m pip install -q ".[test]"
cd tests && ../.venv/bin/python -m pytest -q -p no:cacheprovider "$@"
