#!/usr/bin/python3
"""Writes the scan-job benchmark's tree of small files: <count> files of 512 to 4095 bytes (x86-like
code, text and random data) in folders of 1,000, ten folders to a part (<dir>/p0/d0 ...), so
<dir>/p0 holds the first tenth. One of the first 1000 signatures of make_engine_corpus.py is
planted into every 64th file. Derived from fixed seeds; prints how many files were planted.

  make_tree_corpus.py <dir> <count>
"""
import os
import random
import sys

from make_engine_corpus import signatures, text_stream, x86_stream


def write_tree(directory, count, sizes=(512, 4096), seed=0x7EE, listing=None):
    """Sizes: the lowest size and one past the highest; listing: a file that gets the planted
    files' paths, one a line."""
    rng = random.Random(seed)
    pools = [x86_stream(random.Random(1), 4 << 20), text_stream(random.Random(2), 4 << 20),
             random.Random(3).randbytes(4 << 20)]
    planted = signatures(1000)
    found = 0
    for i in range(count):
        folder = os.path.join(directory, "p%d" % (i // 10000), "d%d" % (i // 1000 % 10))
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        size = rng.randrange(*sizes)
        src = pools[i % 3]
        at = rng.randrange(len(src) - size)
        data = bytearray(src[at:at + size])
        if i % 64 == 63:
            sig, wild = planted[rng.randrange(len(planted))]
            sig = bytearray(sig)
            for j in wild:
                sig[j] = rng.randrange(256)
            while True:  # as the engine corpus does: not right after a NOP byte
                at = rng.randrange(size - len(sig))
                if at == 0 or data[at - 1] != 0x90:
                    break
            data[at:at + len(sig)] = sig
            found += 1
            if listing:
                listing.write(os.path.join(folder, "f%05d.bin" % i) + "\n")
        with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
            f.write(data)
    return found


if __name__ == "__main__":
    print(write_tree(sys.argv[1], int(sys.argv[2])))
