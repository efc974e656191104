"""Archives with many infected members for QnScan32's member actions, and what is left in them.

  member_zips.py make <path> <infected> <nested 0|1> <stored 0|1>
      <path> holds clean.txt and <infected> EICAR members v0.com ... (stored or deflated); nested:
      they sit in inner.zip (beside its own clean.txt) inside <path>.
  member_zips.py list <path>
      the member names left, one a line; inner.zip's as "inner.zip/<name>".
"""
import io
import sys
import zipfile

EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def members(z, count, stored):
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    z.writestr("clean.txt", b"nothing to see here", zipfile.ZIP_DEFLATED)
    for i in range(count):
        z.writestr("v%d.com" % i, EICAR, method)


def make(path, count, nested, stored):
    with zipfile.ZipFile(path, "w") as z:
        if not nested:
            members(z, count, stored)
            return
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w") as i:
            members(i, count, stored)
        z.writestr("clean.txt", b"the outer clean one", zipfile.ZIP_DEFLATED)
        z.writestr("inner.zip", inner.getvalue(), zipfile.ZIP_STORED)


def names(path):
    out = []
    with zipfile.ZipFile(path) as z:
        for n in z.namelist():
            out.append(n)
            if n.endswith(".zip"):
                with zipfile.ZipFile(io.BytesIO(z.read(n))) as i:
                    out.extend(n + "/" + m for m in i.namelist())
    return out


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1")
    else:
        print("\n".join(names(sys.argv[2])))
