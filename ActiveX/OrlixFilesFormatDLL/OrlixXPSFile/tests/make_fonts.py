#!/usr/bin/python3
"""Writes the font parts of the text tests into OUTDIR from fonts-dejavu-core.

  plain.ttf        DejaVu Sans as installed
  bold.ttf         DejaVu Sans Bold as installed
  <GUID>.odttf     the same, its first 32 bytes obfuscated with the GUID's key
  pair.ttc         a collection of DejaVu Sans Bold (face 0) and DejaVu Sans (face 1)
  upem0.ttf        DejaVu Sans with unitsPerEm 0
"""
import io
import shutil
import sys

from fontTools.ttLib import TTCollection, TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu/"
GUID = "B2F6D0A1-3C4E-4F5A-8B9C-0D1E2F3A4B5C"


def obfuscate(data, guid):
    key = bytes.fromhex(guid.replace("-", ""))[::-1]
    out = bytearray(data)
    for i in range(16):
        out[i] ^= key[i]
        out[16 + i] ^= key[i]
    return bytes(out)


def main():
    out = sys.argv[1]
    shutil.copyfile(DEJAVU + "DejaVuSans.ttf", out + "/plain.ttf")
    shutil.copyfile(DEJAVU + "DejaVuSans-Bold.ttf", out + "/bold.ttf")
    with open(DEJAVU + "DejaVuSans.ttf", "rb") as f:
        data = f.read()
    with open(out + "/" + GUID + ".odttf", "wb") as f:
        f.write(obfuscate(data, GUID))
    collection = TTCollection()
    collection.fonts = [TTFont(DEJAVU + "DejaVuSans-Bold.ttf"), TTFont(DEJAVU + "DejaVuSans.ttf")]
    collection.save(out + "/pair.ttc")
    font = TTFont(DEJAVU + "DejaVuSans.ttf")
    font["head"].unitsPerEm = 0
    buffer = io.BytesIO()
    font.save(buffer)
    with open(out + "/upem0.ttf", "wb") as f:
        f.write(buffer.getvalue())


if __name__ == "__main__":
    main()
