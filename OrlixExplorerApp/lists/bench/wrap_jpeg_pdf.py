#!/usr/bin/python3
"""Wraps JPEG files as the pages of one PDF (DCTDecode, the bytes as they
are), each page sized from the picture at the given resolution, the way a
scanner or a photo-album tool writes them.

Usage: wrap_jpeg_pdf.py DPI OUT.pdf IN.jpg [IN.jpg ...]
"""
import struct
import sys


def jpeg_size(data):
    """Width, height and components from the first SOF marker."""
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height, data[i + 9]
        i += 2 + length
    raise ValueError("no SOF marker")


def main():
    dpi = float(sys.argv[1])
    out_path = sys.argv[2]
    pictures = [open(p, "rb").read() for p in sys.argv[3:]]
    objects = []  # bodies, numbered from 3
    kids = []
    for n, data in enumerate(pictures):
        width, height, components = jpeg_size(data)
        image = 3 + 3 * n
        content = image + 1
        page = image + 2
        space = "/DeviceGray" if components == 1 else "/DeviceRGB"
        objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                       b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" %
                       (width, height, space.encode(), len(data)) + data + b"\nendstream")
        w, h = width * 72.0 / dpi, height * 72.0 / dpi
        draw = b"q %.2f 0 0 %.2f 0 0 cm /Im Do Q" % (w, h)
        objects.append(b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] "
                       b"/Resources << /XObject << /Im %d 0 R >> >> /Contents %d 0 R >>" %
                       (w, h, image, content))
        kids.append(b"%d 0 R" % page)
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), b" ".join(kids))] + objects
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(bodies, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, xref)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
