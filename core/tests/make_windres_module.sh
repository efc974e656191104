#!/bin/sh
# Builds a resource-only PE module with the mingw binutils: resource 127 of type RES_QDF holding
# the text "windres-qdf-data", and a version resource (file 1.2.3.4, product 5.6.7.8).
# Usage: make_windres_module.sh <output folder>; writes <folder>/windres.dll.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
printf 'windres-qdf-data' > data.bin
cat > module.rc <<'RC'
127 RES_QDF "data.bin"
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 5,6,7,8
BEGIN
END
RC
x86_64-w64-mingw32-windres --preprocessor=cpp -i module.rc -o module.o
x86_64-w64-mingw32-ld --dll -e 0 -o windres.dll module.o
