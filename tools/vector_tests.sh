#!/usr/bin/env bash
# The tests that hold the vector code to the Python bodies, under each of its
# implementations:
#   VECTORS="default scalar" bash tools/vector_tests.sh PYTHON [TEST FILE ...]
# runs the test files given, or by default the differential, lane and
# hostile tests below, in tests/ with the interpreter PYTHON and the
# PYTHONPATH of the caller, once for each word of $VECTORS (default:
# "default"): "default" is the implementation the module picks at import,
# any other word the one that APP_PLANNING_TEXT_VECTORS forces (the run first
# checks that the module runs it).  The first run also takes the import and
# Unicode tests, which no implementation changes, and test_vectors.py, which
# compares the passes under every implementation at once (its own rerun of
# some differential files under each is left to the runs here).  Each run is
# limited to $VECTOR_TESTS_TIMEOUT seconds (default 900).
set -euo pipefail
[ $# -ge 1 ] || {
  echo "usage: VECTORS=\"IMPLEMENTATION ...\" bash tools/vector_tests.sh PYTHON [TEST FILE ...]" >&2
  exit 2
}
python=$1
shift
once=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  once=(test_module.py test_import_setup.py test_unicode.py test_vectors.py
    --deselect tests/test_vectors.py::test_the_differential_tests_under_each_implementation)
  files=(test_primitives.py test_patterns.py test_protected.py test_revision_search_widths.py test_revision.py
    test_search.py test_segmentation.py test_hostile_protected.py test_hostile_revision_search.py
    test_hostile_segmentation.py test_fuzz_regressions.py)
fi
cd "$(dirname "$0")/../tests"
status=0
for vectors in ${VECTORS:-default}; do
  [ "$vectors" = default ] && vectors=
  run=(env -u APP_PLANNING_TEXT_VECTORS ${vectors:+APP_PLANNING_TEXT_VECTORS="$vectors"})
  "${run[@]}" "$python" - "$vectors" <<'EOF' || status=1
import sys

import app.planning.text as text

asked = sys.argv[1]
chosen = getattr(type(text._key), "_vectors", None)
running = chosen() if chosen else "(not reported by this build)"
print(f"-- vectors: {running}" + (f", asked for {asked}" if asked else ", as chosen at import"))
if asked and chosen and running != asked:
    sys.exit(f"asked for the {asked} implementation, the module runs {running}")
EOF
  start=$SECONDS
  "${run[@]}" timeout "${VECTOR_TESTS_TIMEOUT:-900}" "$python" -m pytest -q -p no:cacheprovider \
    ${once[@]+"${once[@]}"} "${files[@]}" || status=1
  echo "-- $((SECONDS - start)) s"
  once=()
done
exit $status
