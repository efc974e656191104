#!/usr/bin/python3
"""Extracts resource (type name, id) from a PE module with pefile: pefile_extract.py in out TYPE ID."""
import sys

import pefile

pe = pefile.PE(sys.argv[1])
assert pe.OPTIONAL_HEADER.Magic == 0x10B, "not PE32"
assert [s.Name.rstrip(b"\0") for s in pe.sections] == [b".rsrc"]
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if t.name is not None and str(t.name) == sys.argv[3]:
        for n in t.directory.entries:
            if n.id == int(sys.argv[4]):
                e = n.directory.entries[0].data.struct
                with open(sys.argv[2], "wb") as f:
                    f.write(pe.get_data(e.OffsetToData, e.Size))
                sys.exit(0)
sys.exit("resource not found")
