#!/usr/bin/env python3
"""Reads a ZIP archive back with Python's zipfile, for the tests of the
package writer.

    readzip.py ARCHIVE FOLDER

Every entry is read and checked (testzip: its CRC-32 and its sizes), its
local header is compared with its central directory header (the version it
needs may be lower there, when only the entry's offset needs ZIP64), and its bytes
go to FOLDER/INDEX (its index in the archive, from 0), unless FOLDER is "-". Prints, as JSON, the
archive's comment and what the central directory says of each entry (and
whether its local header gives the sizes in a ZIP64 field). Exits
with 1 and a line on standard error when a check fails.
"""
import json
import os
import struct
import sys
import zipfile

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")


def local_header(archive, info):
    """The fields of the entry's local header: version needed, flags,
    method, CRC-32, packed and unpacked size (from the ZIP64 field when the
    32-bit ones say so), its name and whether it has the ZIP64 field."""
    archive.seek(info.header_offset)
    (signature, needed, flags, method, _time, _date, crc, packed, size, name_bytes,
     extra_bytes) = LOCAL_HEADER.unpack(archive.read(LOCAL_HEADER.size))
    if signature != 0x04034B50:
        raise ValueError("no local header at %d" % info.header_offset)
    name = archive.read(name_bytes)
    extra = archive.read(extra_bytes)
    zip64 = packed == 0xFFFFFFFF or size == 0xFFFFFFFF
    if zip64:
        at = 0
        while at + 4 <= len(extra):
            tag, length = struct.unpack_from("<HH", extra, at)
            if tag == 0x0001:
                size, packed = struct.unpack_from("<QQ", extra, at + 4)
                break
            at += 4 + length
        else:
            raise ValueError("no ZIP64 field in the local header")
    return needed, flags, method, crc, packed, size, name, zip64


def main():
    path, folder = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(path) as z, open(path, "rb") as raw:
        bad = z.testzip()
        if bad is not None:
            sys.exit("readzip: %s does not read back" % bad)
        entries = []
        for index, info in enumerate(z.infolist()):
            needed, flags, method, crc, packed, size, name, local_zip64 = local_header(raw, info)
            central = (info.flag_bits, info.compress_type, info.CRC, info.compress_size, info.file_size,
                       info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437"))
            local = (flags, method, crc, packed, size, name)
            if local != central or needed > info.extract_version:
                sys.exit("readzip: the local header of %s says %r (version %d), the central directory %r "
                         "(version %d)" % (info.filename, local, needed, central, info.extract_version))
            if folder != "-":
                with open(os.path.join(folder, str(index)), "wb") as out:
                    out.write(z.read(info))
            entries.append({
                "name": info.filename,
                "flags": info.flag_bits,
                "method": info.compress_type,
                "needed": info.extract_version,
                "system": info.create_system,
                "mode": info.external_attr >> 16,
                "size": info.file_size,
                "packed": info.compress_size,
                "offset": info.header_offset,
                "local_zip64": local_zip64,
            })
        print(json.dumps({"comment": z.comment.decode("utf-8"), "entries": entries}))


if __name__ == "__main__":
    main()
