#!/usr/bin/env bash
# Builds the Debian package from the build directory BUILD and checks it: it holds the binary,
# the manual page and the support file field.go, it depends on the package of every shared library the binary links,
# the packaged binary runs, and lintian reports no error.
#   tests/e2e/package_deb_test.sh BUILD
set -euo pipefail
build=${1:?usage: package_deb_test.sh BUILD}
work=$(mktemp -d /tmp/vx_deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in $work/out" >&2; exit 1; }
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $1, $NF}')
for want in '-rwxr-xr-x ./usr/bin/vantrex' '-rw-r--r-- ./usr/share/man/man1/vantrex.1.gz' \
  '-rw-r--r-- ./usr/share/doc/vantrex/copyright' '-rw-r--r-- ./usr/share/vantrex/field.go'; do
  grep -qxF -- "$want" <<<"$contents" || fail "package lacks '$want'"
done

# Every library the binary links, found as the dynamic loader finds it, belongs to a package
# that the Depends field names.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends field"
depends_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//')
needed=$(objdump -p "$build/bin/vantrex" | awk '$1 == "NEEDED" {print $2}')
[ -n "$needed" ] || fail "objdump found no NEEDED entries"
for lib in $needed; do
  path=$(ldd "$build/bin/vantrex" | awk -v lib="$lib" '$1 == lib {print $3}')
  [ -n "$path" ] || { fail "ldd does not resolve $lib"; continue; }
  owner=
  for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || { fail "no package owns $path ($lib)"; continue; }
  grep -qxF "$owner" <<<"$depends_names" || fail "$lib comes from $owner, which Depends lacks: $depends"
done

# The packaged (stripped) binary is the program: its help is the usage text.
dpkg-deb -x "$deb" "$work/root"
help_status=0
"$work/root/usr/bin/vantrex" -h >"$work/help.out" 2>"$work/help.err" || help_status=$?
[ "$help_status" -eq 0 ] || fail "packaged vantrex -h exited $help_status"
grep -qxF 'vantrex - generate GORM models with column descriptors' "$work/help.err" ||
  fail "packaged vantrex -h printed no usage text"
# The shipped support file is the module's own, byte for byte.
cmp -s "$work/root/usr/share/vantrex/field.go" "$(dirname "$0")/../../field.go" ||
  fail "the packaged field.go is not the repository's"
# Its version line names the package's version, and the maintainer is the project.
version_line=$("$work/root/usr/bin/vantrex" -version | tail -n 1)
[[ "$version_line" == "vantrex $(dpkg-deb -f "$deb" Version) ("?*")" ]] ||
  fail "packaged vantrex -version printed '$version_line'"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" == "vantrex developers <"*@*">" && "$maintainer" != *example.* ]] ||
  fail "maintainer '$maintainer' does not name the project"
grep -qx 'License: Expat' "$work/root/usr/share/doc/vantrex/copyright" ||
  fail "the copyright file does not give the MIT (Expat) licence"
zcat "$work/root/usr/share/man/man1/vantrex.1.gz" | grep -q '^\.TH VANTREX 1' ||
  fail "the manual page is not the vantrex page"

if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package ok: $(basename "$deb"); Depends: $depends"
