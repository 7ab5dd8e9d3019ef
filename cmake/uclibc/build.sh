#!/usr/bin/env bash
# Builds the board's C library from the uClibc-ng source tarball into a
# sysroot: usr/include (the library's headers and the Linux user-space API
# headers they include), usr/lib/{crt1.o,crti.o,crtn.o,libc.a}.
#   build.sh TARBALL CONFIG PAGESIZE_SOURCE UAPI_INCLUDE_DIR OUT_DIR
# Everything goes under OUT_DIR (src/, sysroot/, build.log); OUT_DIR/stamp is
# written last, when the library is complete.
set -euo pipefail
tarball=$1 config=$2 pagesize=$3 uapi=$4 out=$5
cross=mips-linux-gnu-
# The kernel's user-space API headers the library's own headers include.
uapi_dirs=(linux asm asm-generic mtd)
log=$out/build.log

fail() {
  echo "board C library: $*; see $log" >&2
  exit 1
}

rm -rf "$out"
mkdir -p "$out/src" "$out/kernel-headers"
: >"$log"
echo "building the board's C library ($(basename "$tarball")) in $out..." >&2
tar -xJf "$tarball" -C "$out/src" --strip-components=1 >>"$log" 2>&1 || fail "cannot unpack $tarball"

# The configuration: the board's choices, the library's defaults for the rest.
# Any choice that does not survive (a misspelt or unmet one, or one left off
# that another turns on) is an error.
cp "$config" "$out/src/.config"
unset MAKEFLAGS MFLAGS MAKELEVEL
make -C "$out/src" ARCH=mips olddefconfig >>"$log" 2>&1 || fail "configuration failed"
"$(dirname "$0")/check-config.sh" "$config" "$out/src/.config" >>"$log" 2>&1 ||
  fail "$(grep -m1 '^configuration lost' "$log")"

for d in "${uapi_dirs[@]}"; do
  [ -d "$uapi/$d" ] || fail "no Linux API headers $uapi/$d"
  ln -s "$uapi/$d" "$out/kernel-headers/$d"
done

make -C "$out/src" ARCH=mips KERNEL_HEADERS="$out/kernel-headers" -j "$(nproc)" >>"$log" 2>&1 ||
  fail "the library's build failed"
make -C "$out/src" ARCH=mips KERNEL_HEADERS="$out/kernel-headers" PREFIX="$out/sysroot" \
  DEVEL_PREFIX=/usr/ RUNTIME_PREFIX=/ install_dev >>"$log" 2>&1 ||
  fail "the library's installation failed"
lib=$out/sysroot/usr/lib
for d in "${uapi_dirs[@]}"; do cp -rL "$uapi/$d" "$out/sysroot/usr/include/"; done

"${cross}gcc" -march=mips1 -msoft-float -EB -Os -fno-pie -nostdinc \
  -isystem "$("${cross}gcc" -print-file-name=include)" -c "$pagesize" -o "$out/dl_pagesize.o" >>"$log" 2>&1 ||
  fail "cannot compile $pagesize"
"${cross}ar" rs "$lib/libc.a" "$out/dl_pagesize.o" >>"$log" 2>&1 || fail "cannot add _dl_pagesize to libc.a"

for f in crt1.o crti.o crtn.o libc.a; do [ -f "$lib/$f" ] || fail "the installation has no $f"; done
touch "$out/stamp"
