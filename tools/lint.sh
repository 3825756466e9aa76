#!/usr/bin/env bash
# The style checks CI runs: ruff (lint and format) and clang-format.
# With --fix, apply the fixes instead of reporting them.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-$(dirname "$(command -v ruff || echo .ci-venv/bin/ruff)")}
if [ "${1:-}" = "--fix" ]; then
  "$bin/ruff" check --fix .
  "$bin/ruff" format .
  find src tools -name '*.cpp' -o -name '*.hpp' | xargs "$bin/clang-format" -i
else
  "$bin/ruff" check .
  "$bin/ruff" format --check .
  find src tools -name '*.cpp' -o -name '*.hpp' | xargs "$bin/clang-format" --dry-run -Werror
fi
# Each source folder includes only its own layer and those below it.
"$bin/python" tools/check_layers.py
