# Photoshop test files. ImageMagick writes documents (always with a layer
# section) in RGB, greyscale, indexed and CMYK, 8 and 16 bits, RLE and raw,
# and decodes each as the reference (8-bit samples, file.ref). A small writer
# of our own adds what ImageMagick does not write: documents without a layer
# section, 32-bit float samples, a multi-channel display-info resource,
# indexed colour with and without resource 1046, and Lab.
# manifest.txt: name reference-file kind(gray|rgb)
import os, struct, subprocess, sys

os.chdir(sys.argv[1])
C = '/usr/bin/convert'
W, H = 23, 17
manifest = []

def run(*args):
    subprocess.run([C] + list(args), check=True)

run('-size', '%dx%d' % (W, H), '-seed', '4', 'plasma:', '-depth', '8', 'src.png')
run('src.png', '-colors', '16', '-type', 'Palette', 'pal.png')

def magick(name, source, kind, *opts, ref_opts=()):
    run(source, *opts, name)
    ref = name + '.ref'
    run(name + '[0]', *ref_opts, '-depth', '8', ('gray:' if kind == 'gray' else 'rgb:') + ref)
    manifest.append('%s %s %s' % (name, ref, kind))

for depth in ('8', '16'):
    for comp in ('RLE', 'None'):
        magick('im-rgb%s-%s.psd' % (depth, comp), 'src.png', 'rgb', '-depth', depth, '-compress', comp)
        magick('im-gray%s-%s.psd' % (depth, comp), 'src.png', 'gray', '-colorspace', 'Gray', '-depth', depth, '-compress', comp)
        magick('im-cmyk%s-%s.psd' % (depth, comp), 'src.png', 'rgb', '-colorspace', 'CMYK', '-depth', depth, '-compress', comp,
               ref_opts=('-colorspace', 'sRGB'))
# Transparent documents: the reference is the source composited on white by
# ImageMagick, as a viewer shows it (ImageMagick writes the colours as they
# are, but reads them back as if matted with white, so its own decode of the
# document is no reference).
run('-size', '%dx%d' % (W, H), 'gradient:#ff000000-#2040ffff', 'src-alpha.png')
for kind, colour in (('rgb', ()), ('gray', ('-colorspace', 'Gray'))):
    for depth in ('8', '16'):
        for comp in ('RLE', 'None'):
            name = 'im-%sa%s-%s.psd' % (kind, depth, comp)
            run('src-alpha.png', *colour, '-depth', depth, '-compress', comp, name)
            run('src-alpha.png', *colour, '-background', 'white', '-flatten', '-depth', '8',
                '%s:%s.ref' % (kind, name))
            manifest.append('%s %s.ref %s' % (name, name, kind))
# Two frames: the first becomes the merged image, both become layers.
run('src.png', '(', 'src.png', '-flop', ')', '-depth', '8', 'im-two-layers.psd')
run('src.png', '-depth', '8', 'rgb:im-two-layers.psd.ref')
manifest.append('im-two-layers.psd im-two-layers.psd.ref rgb')
# ImageMagick does not read its own indexed documents back; the palette
# image it was written from is the reference.
run('pal.png', 'im-indexed.psd')
run('pal.png', '-depth', '8', 'rgb:im-indexed.psd.ref')
manifest.append('im-indexed.psd im-indexed.psd.ref rgb')

# ---- our own writer --------------------------------------------------------------
def resource(rid, data):
    return b'8BIM' + struct.pack('>H', rid) + b'\x00\x00' + struct.pack('>I', len(data)) + data + (b'\x00' if len(data) % 2 else b'')

def psd(mode, depth, planes, colour_data=b'', resources=b'', layers=None, w=W, h=H):
    out = b'8BPS' + struct.pack('>H', 1) + b'\x00' * 6 + struct.pack('>HIIHH', len(planes), h, w, depth, mode)
    out += struct.pack('>I', len(colour_data)) + colour_data
    out += struct.pack('>I', len(resources)) + resources
    layer = layers if layers is not None else b''
    out += struct.pack('>I', len(layer)) + layer
    out += struct.pack('>H', 0) + b''.join(planes)
    return out

def sample_bytes(values, depth):
    if depth == 32:
        return b''.join(struct.pack('>f', v) for v in values)
    return b''.join(v.to_bytes(depth // 8, 'big') for v in values)

pix = subprocess.run([C, 'src.png', '-depth', '8', 'rgb:-'], check=True, capture_output=True).stdout
r, g, b = pix[0::3], pix[1::3], pix[2::3]

def own(name, data, ref, kind):
    open(name, 'wb').write(data)
    open(name + '.ref', 'wb').write(ref)
    manifest.append('%s %s.ref %s' % (name, name, kind))

own('own-rgb8-no-layers.psd', psd(3, 8, [r, g, b]), pix, 'rgb')
own('own-rgba16-no-layers.psd', psd(3, 16, [sample_bytes([v * 257 for v in ch], 16) for ch in (r, g, b, bytes(W * H))]), pix, 'rgb')
# Display information: one 14-byte record per channel (four here).
display = struct.pack('>H', 1) + b''.join(struct.pack('>HHHHHHBB', 0, 0, 0, 0, 0, 0, 100, 0) for _ in range(4))
own('own-display-info-per-channel.psd',
    psd(3, 8, [r, g, b], resources=resource(1007, display) + resource(1005, struct.pack('>IHHIHH', 72 << 16, 1, 2, 72 << 16, 1, 2))),
    pix, 'rgb')
# Indexed: index i -> colour table entry; index 5 is pure red.
table = bytearray(768)
for i in range(256):
    table[i], table[256 + i], table[512 + i] = (i * 37) % 256, (i * 91) % 256, (255 - i) % 256
table[5], table[256 + 5], table[512 + 5] = 255, 0, 0
idx = bytes((x * 3 + y) % 16 for y in range(H) for x in range(W))
idx_ref = b''.join(bytes((table[i], table[256 + i], table[512 + i])) for i in idx)
own('own-indexed-with-1046.psd', psd(2, 8, [idx], bytes(table), resource(1046, struct.pack('>H', 16))), idx_ref, 'rgb')
own('own-indexed-without-1046.psd', psd(2, 8, [idx], bytes(table)), idx_ref, 'rgb')
# CMYK 8-bit with alpha: no ink (255) is white, full black ink (K = 0) is black.
k_plane = bytes(0 if x < 4 else 255 for y in range(H) for x in range(W))
white = bytes([255]) * (W * H)
cmyk_ref = b''.join(bytes((0, 0, 0)) if x < 4 else bytes((255, 255, 255)) for y in range(H) for x in range(W))
own('own-cmyk8-ink.psd', psd(4, 8, [white, white, white, k_plane, white]), cmyk_ref, 'rgb')
# 32-bit float greyscale ramp (linear light).
ramp = [x / (W - 1) for y in range(H) for x in range(W)]
open('own-gray32-ramp.psd', 'wb').write(psd(1, 32, [sample_bytes(ramp, 32)]))
# Lab 8-bit: L 255, a 128, b 128 everywhere.
open('own-lab8.psd', 'wb').write(psd(9, 8, [bytes([255]) * (W * H), bytes([128]) * (W * H), bytes([128]) * (W * H)]))

open('manifest.txt', 'w').write('\n'.join(manifest) + '\n')
