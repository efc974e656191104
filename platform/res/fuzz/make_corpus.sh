#!/bin/sh
# Writes the seed image of resource_image_fuzz from the loader tests' fixture script.
# Usage: make_corpus.sh <build folder>   (QnRc must be built there)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$1/bin/QnRc" compile "$here/../tests/fixtures/fixture.qrc" \
  "$here/corpus/resource_image_fuzz/fixture.res"
