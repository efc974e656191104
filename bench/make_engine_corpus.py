#!/usr/bin/python3
"""Writes the signature-engine benchmark's data: a corpus of files (random data, x86-like code,
text, mostly-zero pages) and a set of signatures in two forms, the definitions source of
QnQdfBuild and a ClamAV .ndb database (wildcards as ??). Everything is derived from fixed seeds.

  make_engine_corpus.py corpus <dir> <MiB>
  make_engine_corpus.py sigs <count> <out-prefix>

`sigs` writes <out-prefix>.qdfsrc and <out-prefix>.ndb with the first <count> signatures of the
one fixed list. `corpus` writes <MiB> MiB of 1 MiB files into <dir> and plants one of the first
1000 signatures into every eighth file (near its start, or in every fourth of those flush with
the file's end), so every signature set of 1000 or more finds the same files; prints how many
files were planted, and how many of them at the end.
"""
import os
import random
import sys

FILE_SIZE = 1 << 20
WILDCARD = 0xDD


def x86_stream(rng, n):
    out = bytearray()
    imm8 = lambda: bytes([rng.randrange(256)])
    imm32 = lambda: rng.randbytes(4)
    templates = [
        (6, lambda: b"\x55\x8b\xec"),
        (6, lambda: b"\x83\xec" + imm8()),
        (10, lambda: b"\x8b\x45" + imm8()),
        (10, lambda: b"\x89\x45" + imm8()),
        (8, lambda: b"\xe8" + imm32()),
        (5, lambda: bytes([rng.choice([0xeb, 0x74, 0x75, 0x7c, 0x7f])]) + imm8()),
        (5, lambda: b"\x83\xf8" + imm8()),
        (4, lambda: b"\x33\xc0"),
        (4, lambda: b"\x85\xc0"),
        (4, lambda: b"\x68" + imm32()),
        (6, lambda: bytes([0xb8 + rng.randrange(8)]) + imm32()),
        (4, lambda: b"\x5d\xc3"),
        (2, lambda: b"\x90"),
        (1, lambda: b"\xcc" * rng.randrange(1, 8)),
        (6, lambda: b"\x8d\x45" + imm8()),
        (6, lambda: b"\x8b\x48" + imm8()),
        (3, lambda: bytes([0x50 + rng.randrange(16)])),
        (3, lambda: b"\xff\x15" + imm32()),
    ]
    weights = [w for w, _ in templates]
    makers = [m for _, m in templates]
    while len(out) < n:
        for maker in rng.choices(makers, weights, k=256):
            out += maker()
    return bytes(out[:n])


WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at "
         "which but have an they you were her she there been one all we their has would when "
         "file scan server task engine virus record signature window table program folder "
         "system memory process thread result value number string buffer message session").split()


def text_stream(rng, n):
    parts = []
    size = 0
    while size < n:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 16))).capitalize() + ".\n"
        parts.append(line)
        size += len(line)
    return "".join(parts).encode()[:n]


def signatures(count):
    rng = random.Random(0x5167)
    pool = x86_stream(random.Random(0xC0DE), 4 << 20)
    seen = set()
    out = []
    while len(out) < count:
        length = rng.randrange(16, 33)
        kind = rng.random()
        if kind < 0.7:
            at = rng.randrange(len(pool) - length)
            sig = bytearray(pool[at:at + length])
        else:
            sig = bytearray(rng.randbytes(length))
        wild = []
        if kind >= 0.9:
            for i in range(len(sig)):
                while sig[i] == WILDCARD:
                    sig[i] = rng.randrange(256)
            wild = sorted(rng.sample(range(2, length), rng.randrange(1, 4)))
            for i in wild:
                sig[i] = WILDCARD
        key = bytes(sig)
        if key in seen or len(set(key)) < 4:
            continue
        seen.add(key)
        out.append((bytes(sig), wild))
    return out


def write_sigs(count, prefix):
    with open(prefix + ".qdfsrc", "w") as q, open(prefix + ".ndb", "w") as n:
        q.write("version 1 0\ndate 14.12.2026\n")
        for i, (sig, wild) in enumerate(signatures(count)):
            name = "Bench.Sig.%d" % i
            if wild:
                q.write("first 0x5f 0x00 %s %s\n" % (name, sig.hex()))
                hexsig = "".join("??" if j in wild else "%02x" % b for j, b in enumerate(sig))
            else:
                q.write("checksum 0x1f 0x00 %s %s\n" % (name, sig.hex()))
                hexsig = sig.hex()
            n.write("%s:0:*:%s\n" % (name, hexsig))


def corpus_pools():
    return {"x86": x86_stream(random.Random(1), 8 << 20),
            "text": text_stream(random.Random(2), 8 << 20)}


def corpus_file(kind, rng, pools, random_bytes):
    """One 1 MiB file of a kind: random data (from random_bytes), x86-like code, text, or
    mostly-zero pages with some code and text."""
    if kind == "random":
        return bytearray(random_bytes(FILE_SIZE))
    if kind == "zero":
        data = bytearray(FILE_SIZE)
        for page in range(0, FILE_SIZE, 4096):
            if rng.random() < 0.1:
                src = pools[rng.choice(("x86", "text"))]
                at = rng.randrange(len(src) - 4096)
                data[page:page + 4096] = src[at:at + 4096]
        return data
    src = pools[kind]
    data = bytearray()
    while len(data) < FILE_SIZE:
        at = rng.randrange(len(src) - 65536)
        data += src[at:at + 65536]
    return data[:FILE_SIZE]


def write_corpus(directory, mib):
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(0xC0FFEE)
    pools = corpus_pools()
    planted = signatures(1000)
    files = (mib << 20) // FILE_SIZE
    found = 0
    at_end = 0
    for i in range(files):
        kind = ("random", "x86", "text", "zero")[i % 4]
        data = corpus_file(kind, rng, pools, os.urandom)
        if i % 8 == 7:
            sig, wild = planted[rng.randrange(len(planted))]
            sig = bytearray(sig)
            for j in wild:
                sig[j] = rng.randrange(256)
            if i % 32 == 31:
                at = FILE_SIZE - len(sig)
                at_end += 1
            else:
                while True:
                    at = rng.randrange(4096)
                    before = data[at - 1] if at else 0
                    if before != 0x90:
                        break
            data[at:at + len(sig)] = sig
            found += 1
        with open(os.path.join(directory, "%s_%04d.bin" % (kind, i)), "wb") as f:
            f.write(data)
    print(found, at_end)


if __name__ == "__main__":
    if sys.argv[1] == "sigs":
        write_sigs(int(sys.argv[2]), sys.argv[3])
    else:
        write_corpus(sys.argv[2], int(sys.argv[3]))
