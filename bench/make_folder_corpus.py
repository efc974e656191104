#!/usr/bin/python3
"""Writes the folder-scan benchmark's two sets and names the files that carry a signature:

  make_folder_corpus.py small <dir> <count> <planted-list>
      <count> files of 1 to 16 KiB as make_tree_corpus.py writes them (x86-like code, text and
      random data in folders of 1,000, <dir>/p0/d0 ...; one of the first 1000 signatures of
      make_engine_corpus.py planted at a random place into every 64th file).
  make_folder_corpus.py big <dir> <count> <planted-list>
      <count> files of 1 MiB (random data, x86-like code, text, mostly-zero pages) in <dir>; a
      signature is planted into every 64th file anywhere in it, mostly far from both ends, where
      only a scan that reads the whole file finds it.

Derived from fixed seeds. <planted-list> gets the planted files' paths, one a line.
"""
import os
import random
import sys

from make_engine_corpus import FILE_SIZE, corpus_file, corpus_pools, signatures
from make_tree_corpus import write_tree


def plant(rng, data, planted, lowest, highest):
    sig, wild = planted[rng.randrange(len(planted))]
    sig = bytearray(sig)
    for j in wild:
        sig[j] = rng.randrange(256)
    while True:  # as the engine corpus does: not right after a NOP byte
        at = rng.randrange(lowest, min(highest, len(data) - len(sig)))
        if at == 0 or data[at - 1] != 0x90:
            break
    data[at:at + len(sig)] = sig


def write_small(directory, count, listing):
    write_tree(directory, count, (1024, 16385), 0xF01D, listing)


def write_big(directory, count, listing):
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(0xB16F)
    pools = corpus_pools()
    planted = signatures(1000)
    for i in range(count):
        kind = ("random", "x86", "text", "zero")[i % 4]
        data = corpus_file(kind, rng, pools, rng.randbytes)
        path = os.path.join(directory, "%s_%04d.bin" % (kind, i))
        if i % 64 == 63:
            plant(rng, data, planted, 64 << 10, FILE_SIZE - (64 << 10))
            listing.write(path + "\n")
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    which, target, number, names = sys.argv[1:5]
    with open(names, "w") as out:
        (write_small if which == "small" else write_big)(target, int(number), out)
