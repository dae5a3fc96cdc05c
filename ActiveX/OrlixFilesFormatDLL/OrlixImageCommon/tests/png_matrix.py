# Writes PNG files of every colour type and bit depth, plain and Adam7
# interlaced, some with tRNS, with a small encoder of its own that cycles
# through all five row filters and splits the image data over several IDAT
# chunks. ImageMagick then decodes each
# file as the independent reference (8-bit RGBA, file.rgba). ImageMagick also
# writes a few files of its own. manifest.txt lists: name width height.
import os, struct, sys, zlib, random, subprocess

out = sys.argv[1]
os.chdir(out)
random.seed(8)
W, H = 19, 13  # odd sizes: partial bytes and every Adam7 pass

def chunk(t, data):
    return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data) & 0xffffffff)

def channels(ct):
    return {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ct]

def pack_row(samples, depth):
    if depth >= 8:
        return b''.join(s.to_bytes(depth // 8, 'big') for s in samples)
    bits = ''.join(format(s, '0%db' % depth) for s in samples)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

def filter_rows(rows, bpp):
    prev = bytes(len(rows[0])) if rows else b''
    data = b''
    for n, row in enumerate(rows):
        f = n % 5
        outrow = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
            outrow.append((x - pred) & 0xff)
        data += bytes([f]) + bytes(outrow)
        prev = row
    return data

ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]

def encode(pixels, ct, depth, interlace, extra_chunks):
    ch = channels(ct)
    bpp = max(1, ch * depth // 8)
    if not interlace:
        raw = filter_rows([pack_row([s for px in r for s in px], depth) for r in pixels], bpp)
    else:
        raw = b''
        for x0, dx, y0, dy in ADAM7:
            if x0 >= W or y0 >= H:
                continue
            rows = [pack_row([s for x in range(x0, W, dx) for s in pixels[y][x]], depth) for y in range(y0, H, dy)]
            raw += filter_rows(rows, bpp)
    z = zlib.compress(raw, 9)
    parts = [z[i:i + 37] for i in range(0, len(z), 37)]
    body = chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, ct, 0, 0, interlace))
    for t, d in extra_chunks:
        body += chunk(t, d)
    for n, p in enumerate(parts):
        body += chunk(b'IDAT', p)
    return b'\x89PNG\r\n\x1a\n' + body + chunk(b'IEND', b'')

def make_pixels(ct, depth):
    top = (1 << depth) - 1
    ch = channels(ct)
    pixels = []
    for y in range(H):
        row = []
        for x in range(W):
            if ct == 3:
                row.append((((x * 3 + y * 5) % (top + 1)),))
            else:
                row.append(tuple((x * 7919 + y * 104729 + c * 31337 + x * y * 13) % (top + 1) if (x + y) % 3 else (top if c % 2 == 0 else 0)
                                 for c in range(ch)))
        pixels.append(row)
    return pixels

manifest = []
def emit(name, data):
    open(name, 'wb').write(data)
    subprocess.run(['/usr/bin/convert', name, '-depth', '8', 'rgba:' + name + '.rgba'], check=True)
    manifest.append('%s %d %d' % (name, W, H))

combos = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8),
                                              (4, 8), (4, 16), (6, 8), (6, 16)]
for ct, depth in combos:
    pixels = make_pixels(ct, depth)
    extra = []
    if ct == 3:
        n = 1 << depth
        extra.append((b'PLTE', bytes(((i * 67) % 256, (i * 151 + 7) % 256, (255 - i * 29) % 256)[k] for i in range(n) for k in range(3))))
    for interlace in (0, 1):
        emit('ct%d-d%d-i%d.png' % (ct, depth, interlace), encode(pixels, ct, depth, interlace, extra))
    if ct in (0, 2, 3):
        trns = {0: struct.pack('>H', 1), 2: struct.pack('>HHH', 1, 2, 3), 3: bytes([0, 128, 255][:1 << depth])}[ct]
        emit('ct%d-d%d-trns.png' % (ct, depth), encode(pixels, ct, depth, 1, extra + [(b'tRNS', trns)]))

# Files written by ImageMagick's own encoder.
for name, args in [('im-rgb16.png', ['-size', '%dx%d' % (W, H), 'gradient:red-blue', '-depth', '16']),
                   ('im-gray4.png', ['-size', '%dx%d' % (W, H), 'gradient:', '-colorspace', 'Gray', '-depth', '4',
                                     '-define', 'png:color-type=0', '-define', 'png:bit-depth=4']),
                   ('im-palette-interlaced.png', ['-size', '%dx%d' % (W, H), 'plasma:', '-seed', '3', '-colors', '12',
                                                  '-interlace', 'PNG', '-define', 'png:color-type=3']),
                   ('im-rgba.png', ['-size', '%dx%d' % (W, H), 'gradient:#ff000080-#00ff00ff'])]:
    subprocess.run(['/usr/bin/convert'] + args + [name], check=True)
    subprocess.run(['/usr/bin/convert', name, '-depth', '8', 'rgba:' + name + '.rgba'], check=True)
    manifest.append('%s %d %d' % (name, W, H))

open('manifest.txt', 'w').write('\n'.join(manifest) + '\n')
