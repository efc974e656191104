#!/bin/bash
# Sets an account's password for this checkout's private scanning server (state under ./var, as
# `make run` keeps it), asked on the terminal or read from standard input's first line. A fresh
# users file gives Administrator and SpecialUser no usable password; this is how they get one.
# The server must not run meanwhile.
#   set-password.sh BUILD [ACCOUNT [GROUP]]   (BUILD: the build tree; ACCOUNT: Administrator)
set -uo pipefail

usage="usage: set-password.sh BUILD [ACCOUNT [GROUP]]"
build=${1:?$usage}
account=${2:-Administrator}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) bin="$build/bin" ;; *) bin="$root/$build/bin" ;; esac
. "$root/scripts/private-env.sh"
exec "$bin/QnEngine" /SetPassword "$account" ${3:+"$3"}
