#!/usr/bin/python3
import sys, zlib
# A page whose content stream inflates to 1 GiB of spaces between two
# operators. The spaces are deflated once per MiB after a full flush, so
# the same block repeats.
out = sys.argv[1]
head, spaces, tail = b"0 0 1 rg 10 10 100 100 re f\n", b" " * (1 << 20), b"\n0 1 0 rg 200 200 100 100 re f\n"
co = zlib.compressobj(9, zlib.DEFLATED, -15)
first = co.compress(head) + co.flush(zlib.Z_FULL_FLUSH)
block = co.compress(spaces) + co.flush(zlib.Z_FULL_FLUSH)
last = co.compress(tail) + co.flush()
adler = zlib.adler32(head)
for _ in range(1024):
    adler = zlib.adler32(spaces, adler)
adler = zlib.adler32(tail, adler)
data = b"\x78\xda" + first + block * 1024 + last + adler.to_bytes(4, "big")
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"]
pdf = bytearray(b"%PDF-1.4\n")
offs = []
for i, o in enumerate(objs):
    offs.append(len(pdf))
    pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offs: pdf += b"%010d 00000 n \n" % o
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(out, "wb").write(pdf)
