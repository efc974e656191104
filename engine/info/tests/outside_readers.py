#!/usr/bin/python3
"""The information server's records read by code written from their layouts alone:
folder listings checked against os.lstat, and the shared virus list mapping read as a file.

usage: outside_readers.py <info_probe> <QnQdfBuild> <work folder>
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

EPOCH_DIFFERENCE_NS = 11644473600 * 10**9


def filetime(ns):
    return (ns + EPOCH_DIFFERENCE_NS) // 100


def expected_attributes(name, st):
    a = 0x10 if stat.S_ISDIR(st.st_mode) else 0x20
    if st.st_mode & 0o222 == 0:
        a |= 0x1
    if name.startswith(".") and name not in (".", ".."):
        a |= 0x2
    return a


def birth_ns(path, follow):
    """Birth time in nanoseconds as GNU stat reports it; None where the file system keeps none."""
    args = ["stat", "-c", "%.9W"] + (["-L"] if follow else []) + [path]
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
    seconds, _, fraction = text.partition(".")
    ns = int(seconds) * 10**9 + int((fraction + "000000000")[:9])
    return ns or None


def check_listing(probe, work):
    folder = os.path.join(work, "listing")
    os.makedirs(os.path.join(folder, "sub"))
    with open(os.path.join(folder, "plain.txt"), "wb") as f:
        f.write(b"x" * 1234)
    with open(os.path.join(folder, "read-only"), "wb") as f:
        f.write(b"r")
    os.chmod(os.path.join(folder, "read-only"), 0o444)
    open(os.path.join(folder, ".hidden"), "wb").close()
    open(os.path.join(folder, "blank name \u00e9.txt"), "wb").close()
    with open(os.path.join(folder, "large"), "wb") as f:
        f.truncate(5 * 2**30 + 7)  # sparse: the size needs the high word
    os.symlink("sub", os.path.join(folder, "link-to-sub"))
    os.symlink("nowhere", os.path.join(folder, "dangling"))
    os.utime(os.path.join(folder, "plain.txt"), ns=(1_000_000_123, 2_000_000_456))

    out = subprocess.run([probe, "list", folder], check=True, capture_output=True).stdout
    seen = {}
    for line in out.decode("utf-8").splitlines():
        name, attrs, size, created, accessed, written = line.split("\t")
        seen[name] = (int(attrs), int(size), int(created), int(accessed), int(written))
    names = sorted(os.listdir(folder), key=lambda n: n.encode("utf-8"))
    assert list(seen) == names, (list(seen), names)
    for name in names:
        path = os.path.join(folder, name)
        follow = os.path.exists(path)  # links are described by their target unless it is gone
        st = os.stat(path) if follow else os.lstat(path)
        size = 0 if stat.S_ISDIR(st.st_mode) else st.st_size
        created = birth_ns(path, follow) or st.st_ctime_ns
        want = (expected_attributes(name, st), size, filetime(created),
                filetime(st.st_atime_ns), filetime(st.st_mtime_ns))
        assert seen[name] == want, (name, seen[name], want)
    assert seen["plain.txt"][3:] == (filetime(1_000_000_123), filetime(2_000_000_456))


SOURCE = """version 2 7
date 03.04.2025
first 0x01 0x02 Alpha.A 0102030405060708
first 0x04 0x08 "Beta B" 1112131415161718
checksum 0x08 0x00 Gamma-28-characters-long-nam 2122232425262728292a2b2c2d2e2f30
first 0x20 0x02 Delta 3132333435363738
"""


def expected_records():
    records = []
    for line in SOURCE.splitlines()[2:]:
        kind, flags, attr2, rest = line.split(" ", 3)
        name = rest[1:rest.index('"', 1)] if rest.startswith('"') else rest.split(" ")[0]
        records.append((kind, int(flags, 16), int(attr2, 16), name))
    return records


def read_object(path):
    """A named object file: 64-byte header (magic, kind, payload size), then the payload."""
    with open(path, "rb") as f:
        data = f.read()
    magic, kind, size = struct.unpack_from("<IIQ", data, 0)
    assert magic == 0x4F32334E and kind == 1, (hex(magic), kind)
    return data[64:64 + size]


def check_virus_list(probe, qdfbuild, work):
    run_dir = os.path.join(work, "run")
    ro = os.path.join(work, "ro")
    os.makedirs(run_dir, mode=0o770)
    os.makedirs(ro)
    with open(os.path.join(work, "test.qdfsrc"), "w") as f:
        f.write(SOURCE)
    qdf = os.path.join(ro, "Quarn32.qdf")
    subprocess.run([qdfbuild, os.path.join(work, "test.qdfsrc"), qdf], check=True)
    env = dict(os.environ, QUARN32_RUNTIME_DIR=run_dir, Quarn32_ROPath=ro,
               Quarn32_RWPath=work)
    p = subprocess.Popen([probe, "publish", qdf], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE)
    try:
        assert p.stdout.readline() == b"ready\n"
        path = os.path.join(run_dir, "q32VirLs.mem")
        st = os.stat(path)
        assert st.st_mode & 0o777 == 0o640, oct(st.st_mode)
        payload = read_object(path)
        major, minor = struct.unpack_from("<HH", payload, 4)
        assert (major, minor) == (2, 7), (major, minor)
        assert payload[8:18] == b"03.04.2025"
        (count,) = struct.unpack_from("<H", payload, 22)
        want = expected_records()
        assert count == len(want), count
        assert len(payload) == 254 + 40 * count + 20, len(payload)
        got = []
        for i in range(count):
            rec = payload[254 + 40 * i:254 + 40 * (i + 1)]
            engine, index, a1, a2 = struct.unpack_from("<iIBB", rec, 0)
            name = rec[10:40].split(b"\0", 1)[0].decode("ascii")
            assert rec[39] == 0
            assert (engine, index) == (0, i), (engine, index)
            got.append((a1, a2, name))
        assert sorted(got) == sorted((f, a, n) for _, f, a, n in want), (got, want)
        assert payload[-20:] == bytes(20)

        p.stdin.write(b"stop\n")
        p.stdin.flush()
        assert p.stdout.readline() == b"stopped\n"
        payload = read_object(path)
        assert payload == bytes(len(payload)), "the stopped list still holds data"
    finally:
        p.stdin.close()
        p.wait(timeout=30)
    assert p.returncode == 0, p.returncode


def main():
    probe, qdfbuild, base = sys.argv[1:4]
    os.makedirs(base, exist_ok=True)
    work = tempfile.mkdtemp(dir=base)
    try:
        check_listing(probe, work)
        check_virus_list(probe, qdfbuild, work)
    finally:
        shutil.rmtree(work)
    print("outside readers agree")


if __name__ == "__main__":
    main()
