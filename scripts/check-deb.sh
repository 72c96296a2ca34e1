#!/usr/bin/env bash
# Checks a Debian package of pcdconv: its name, the files it holds, its
# control fields, its changelog, that the program it installs converts the
# sample, and that lintian finds nothing to say of it, down to its pedantic
# notes, with no overrides.
#
#   scripts/check-deb.sh PACKAGE.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$1
version=$(sed -n 's/^project(pcdconv VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
arch=$(dpkg --print-architecture)
fail() { echo "FAIL: $deb: $*"; exit 1; }

[ "$(basename "$deb")" = "pcdconv_${version}_${arch}.deb" ] || fail "not named pcdconv_${version}_${arch}.deb"

# Every file, and nothing else: the program, its manual page, its documents
# (the licence is in copyright).
listing=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
expected=$(sort <<'LIST'
./usr/bin/pcdconv
./usr/share/doc/pcdconv/README
./usr/share/doc/pcdconv/changelog.gz
./usr/share/doc/pcdconv/copyright
./usr/share/man/man1/pcdconv.1.gz
LIST
)
[ "$files" = "$expected" ] || fail "holds"$'\n'"$files"$'\n'"where it should hold"$'\n'"$expected"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/pcdconv$' <<<"$listing" || fail "usr/bin/pcdconv is not an executable of root's"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = pcdconv ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# A one-line summary and a long description under it.
desc=$(field Description)
[ "$(wc -l <<<"$desc")" -ge 2 ] && [ -n "$(head -1 <<<"$desc")" ] || fail "Description: $desc"
# The C library as shlibdeps finds it; the C++ runtime is linked in.
depends=$(field Depends)
[[ "$depends" =~ (^|, )libc6\ \(\>=\ [0-9.]+\)(,|$) ]] || fail "Depends: $depends (no libc6 with its version)"
[[ "$depends" != *libstdc++* && "$depends" != *libgcc* ]] || fail "Depends: $depends (the C++ runtime is linked in)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
grep -q "^\.TH PCDCONV 1 .* \"pcdconv $version\"" <<<"$(gzip -dc "$root/usr/share/man/man1/pcdconv.1.gz")" ||
  fail "the manual page does not name version $version"
cmp -s "$root/usr/share/doc/pcdconv/README" "$here/../doc/user-readme.txt" || fail "README is not the user's (doc/user-readme.txt)"
grep -qF "$(head -3 "$here/../LICENSE" | tail -1)" "$root/usr/share/doc/pcdconv/copyright" || fail "copyright holds no licence"
[ "$(gzip -dc "$root/usr/share/doc/pcdconv/changelog.gz" | head -1)" = "pcdconv ($version) unstable; urgency=medium" ] ||
  fail "the changelog's newest entry is not version $version"
"$here/check-published.sh" "$here/../sample" "$root/usr/bin/pcdconv" >/dev/null || fail "the packaged program fails on the sample"

command -v lintian >/dev/null || fail "no lintian to check it with (apt-get install lintian)"
lintian --pedantic -I -E --fail-on error,warning,info,pedantic "$deb" || fail "lintian has something to say (above)"

echo "$deb: Depends: $depends"
echo "$listing"
