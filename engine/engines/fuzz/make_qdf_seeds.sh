#!/usr/bin/env bash
# Writes definitions files for the loader's fuzz target with QnQdfBuild: the default definitions
# and sources of every statement kind (first-byte, checksum and wildcard records, code pairs and
# triples), each built into a module. make_qdf_seeds.sh QNQDFBUILD DEFAULT_SOURCE OUTDIR
set -euo pipefail
build=$1 default=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build" "$default" "$out/default.qdf" >/dev/null
cat >"$work/records.qdfsrc" <<'SRC'
version 2 7
date 01.02.2027
first    0x01 0x00 "Com Virus A" e9000090cd21b44cb8004ccd21
first    0x02 0x03 Exe.Starter 4d5a900003000000040000
first    0x5f 0x00 Wild.Card 4d5adddddddd0000dddd
checksum 0x1f 0x00 Checked.Tail 00112233445566778899aabbccddeeff
checksum 0x04 0x01 "Boot Mark" 33c08ed0bc007cfb5007501fbe1b7cbf
SRC
cat >"$work/code.qdfsrc" <<'SRC'
version 1 3
date 28.02.2026
first 0x1f 0x00 Coded 9090909090cd20
pair 4d5a c3
triple 90 - cb
triple 4d5a90 e9 c3
SRC
for src in "$work"/*.qdfsrc; do
  "$build" "$src" "$out/$(basename "$src" .qdfsrc).qdf" >/dev/null
done
