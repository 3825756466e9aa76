#!/usr/bin/env bash
# Tests of a cross-built wheel (tools/cross_build.sh) under Debian's user-mode
# emulator, with the target's own CPython from build/cross-ARCH/root:
#   bash tools/qemu_tests.sh aarch64 DIR [TEST FILE ...]
# installs the wheel in DIR, the contract stand-ins, pytest and hypothesis for
# the target into build/cross-ARCH/site and runs tools/vector_tests.sh there:
# the test files (by default its own) with the vector code the module picks
# and with each implementation in $QEMU_VECTORS forced (default: "default
# scalar", see there), each run limited to $QEMU_TIMEOUT seconds (default 600).
set -euo pipefail
[ $# -ge 2 ] || {
  echo "usage: bash tools/qemu_tests.sh aarch64 DIR [TEST FILE ...]" >&2
  exit 2
}
repo=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-python3}
# shellcheck source=tools/cross_target.sh
source "$repo/tools/cross_target.sh"
arch=$1
cross_arch "$arch"
wheel=$(ls "$2"/app_planning_text-*-linux_"$arch".whl)
shift 2
cross_need "$emulator" qemu-user debootstrap debootstrap dpkg-deb dpkg
cross_root

# The target's interpreter.  Its sys.executable is this script, so the
# interpreters the tests start run under the emulator too.
interpreter="$cross_dir/$cross_python"
printf '#!/bin/sh\nPYTHONHOME=/usr exec %s -L %q -0 "$0" %q "$@"\n' \
  "$emulator" "$target_root" "$target_root/usr/bin/$cross_python" >"$interpreter"
chmod +x "$interpreter"

version=$(cross_config VERSION)
site="$cross_dir/site"
rm -rf "$site" "$cross_dir/contracts"
"$python" -m pip wheel -q --no-deps -w "$cross_dir/contracts" "$repo/contracts"
"$python" -m pip install -q --target "$site" --platform "manylinux2014_$arch" --platform "linux_$arch" \
  --python-version "$version" --only-binary=:all: "$wheel" "$cross_dir"/contracts/*.whl pytest hypothesis

PYTHONPATH="$site" VECTORS="${QEMU_VECTORS:-default scalar}" VECTOR_TESTS_TIMEOUT=${QEMU_TIMEOUT:-600} \
  bash "$repo/tools/vector_tests.sh" "$interpreter" "$@"
