# Sourced by tools/cross_build.sh and tools/qemu_tests.sh (with $repo set to
# the checkout): the Debian root of a target architecture with its CPython
# 3.11 in build/cross-ARCH/root.  Its packages are only unpacked, never
# installed, so that none of its programs runs while it is made.
#
#   cross_arch ARCH    names of the target (Debian architecture, GNU triplet,
#                      emulator) and its folders
#   cross_need CMD PKG ...
#                      installs the Debian packages PKG whose command CMD is
#                      missing (as root), or says which are needed
#   cross_root         makes the target root, unless it is already there
#   cross_config NAME  a value of the target interpreter's build configuration

# Bookworm's python3 is CPython 3.11, the version the module is built for.
cross_release=bookworm
cross_python=python3.11

cross_arch() {
  case "$1" in
    aarch64) debian_arch=arm64 triple=aarch64-linux-gnu emulator=qemu-aarch64 ;;
    *)
      echo "$(basename "$0"): unknown architecture '$1' (known: aarch64)" >&2
      exit 2
      ;;
  esac
  cross_dir="$repo/build/cross-$1"
  target_root="$cross_dir/root"
}

cross_need() {
  local missing=()
  while [ $# -ge 2 ]; do
    command -v "$1" >/dev/null || missing+=("$2")
    shift 2
  done
  [ ${#missing[@]} -eq 0 ] && return
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "$(basename "$0"): needs Debian's ${missing[*]}" >&2
    exit 1
  fi
}

# The Debian mirror this machine's apt takes the release from.
cross_mirror() {
  "${python:-python3}" - "$cross_release" /etc/apt/sources.list /etc/apt/sources.list.d/* <<'EOF'
import re
import sys

release, *files = sys.argv[1:]
for name in files:
    try:
        with open(name, encoding="utf-8") as file:
            text = file.read()
    except OSError:
        continue
    if name.endswith(".sources"):  # deb822 stanzas
        for stanza in re.split(r"\n\s*\n", text):
            fields = dict(re.findall(r"^(\w[\w-]*):[ \t]*(.*)$", stanza, re.M))
            if "deb" in fields.get("Types", "").split() and release in fields.get("Suites", "").split():
                print(fields["URIs"].split()[0])
                sys.exit()
    else:
        for line in text.splitlines():
            words = re.sub(r"\[[^]]*\]", " ", line.split("#")[0]).split()
            if len(words) >= 3 and words[0] == "deb" and words[2] == release:
                print(words[1])
                sys.exit()
sys.exit(f"no apt source of Debian {release} on this machine")
EOF
}

cross_root() {
  local request="$debian_arch $cross_release $cross_python lib$cross_python-dev"
  local stamp="$target_root/.cross-root"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$request" ]; then
    return
  fi
  local mirror
  mirror=$(cross_mirror)
  case "$mirror" in
    http://* | https://*) ;;
    *)
      echo "$(basename "$0"): the apt source '$mirror' is not an http(s) mirror" >&2
      exit 1
      ;;
  esac
  rm -rf "$target_root"
  mkdir -p "$cross_dir"
  debootstrap --foreign --arch="$debian_arch" --variant=minbase --include="$cross_python,lib$cross_python-dev" \
    "$cross_release" "$target_root" "$mirror" >"$cross_dir/debootstrap.log" 2>&1 ||
    {
      tail -20 "$cross_dir/debootstrap.log" >&2
      exit 1
    }
  local deb
  for deb in "$target_root"/var/cache/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$target_root"
  done
  test -x "$target_root/usr/bin/$cross_python"
  echo "$request" >"$stamp"
}

# Read from the target's sysconfig data as text, not by running it.
cross_config() {
  "${python:-python3}" - "$target_root/usr/lib/$cross_python/_sysconfigdata__linux_$triple.py" "$1" <<'EOF'
import ast
import sys

path, name = sys.argv[1:]
with open(path, encoding="utf-8") as file:
    for node in ast.parse(file.read()).body:
        if isinstance(node, ast.Assign) and [t.id for t in node.targets if isinstance(t, ast.Name)] == ["build_time_vars"]:
            print(ast.literal_eval(node.value)[name])
EOF
}
