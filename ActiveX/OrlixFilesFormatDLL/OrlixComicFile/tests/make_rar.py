#!/usr/bin/python3
"""Writes RAR archives with stored (uncompressed) entries, in the block
format of versions 2.9-4 or of version 5, for the comic reader's tests.
No RAR compressor ships with Debian; stored entries need none.

    make_rar.py OUT --format 4|5 [options] ENTRY...

ENTRY is NAME=FILE (a file with the bytes of FILE), NAME=@TEXT (a file
holding TEXT) or NAME/ (a directory). Options damage or flag the archive:
  --volume              mark the archive as one volume of a set
  --encrypted-headers   mark the headers as encrypted
  --unicode-names       format 4: store names in the Unicode form
  --declare NAME=SIZE   declare another unpacked size for NAME
  --bad-data-crc NAME   store a wrong data checksum for NAME
  --bad-header-crc NAME store a wrong header checksum for NAME's header
  --encrypted-entry NAME  format 4: flag NAME's data as encrypted
  --truncate N          cut the written archive to N bytes (negative: from the end)
  --codepage NAME       format 4: code page of plain names (default cp1252)
"""
import argparse
import struct
import sys
import zlib

RAR4_SIGNATURE = b"Rar!\x1a\x07\x00"
RAR5_SIGNATURE = b"Rar!\x1a\x07\x01\x00"
DOS_TIME = (2024 - 1980) << 25 | 1 << 21 | 1 << 16  # 2024-01-01 00:00


def rar4_block(head_type, flags, body, bad_crc=False):
    size = 7 + len(body)
    rest = struct.pack("<BHH", head_type, flags, size) + body
    crc = zlib.crc32(rest) & 0xFFFF
    if bad_crc:
        crc ^= 0x5A5A
    return struct.pack("<H", crc) + rest


def rar4_unicode_name(name):
    """The format 4 Unicode name: the plain name, a zero, then the encoded
    UTF-16 form (every character as a full 16-bit unit, opcode 2)."""
    units = name.encode("utf-16-le")
    plain = name.encode("ascii", "replace")
    encoded = bytearray([0])  # high byte, unused by opcode 2
    chars = [units[i:i + 2] for i in range(0, len(units), 2)]
    for i in range(0, len(chars), 4):
        group = chars[i:i + 4]
        flags = 0
        for j in range(len(group)):
            flags |= 2 << (6 - 2 * j)
        encoded.append(flags)
        for unit in group:
            encoded += unit
    return plain + b"\0" + bytes(encoded)


def write_rar4(entries, opts):
    out = bytearray(RAR4_SIGNATURE)
    main_flags = (0x0001 if opts.volume else 0) | (0x0080 if opts.encrypted_headers else 0)
    out += rar4_block(0x73, main_flags, b"\0" * 6)
    for name, data, is_dir in entries:
        declared = opts.declare.get(name, len(data))
        crc = zlib.crc32(data) ^ (0xFFFFFFFF if name in opts.bad_data_crc else 0)
        if opts.unicode_names:
            stored_name, flags = rar4_unicode_name(name.replace("/", "\\")), 0x8000 | 0x0200
        else:
            # Windows archivers store folders with backslashes.
            stored_name, flags = name.replace("/", "\\").encode(opts.codepage), 0x8000
        if name in opts.encrypted_entry:
            flags |= 0x0004
        attributes = 0x10 if is_dir else 0x20
        if is_dir:
            flags |= 0x00E0
        body = struct.pack("<IIBIIBBHI", len(data), declared & 0xFFFFFFFF, 2, crc & 0xFFFFFFFF, DOS_TIME,
                           29, 0x30, len(stored_name), attributes)
        if declared >= 1 << 32:
            flags |= 0x0100
            body += struct.pack("<II", 0, declared >> 32)
        body += stored_name
        out += rar4_block(0x74, flags, body, name in opts.bad_header_crc)
        out += data
    out += rar4_block(0x7B, 0x4000, b"")
    return out


def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def rar5_block(head_type, flags, body, data_size=None, bad_crc=False):
    fields = vint(head_type)
    if data_size is not None:
        flags |= 0x0002
    fields += vint(flags)
    if data_size is not None:
        fields += vint(data_size)
    fields += body
    header = vint(len(fields)) + fields
    crc = zlib.crc32(header) ^ (0xFFFFFFFF if bad_crc else 0)
    return struct.pack("<I", crc & 0xFFFFFFFF) + header


def write_rar5(entries, opts):
    out = bytearray(RAR5_SIGNATURE)
    if opts.encrypted_headers:
        # Version 0 (AES-256), no check value, KDF count 15, a fixed salt.
        out += rar5_block(4, 0, vint(0) + vint(0) + bytes([15]) + bytes(range(16)))
    out += rar5_block(1, 0, vint(0x0001 if opts.volume else 0))
    for name, data, is_dir in entries:
        declared = opts.declare.get(name, len(data))
        crc = zlib.crc32(data) ^ (0xFFFFFFFF if name in opts.bad_data_crc else 0)
        encoded = name.encode("utf-8")
        file_flags = (0x0001 if is_dir else 0) | 0x0004  # directory, CRC32 present
        body = vint(file_flags) + vint(declared) + vint(0x10 if is_dir else 0x20)
        body += struct.pack("<I", crc & 0xFFFFFFFF)
        body += vint(0)  # compression: version 0, stored, smallest dictionary
        body += vint(0)  # host: Windows
        body += vint(len(encoded)) + encoded
        out += rar5_block(2, 0, body, data_size=len(data), bad_crc=name in opts.bad_header_crc)
        out += data
    out += rar5_block(5, 0, vint(0))
    return out


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--format", type=int, choices=(4, 5), required=True)
    parser.add_argument("--volume", action="store_true")
    parser.add_argument("--encrypted-headers", action="store_true")
    parser.add_argument("--unicode-names", action="store_true")
    parser.add_argument("--declare", action="append", default=[])
    parser.add_argument("--bad-data-crc", action="append", default=[])
    parser.add_argument("--bad-header-crc", action="append", default=[])
    parser.add_argument("--encrypted-entry", action="append", default=[])
    parser.add_argument("--truncate", type=int)
    parser.add_argument("--codepage", default="cp1252")
    parser.add_argument("entries", nargs="*")
    opts = parser.parse_intermixed_args(argv)
    opts.declare = {k: int(v) for k, v in (d.rsplit("=", 1) for d in opts.declare)}
    entries = []
    for spec in opts.entries:
        if spec.endswith("/") and "=" not in spec:
            entries.append((spec.rstrip("/"), b"", True))
            continue
        name, source = spec.split("=", 1)
        if source.startswith("@"):
            data = source[1:].encode("utf-8")
        else:
            with open(source, "rb") as f:
                data = f.read()
        entries.append((name, data, False))
    archive = write_rar4(entries, opts) if opts.format == 4 else write_rar5(entries, opts)
    if opts.truncate is not None:
        archive = archive[:opts.truncate]
    with open(opts.out, "wb") as f:
        f.write(archive)


if __name__ == "__main__":
    main(sys.argv[1:])
