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

# text.wmf: 4 x 1 inch (2000 x 500 units at 500 a inch), a (31,78,154)
# background, a (214,120,37) bar and "Größe & <Co>" in Windows-1252 in
# (250,230,60), 0.5 inch tall, left-top aligned at (100, 100).
# text-up.wmf: the same turned a quarter turn counter-clockwise on a
# 1 x 4 inch page, the text running up from (100, 1900).
# text-opaque.wmf: text.wmf with the text on an opaque (10,120,60) ground.
def text_wmf(name, width, height, bar, escapement, x, y, opaque=False, text='Größe & <Co>', face=b'Arial', pitch=0):
    text = text.encode('cp1252')
    face = face.ljust(32, b'\0')
    logfont = struct.pack('<hhhhhBBBBBBBB', -250, 0, escapement, escapement, 400, 0, 0, 0, 0, 0, 0, 0, pitch) + face
    padded = text + (b'\0' if len(text) % 2 else b'')
    records = [
        wmf_record(0x020B, 0, 0),
        wmf_record(0x020C, height, width),
        struct.pack('<IHHIH', 7, 0x02FC, 0, 0x9A4E1F, 0),  # brush (31,78,154)
        wmf_record(0x012D, 0),
        wmf_record(0x041B, height, width, 0, 0),
        struct.pack('<IHHIH', 7, 0x02FC, 0, 0x2578D6, 0),  # brush (214,120,37)
        wmf_record(0x012D, 1),
        wmf_record(0x041B, *bar),
        struct.pack('<IH', 3 + len(logfont) // 2, 0x02FB) + logfont,  # CREATEFONTINDIRECT
        wmf_record(0x012D, 2),
        struct.pack('<IHI', 5, 0x0209, 0x3CE6FA),                      # SETTEXTCOLOR (250,230,60)
        wmf_record(0x0102, 2 if opaque else 1),                        # SETBKMODE
        struct.pack('<IHI', 5, 0x0201, 0x3C780A),                      # SETBKCOLOR (10,120,60)
        wmf_record(0x012E, 0),                                         # SETTEXTALIGN top left
        struct.pack('<IHH', 3 + 1 + len(padded) // 2 + 2, 0x0521, len(text)) + padded + struct.pack('<hh', y, x),
        wmf_record(0x0000),
    ]
    body = b''.join(records)
    max_record = max(len(r) for r in records) // 2
    header = struct.pack('<HHHIHIH', 1, 9, 0x0300, 9 + len(body) // 2, 3, max_record, 0)
    words = struct.unpack('<10H', struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, width, height, 500, 0))
    checksum = 0
    for w in words:
        checksum ^= w
    placeable = struct.pack('<IHhhhhHIH', 0x9AC6CDD7, 0, 0, 0, width, height, 500, 0, checksum)
    open(name, 'wb').write(placeable + header + body)

text_wmf('text.wmf', 2000, 500, (480, 1900, 420, 100), 0, 100, 100)
text_wmf('text-up.wmf', 500, 2000, (1900, 480, 100, 420), 900, 100, 1900)
text_wmf('text-opaque.wmf', 2000, 500, (480, 1900, 420, 100), 0, 100, 100, opaque=True)
# mono-i.wmf, mono-m.wmf: ten narrow and ten wide letters in Lucida Console,
# fixed pitch of the modern family (0x31), on the text.wmf page.
for letter in 'im':
    text_wmf('mono-%s.wmf' % letter, 4000, 500, (480, 3900, 420, 100), 0, 100, 100, text=letter.upper() * 10
             if letter == 'm' else letter * 10, face=b'Lucida Console', pitch=0x31)

# text.emf: 400 x 100 device pixels at 96 dpi, white, with "Größe & <Co>"
# in (0,0,128) Arial 40 pixels tall at (10, 20).
wide = 'Größe & <Co>'.encode('utf-16-le')
chars = len('Größe & <Co>')
string = wide + b'\0' * (-len(wide) % 4)
emr_text = struct.pack('<iiIIIiiiiI', 10, 20, chars, 76, 0, 0, 0, -1, -1, 76 + len(string))
dx = struct.pack('<%dI' % chars, *([20] * chars))
lf = struct.pack('<iiiiiBBBBBBBB', -40, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + 'Arial'.encode('utf-16-le').ljust(64, b'\0')
body = b''.join([
    emf_record(39, struct.pack('<IIII', 2, 0, 0xFFFFFF, 0)),   # CREATEBRUSHINDIRECT solid white
    emf_record(37, struct.pack('<I', 2)),
    emf_record(43, struct.pack('<iiii', 0, 0, 400, 100)),      # RECTANGLE
    emf_record(82, struct.pack('<I', 1) + lf),                 # EXTCREATEFONTINDIRECTW
    emf_record(37, struct.pack('<I', 1)),                      # SELECTOBJECT
    emf_record(24, struct.pack('<I', 0x800000)),               # SETTEXTCOLOR (0,0,128)
    emf_record(18, struct.pack('<I', 1)),                      # SETBKMODE transparent
    emf_record(22, struct.pack('<I', 0)),                      # SETTEXTALIGN top left
    emf_record(84, struct.pack('<iiiiIff', 0, 0, 399, 99, 1, 1.0, 1.0) + emr_text + string + dx),  # EXTTEXTOUTW
    emf_record(14, struct.pack('<III', 0, 16, 20)),
])
total = 108 + len(body)
header = struct.pack('<II4i4iIIIIHHIIIiiiiIIIii', 1, 108, 0, 0, 399, 99, 0, 0, 10583, 2646, 0x464D4520, 0x10000,
                     total, 11, 3, 0, 0, 0, 0, 1920, 1080, 508, 286, 0, 0, 0, 508000, 286000)
open('text.emf', 'wb').write(header + body)
