#!/usr/bin/python3
"""Writes small ZIP archives with stored entries whose records say what a
plain zip tool would not, for the comic reader's tests.

    zip_variants.py OUT MODE NAME=FILE...

MODE: plain          entries as given
      dir-attr       every entry marked as a directory (attribute 0x10)
      grow-size      both records declare 500 bytes more than stored
      local-zero     the local headers declare size 0 (central keeps it)
      central-zero   the central directory declares size 0 (local keeps it)
      huge-size      both records declare 3 GiB
Names are stored as UTF-8 with the UTF-8 flag when they are not ASCII.
"""
import struct
import sys
import zipfile


def main(out, mode, specs):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for spec in specs:
            name, source = spec.split("=", 1)
            with open(source, "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            if mode == "dir-attr":
                info.external_attr = 0x10
            z.writestr(info, data)
        infos = z.infolist()
    raw = bytearray(open(out, "rb").read())
    central = raw.rfind(b"PK\x05\x06")
    start = struct.unpack_from("<I", raw, central + 16)[0]
    for info in infos:
        local = info.header_offset
        size = info.file_size
        if mode == "grow-size":
            struct.pack_into("<I", raw, local + 22, size + 500)
        elif mode == "local-zero":
            struct.pack_into("<I", raw, local + 22, 0)
        elif mode == "huge-size":
            struct.pack_into("<I", raw, local + 22, 3 << 30)
    pos = start
    while raw[pos:pos + 4] == b"PK\x01\x02":
        size = struct.unpack_from("<I", raw, pos + 24)[0]
        if mode == "grow-size":
            struct.pack_into("<I", raw, pos + 24, size + 500)
        elif mode == "central-zero":
            struct.pack_into("<I", raw, pos + 24, 0)
        elif mode == "huge-size":
            struct.pack_into("<I", raw, pos + 24, 3 << 30)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", raw, pos + 28)
        pos += 46 + name_len + extra_len + comment_len
    open(out, "wb").write(raw)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
