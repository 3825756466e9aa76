#!/usr/bin/env bash
# Cross build: writes the wheel for another architecture into DIR,
#   bash tools/cross_build.sh aarch64 DIR
# compiled by Debian's cross compiler (tools/aarch64-linux-gnu.cmake) against
# Debian's CPython 3.11 of that architecture, unpacked into
# build/cross-aarch64/root (tools/cross_target.sh).  The building interpreter
# ($PYTHON, CPython 3.11) runs the generators: its Unicode tables are those of
# every 3.11, the target's included.  Run the tests on the wheel with
# tools/qemu_tests.sh.  APT_WERROR=ON makes warnings errors.
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: bash tools/cross_build.sh aarch64 DIR" >&2
  exit 2
}
repo=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-python3}
# shellcheck source=tools/cross_target.sh
source "$repo/tools/cross_target.sh"
cross_arch "$1"
cross_need debootstrap debootstrap dpkg-deb dpkg "$triple-g++" "g++-$triple"
cross_root

version=$(cross_config VERSION)
building=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
if [ "$version" != "$building" ]; then
  echo "cross_build.sh: the target's Python is $version, the building one $building" >&2
  exit 1
fi

# The target's headers, with its own pyconfig.h in place of Debian's
# dispatching one (which reads it from the multiarch folder).
include="$cross_dir/include/python$version"
rm -rf "$include"
mkdir -p "$include"
ln -s "$target_root$(cross_config INCLUDEPY)"/* "$include/"
ln -sfn "$target_root/usr/include/$(cross_config MULTIARCH)/python$version/pyconfig.h" "$include/pyconfig.h"

soabi=$(cross_config SOABI)
nodot=${version/./}
mkdir -p "$2"
"$python" -m pip wheel -q --no-deps -w "$2" "$repo" \
  -C cmake.toolchain-file="$repo/tools/$triple.cmake" \
  -C cmake.define.Python_INCLUDE_DIR="$include" \
  -C cmake.define.APT_TARGET_SOABI="$soabi" \
  -C build-dir="$cross_dir/wheel" \
  -C wheel.tags="cp$nodot-cp$nodot-linux_$1"
ls "$2"/app_planning_text-*-linux_"$1".whl
