#!/bin/bash
# Makes a folder into a virus definitions source for this checkout's private scanning server
# (state under ./var, as `make run` keeps it): QnMakeUpdate writes the package, its stamp and its
# signature, with the signing key var/rw/update-signing.key (made on first use), and registers
# the key's public half in the private machine hive, where the update program's check reads it.
#   make-update-source.sh BUILD FOLDER [DEFINITIONS]   (DEFINITIONS: BUILD/bin/Quarn32.qdf)
set -uo pipefail

usage="usage: make-update-source.sh BUILD FOLDER [DEFINITIONS]"
build=${1:?$usage}
folder=${2:?$usage}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) bin="$build/bin" ;; *) bin="$root/$build/bin" ;; esac
definitions=${3:-$bin/Quarn32.qdf}
. "$root/scripts/private-env.sh"
exec "$bin/QnMakeUpdate" "$definitions" "$folder"
