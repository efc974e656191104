#!/bin/bash
# Builds libzip and libpff from Debian's source packages (the versions the -dev packages install)
# with the fuzz build's flags into <fuzz build>/outside-fuzz/prefix, so the ZIP and PST targets
# are guided by coverage inside those parsers too. The fuzz build's configure finds them through
# pkg-config. Prints the prefix on success; without network or source packages it says so and
# exits 1, and the fuzz build uses Debian's uninstrumented libraries.
set -euo pipefail
build=${1:?usage: build-fuzz-libs.sh <fuzz build folder>}
mkdir -p "$build"
top=$(cd "$build" && pwd)/outside-fuzz
prefix=$top/prefix
if [ -f "$prefix/.built" ]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$top"
mkdir -p "$top/apt/lists/partial" "$top/apt/parts" "$top/src" "$prefix"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat >"$top/apt/parts/src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# A private source list and state: the machine's apt configuration is left as it is.
apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$top/apt/parts"
     -o Dir::State::Lists="$top/apt/lists" -o Dir::Cache="$top/apt/cache"
     -o APT::Sandbox::User=root)
log=$top/build.log
fail() {
  echo "build-fuzz-libs: $1 (log: $log); the fuzz build uses Debian's uninstrumented libzip and libpff" >&2
  exit 1
}
apt-get "${apt[@]}" update >"$log" 2>&1 || fail "no Debian source index"
(cd "$top/src" && apt-get "${apt[@]}" source libzip libpff) >>"$log" 2>&1 ||
  fail "apt-get source libzip libpff failed"

# The same instrumentation as the project's libraries (clang, ASan, coverage counters); UBSan is
# left out: a report inside these libraries would stop every run without being ours to mend.
fuzz_cflags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,fuzzer-no-link"
fuzz_ldflags="-fsanitize=address"
jobs=${JOBS:-$(nproc)}

zipsrc=$(find "$top/src" -maxdepth 1 -type d -name 'libzip-*' | head -1)
[ -n "$zipsrc" ] || fail "libzip source not unpacked"
CC=clang CFLAGS="$fuzz_cflags" LDFLAGS="$fuzz_ldflags" \
cmake -S "$zipsrc" -B "$top/libzip-build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DCMAKE_SKIP_INSTALL_RPATH=ON >>"$log" 2>&1 || fail "libzip configure failed"
cmake --build "$top/libzip-build" -j "$jobs" >>"$log" 2>&1 || fail "libzip build failed"
cmake --install "$top/libzip-build" >>"$log" 2>&1 || fail "libzip install failed"

pffsrc=$(find "$top/src" -maxdepth 1 -type d -name 'libpff-*' | head -1)
[ -n "$pffsrc" ] || fail "libpff source not unpacked"
# configure's few hundred probe programs are built plainly (instrumented links are slow); the
# library itself gets the flags at make time.
(cd "$pffsrc" && ./configure CC=clang CFLAGS="-g -O1" --prefix="$prefix" --libdir="$prefix/lib" \
   --enable-shared --disable-static --disable-python --without-libfuse \
   --disable-dependency-tracking &&
 make -j "$jobs" CFLAGS="$fuzz_cflags" LDFLAGS="$fuzz_ldflags" && make install) >>"$log" 2>&1 ||
  fail "libpff build failed"

touch "$prefix/.built"
echo "$prefix"
