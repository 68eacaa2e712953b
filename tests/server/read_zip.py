#!/usr/bin/env python3
"""Reads a zip archive with Python's zipfile and prints what the zip tests
compare: one line per entry (name, size, CRC-32 in hex, version needed, local
date and time), then whether the archive ends with zip64 end records. Exits 1
when an entry's data does not match its CRC. Names after the archive's path
limit the data read and checked to those entries."""
import struct
import sys
import zipfile

path = sys.argv[1]
only = sys.argv[2:]
with zipfile.ZipFile(path) as archive:
    if only:
        for name in only:
            with archive.open(name) as entry:
                # Reading to the end checks the CRC.
                while entry.read(1 << 20):
                    pass
    else:
        bad = archive.testzip()
        if bad is not None:
            print("bad entry", bad)
            sys.exit(1)
    for info in archive.infolist():
        date = "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time
        print("%s\t%d\t%08x\t%d\t%s" % (info.filename, info.file_size, info.CRC, info.extract_version, date))
with open(path, "rb") as archive:
    archive.seek(-42, 2)
    locator = struct.unpack("<I", archive.read(4))[0]
print("zip64 end", "yes" if locator == 0x07064B50 else "no")
