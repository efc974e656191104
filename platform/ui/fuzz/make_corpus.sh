#!/bin/sh
# Writes the seed image of template_build_fuzz from seeds.qrc.
# Usage: make_corpus.sh <build folder>   (QnRc must be built there)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/corpus/template_build_fuzz"
"$1/bin/QnRc" compile "$here/seeds.qrc" "$here/corpus/template_build_fuzz/seeds.res"
