#!/usr/bin/python3
"""Compares the matcher with a direct recursive reading of its rules on random and listed cases."""
import random
import subprocess
import sys


def ref(p, t):
    """The rules as written: literal, '?' (one character, or the end when only '?'/'*' remain),
    '*' followed by a literal run searched at every occurrence."""
    i = 0
    j = 0
    while True:
        c = p[i] if i < len(p) else None
        if c == '*':
            while i < len(p) and p[i] in '*?':
                i += 1
            k = i
            while k < len(p) and p[k] not in '*?':
                k += 1
            run = p[i:k]
            if not run:
                return True
            pos = t.find(run, j)
            while pos >= 0:
                if ref(p[k:], t[pos + len(run):]):
                    return True
                pos = t.find(run, pos + 1)
            return False
        if c == '?':
            if j == len(t):
                return all(ch in '*?' for ch in p[i:])
            i += 1
            j += 1
            continue
        tc = t[j] if j < len(t) else None
        if c != tc:
            return False
        if c is None:
            return True
        i += 1
        j += 1


def main():
    tool = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 32)
    cases = [("DO?", "DOC"), ("DO?", "DO"), ("A?B", "A"), ("OV?", "OV"), ("?", ""),
             ("*\\PAGEFILE.SYS", "C:\\WIN\\PAGEFILE.SYS"), ("?:\\CONFIG.SYS", "D:\\X\\CONFIG.SYS"),
             ("?:\\RECYCLE?\\*", "C:\\RECYCLED\\A\\B"), ("*?X", "X"), ("**", ""), ("", ""), ("", "A")]
    for _ in range(20000):
        p = ''.join(rng.choice('AB?*.') for _ in range(rng.randint(0, 8)))
        t = ''.join(rng.choice('AB.') for _ in range(rng.randint(0, 10)))
        cases.append((p, t))
    data = ''.join(f"{p}\t{t}\n" for p, t in cases)
    out = subprocess.run([tool], input=data, capture_output=True, text=True, check=True).stdout
    got = out.split()
    if len(got) != len(cases):
        print("tool answered", len(got), "of", len(cases))
        return 1
    bad = [(p, t, g) for (p, t), g in zip(cases, got) if (g == '1') != ref(p, t)]
    for p, t, g in bad[:20]:
        print(f"pattern {p!r} text {t!r}: matcher {g}, reference {int(ref(p, t))}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
