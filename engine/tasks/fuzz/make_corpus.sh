#!/bin/sh
# Regenerates the seed tasks files with the reference writer (run from anywhere; needs g++).
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include "core/product_constants.h"\n#include <cstdio>\nint main(){fwrite(qn::kScramblerPad.data(),1,qn::kScramblerPad.size(),stdout);}\n' >"$tmp/pad.cpp"
g++ -std=c++20 -I"$root" "$tmp/pad.cpp" -o "$tmp/pad" && "$tmp/pad" >"$tmp/pad.bin"
out="$here/corpus/tasks_file"
mkdir -p "$out"
tool="$root/engine/tasks/tests/tasks_file_tool.py"
echo '[]' | /usr/bin/python3 "$tool" write "$tmp/pad.bin" "$out/empty.dat"
printf '%s' '[["TaskName=Local disks","FlagsArea=00000010","FlagsScan=00000027","InclAreas=/srv\t/home+"],["TaskName=*1a","Priority=-1","TestException0=/tmp"],[]]' |
  /usr/bin/python3 "$tool" write "$tmp/pad.bin" "$out/three.dat"
head -c 60 "$out/three.dat" >"$out/cut.dat"
