# Writes the seed corpora of the inflate and ZIP fuzz targets.
# Inflate seeds: first byte = mode (bit 0 zlib header, bits 1-2 read pattern).
import io, os, zlib, zipfile, random
here = os.path.dirname(os.path.abspath(__file__))
random.seed(1)
text = b''.join(random.choice([b'deflate ', b'window ', b'zip\n']) for _ in range(3000))
def raw(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
seeds = {
    'raw-fixed': b'\x00' + raw(b'hello hello hello', 9),
    'raw-dynamic': b'\x02' + raw(text, 9),
    'raw-stored': b'\x04' + raw(text[:2000], 0),
    'zlib-dynamic': b'\x07' + zlib.compress(text, 6),
}
os.makedirs(os.path.join(here, 'corpus-inflate'), exist_ok=True)
for name, data in seeds.items():
    open(os.path.join(here, 'corpus-inflate', name), 'wb').write(data)
os.makedirs(os.path.join(here, 'corpus-zip'), exist_ok=True)
def archive(name, fill):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z: fill(z)
    open(os.path.join(here, 'corpus-zip', name), 'wb').write(buf.getvalue())
def mixed(z):
    z.writestr('a.txt', text[:500], compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('b.bin', text[:100], compress_type=zipfile.ZIP_STORED)
    z.writestr('dir/', b'')
def forced(z):
    with z.open('big.txt', 'w', force_zip64=True) as f: f.write(text[:800])
    z.comment = b'seed comment'
archive('mixed.zip', mixed)
archive('forced-zip64.zip', forced)
