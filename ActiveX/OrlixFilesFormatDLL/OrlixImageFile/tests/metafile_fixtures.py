# Writes two small metafiles record by record (no tool here writes them):
# drawing.wmf, a placeable Windows metafile of 1 x 0.5 inch, blue with a red
# rectangle on its right half, and drawing.emf, an enhanced metafile of
# 200 x 100 device pixels at 96 dpi with a blue rectangle on the left half.
import os, struct, sys

os.chdir(sys.argv[1])

def wmf_record(function, *params):
    return struct.pack('<IH', 3 + len(params), function) + b''.join(struct.pack('<h', p) for p in params)

records = b''.join([
    wmf_record(0x020B, 0, 0),                         # SETWINDOWORG y, x
    wmf_record(0x020C, 500, 1000),                    # SETWINDOWEXT height, width
    struct.pack('<IHHIH', 7, 0x02FC, 0, 0xFF0000, 0),  # CREATEBRUSHINDIRECT solid blue
    wmf_record(0x012D, 0),                            # SELECTOBJECT 0
    wmf_record(0x041B, 500, 1000, 0, 0),              # RECTANGLE bottom, right, top, left
    struct.pack('<IHHIH', 7, 0x02FC, 0, 0x0000FF, 0),  # CREATEBRUSHINDIRECT solid red
    wmf_record(0x012D, 1),                            # SELECTOBJECT 1
    wmf_record(0x041B, 500, 1000, 0, 500),
    wmf_record(0x0000),                               # EOF
])
max_record = 7
header = struct.pack('<HHHIHIH', 1, 9, 0x0300, 9 + len(records) // 2, 2, max_record, 0)
words = struct.unpack('<10H', struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 1000, 500, 1000, 0))
checksum = 0
for w in words:
    checksum ^= w
placeable = struct.pack('<IHhhhhHIH', 0x9AC6CDD7, 0, 0, 0, 1000, 500, 1000, 0, checksum)
open('drawing.wmf', 'wb').write(placeable + header + records)

def emf_record(kind, payload):
    return struct.pack('<II', kind, 8 + len(payload)) + payload

body = b''.join([
    emf_record(39, struct.pack('<IIII', 1, 0, 0x00FF0000, 0)),  # CREATEBRUSHINDIRECT solid blue
    emf_record(37, struct.pack('<I', 1)),                       # SELECTOBJECT
    emf_record(43, struct.pack('<iiii', 0, 0, 100, 100)),       # RECTANGLE
    emf_record(14, struct.pack('<III', 0, 16, 20)),             # EOF
])
total = 108 + len(body)
header = struct.pack('<II4i4iIIIIHHIIIiiiiIIIii', 1, 108, 0, 0, 199, 99, 0, 0, 5292, 2646, 0x464D4520, 0x10000,
                     total, 5, 2, 0, 0, 0, 0, 1920, 1080, 508, 286, 0, 0, 0, 508000, 286000)
open('drawing.emf', 'wb').write(header + body)
