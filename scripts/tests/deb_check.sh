#!/usr/bin/env bash
# The device build's packages as a clean board gets them: both unpack into a scratch root, each is
# Multi-Arch: same with its copyright and changelog, the library's Depends name every library it
# links and ask for versions the machine's armhf packages meet, and the sample device application
# builds against the unpacked SDK alone and runs under qemu-arm; the version is one number in the
# packages, the SONAME, zlumo.pc, the CMake package and the version header; with a native build's
# packages as well, both architectures install side by side into one scratch root.
#   scripts/tests/deb_check.sh BUILD_DIR [NATIVE_BUILD_DIR]
#     BUILD_DIR: the cross build folder where cpack made the .debs; NATIVE_BUILD_DIR: a native
#     build folder where cpack made the amd64 .debs
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
triplet=arm-linux-gnueabihf
fail() { echo "FAIL: $*" >&2; exit 1; }

runtime=$(ls "$build"/libzlumo0_*_armhf.deb) || fail "no libzlumo0 package in $build"
dev=$(ls "$build"/zlumo-dev_*_armhf.deb) || fail "no zlumo-dev package in $build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

for deb in "$runtime" "$dev"; do
  pkg=$(dpkg-deb -f "$deb" Package)
  [ "$(dpkg-deb -f "$deb" Architecture)" = armhf ] || fail "$pkg is not armhf"
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$pkg is not Multi-Arch: same"
  list=$(dpkg-deb -c "$deb")
  for doc in copyright changelog.Debian.gz; do
    grep -q " \./usr/share/doc/$pkg/$doc$" <<<"$list" || fail "$pkg has no /usr/share/doc/$pkg/$doc"
  done
  dpkg-deb -x "$deb" "$root"
done
grep -q "^License: Apache-2.0$" "$root/usr/share/doc/libzlumo0/copyright" || fail "the copyright file names no licence"
cmp -s "$root/usr/share/doc/zlumo-dev/api.md" "$src/docs/api.md" || fail "zlumo-dev's api.md is not docs/api.md"

# Each package holds its half: the library under its SONAME, and the rest for development.
lib=$root/usr/lib/$triplet
runtime_list=$(dpkg-deb -c "$runtime")
dev_list=$(dpkg-deb -c "$dev")
grep -q "usr/lib/$triplet/libzlumo.so.0 -> " <<<"$runtime_list" || fail "libzlumo0 lacks libzlumo.so.0"
grep -Eq "usr/include|libzlumo\.so -> |\.pc$" <<<"$runtime_list" && fail "libzlumo0 holds development files"
for f in "usr/lib/$triplet/libzlumo.so -> " "usr/include/zlumo/ZLumoSDK.h" "usr/lib/$triplet/pkgconfig/zlumo.pc" \
         "usr/lib/$triplet/cmake/zlumo/zlumoConfig.cmake" "usr/share/doc/zlumo-dev/api.md"; do
  grep -qF "$f" <<<"$dev_list" || fail "zlumo-dev lacks $f"
done
[[ "$(dpkg-deb -f "$dev" Depends)" == *"libzlumo0 (= "* ]] || fail "zlumo-dev does not depend on its library"

# Depends: every library libzlumo.so.0 needs comes from a listed package, and every listed
# package is installed for armhf at the version asked for.
depends=$(dpkg-deb -f "$runtime" Depends)
echo "libzlumo0 Depends: $depends"
declare -A listed=()
IFS=',' read -ra items <<<"$depends"
for item in "${items[@]}"; do
  first=${item%%|*}
  name=$(awk '{print $1}' <<<"$first")
  listed[$name]=1
  version=$(sed -n 's/.*(\(>=\|=\) *\([^)]*\)).*/\2/p' <<<"$first")
  have=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$name:armhf" 2>/dev/null || true)
  [[ "$have" == installed* ]] || fail "$name:armhf, which libzlumo0 depends on, is not installed"
  if [ -n "$version" ]; then
    dpkg --compare-versions "${have#installed }" ge "$version" || fail "$name:armhf ${have#installed } is older than $version"
  fi
done
for needed in $($triplet-readelf -d "$lib/libzlumo.so.0" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=
  # With the merged /usr a file may be registered under /lib or /usr/lib, by its link or its target.
  real=$(basename "$(readlink -f "/usr/lib/$triplet/$needed" 2>/dev/null || echo "$needed")")
  for path in {/usr,}/lib/$triplet/{$needed,$real}; do
    owner=$(dpkg -S "$path" 2>/dev/null | grep ":armhf: " | head -n 1 | cut -d: -f1) || true
    [ -z "$owner" ] || break
  done
  [ -n "$owner" ] || fail "no armhf package holds $needed"
  [ -n "${listed[$owner]:-}" ] || fail "$needed comes from $owner, which Depends does not list"
done

# One version: the package's, the library file's and SONAME's major, zlumo.pc's, the CMake
# package's and the version header's.
version=$(dpkg-deb -f "$runtime" Version)
[ "$(dpkg-deb -f "$dev" Version)" = "$version" ] || fail "the two packages give different versions"
[ -f "$lib/libzlumo.so.$version" ] || fail "the library is not libzlumo.so.$version"
soname=$($triplet-readelf -d "$lib/libzlumo.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libzlumo.so.${version%%.*}" ] || fail "the SONAME $soname does not carry the major version of $version"
[ "$(sed -n 's/^Version: //p' "$lib/pkgconfig/zlumo.pc")" = "$version" ] || fail "zlumo.pc gives another version"
grep -q "set(PACKAGE_VERSION \"$version\")" "$lib/cmake/zlumo/zlumoConfigVersion.cmake" ||
  fail "the CMake package gives another version"
grep -q "^#define ZLUMO_VERSION_STRING \"$version\"$" "$root/usr/include/zlumo/zlumo_version.h" ||
  fail "zlumo_version.h gives another version"
[ "$(dpkg-deb -I "$runtime" shlibs)" = "libzlumo ${version%%.*} libzlumo0 (>= $version)" ] ||
  fail "libzlumo0's shlibs file does not name the library"
[ "$(dpkg-deb -I "$runtime" triggers)" = "activate-noawait ldconfig" ] || fail "libzlumo0 has no ldconfig trigger"
dpkg-deb -I "$runtime" postinst >/dev/null 2>&1 && fail "libzlumo0 still has maintainer scripts"

# Side by side with the native packages: dpkg installs all four into one scratch root, as it does on
# a machine that builds for the board (both Multi-Arch: same, the shared files the same bytes).
if [ -n "${2:-}" ]; then
  native=$(cd "$2" && pwd)
  co=$work/co
  mkdir -p "$co/var/lib/dpkg/updates" "$co/var/lib/dpkg/info"
  : >"$co/var/lib/dpkg/status"
  dpkg --root="$co" --add-architecture armhf
  debs=("$native"/libzlumo0_"$version"_amd64.deb "$native"/zlumo-dev_"$version"_amd64.deb "$runtime" "$dev")
  for deb in "${debs[@]}"; do [ -f "$deb" ] || fail "no $deb"; done
  # Their library dependencies are not in the scratch root; only the packages' own files are checked.
  dpkg --root="$co" --force-depends --force-script-chrootless -i "${debs[@]}" >"$work/co.log" 2>&1 ||
    { cat "$work/co.log" >&2; fail "the amd64 and armhf packages do not install side by side"; }
  for arch in amd64 armhf; do
    dpkg --root="$co" -s "libzlumo0:$arch" 2>/dev/null | grep -q '^Status: install ok installed$' ||
      fail "libzlumo0:$arch did not install beside the other architecture"
  done
  echo "the amd64 and armhf packages install side by side"
fi

# The sample against the unpacked SDK alone.
cmake -S "$src/examples/zlumo-device" -B "$work/sample" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/armhf-toolchain.cmake" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/sample" >/dev/null
qemu-arm -L / -E LD_LIBRARY_PATH="$lib" "$work/sample/zlumo-device" --help >/dev/null \
  || fail "the sample built against the packages does not run"
echo "the armhf packages unpack, their dependencies are met and the sample builds and runs against them"
