#!/bin/bash
# Makes the DjVu test fixtures and their reference outputs with independent
# tools (djvulibre's cjb2/djvm/djvmcvt/bzz/ddjvu/djvused, minidjvu, pdf2djvu,
# ghostscript, ImageMagick). Usage: make_fixtures.sh OUTDIR
#
# OUTDIR/bzz/list.txt    one name per line: NAME.bzz (bzz -e) and NAME.ref (bzz -d)
# OUTDIR/docs/list.txt   one document per line (path relative to docs/)
# DOC.ref                "pages N" then "page I W H DPI" per page (djvused)
# DOC-pI.pbm             ddjvu -mode=mask of page I (1-based)
set -euo pipefail
source "${BASH_SOURCE%/*}/../../../../testing/support/require_tools.sh"
orlix_require_tools cjb2:djvulibre-bin c44:djvulibre-bin cpaldjvu:djvulibre-bin djvm:djvulibre-bin \
  djvumake:djvulibre-bin bzz:djvulibre-bin ddjvu:djvulibre-bin djvused:djvulibre-bin minidjvu:minidjvu \
  pdf2djvu:pdf2djvu gs:ghostscript /usr/bin/convert:imagemagick /usr/bin/python3:python3
out=$1
convert=/usr/bin/convert
rm -rf "$out"
mkdir -p "$out/bzz" "$out/docs" "$out/work"
work=$out/work

# --- BZZ streams -------------------------------------------------------------
python3 - "$out/bzz" <<'PY'
import random, sys
d = sys.argv[1]
random.seed(7)
words = ['djvu', 'layer', 'shape', 'dictionary', 'wavelet', 'the', 'of', 'and', 'mask',
         'page', 'bitonal', 'coder', 'block', 'sort', 'move', 'front', '\n']
def text(n):
    out, size = [], 0
    while size < n:
        w = random.choice(words); out.append(w); size += len(w) + 1
    return ' '.join(out).encode()[:n]
files = {
    'one-byte': b'A',
    'small-text': text(1000),
    'text-64k': text(65536),
    'random-200k': bytes(random.getrandbits(8) for _ in range(200000)),
    'zeros-1m': bytes(1 << 20),
    'all-bytes': bytes(range(256)) * 300,
    'text-4m-block': text(4194303),     # one block of exactly 4 MiB with its marker
    'text-10m': text(10 * 1000 * 1000), # three blocks
}
for name, data in files.items():
    open(f'{d}/{name}.bin', 'wb').write(data)
PY
for f in "$out"/bzz/*.bin; do
  name=$(basename "$f" .bin)
  case $name in
    text-4m-block|text-10m) bzz -e4096 "$f" "$out/bzz/$name.bzz" ;;
    text-64k) bzz -e900 "$f" "$out/bzz/$name.bzz" ;;
    *) bzz -e "$f" "$out/bzz/$name.bzz" ;;
  esac
  bzz -d "$out/bzz/$name.bzz" "$out/bzz/$name.ref"
  rm -f "$f"
  echo "$name" >> "$out/bzz/list.txt"
done

# --- Bilevel pages -------------------------------------------------------------
text_page() { # out.pbm width height font pointsize lines...
  local file=$1 w=$2 h=$3 font=$4 size=$5; shift 5
  local args=() y=$((size + 10))
  for line in "$@"; do args+=(-annotate "+12+$y" "$line"); y=$((y + size * 3 / 2)); done
  $convert -size "${w}x$h" xc:white -font "$font" -pointsize "$size" -fill black "${args[@]}" -monochrome "$file"
}
text_page "$work/text1.pbm" 400 300 DejaVu-Sans 28 'Hello DjVu world' 'Shapes and glyphs 123' 'repeat repeat repeat'
text_page "$work/text2.pbm" 640 480 DejaVu-Serif 22 'The quick brown fox jumps over' 'the lazy dog; pack my box with' 'five dozen liquor jugs. 0123456789' 'Sphinx of black quartz, judge my vow.'
text_page "$work/page-a.pbm" 500 320 DejaVu-Serif 26 'Page one shared shapes abc' 'the quick brown fox jumps 1' 'over the lazy dog again 7'
text_page "$work/page-b.pbm" 520 300 DejaVu-Serif 26 'Page two shared shapes def' 'the quick brown fox jumps 2' 'over the lazy dog again 14'
text_page "$work/page-c.pbm" 480 340 DejaVu-Serif 26 'Page three shapes ghijk' 'the quick brown fox jumps 3' 'over the lazy dog again 21'
text_page "$work/page-d.pbm" 500 320 DejaVu-Sans-Mono 24 'Page four in another face' 'monospaced glyphs repeat' 'repeat repeat repeat 28'
# A larger page with many lines: matches and refinements in lossless mode.
lines=()
for i in $(seq 1 40); do lines+=("Line $i: refinement coding of similar glyphs, again and again $((i * 37))"); done
text_page "$work/long.pbm" 1700 2200 DejaVu-Serif 30 "${lines[@]}"
# Text with scattered noise: near-duplicate shapes.
$convert "$work/text2.pbm" -seed 3 -attenuate 0.15 +noise Impulse -monochrome "$work/noisy.pbm"
# Glyphs cut by every edge.
$convert -size 300x200 xc:white -font DejaVu-Sans -pointsize 60 -fill black \
  -annotate +-20+40 'Edge' -annotate +200+230 'cut' -annotate +230+120 'Right' -monochrome "$work/edges.pbm"

cd "$out/docs"
cjb2 "$work/text1.pbm" bw-cjb2.djvu
cjb2 -lossy "$work/text2.pbm" bw-lossy.djvu
cjb2 "$work/noisy.pbm" bw-noisy-lossless.djvu
cjb2 -dpi 150 "$work/text2.pbm" bw-dpi150.djvu
cjb2 "$work/long.pbm" bw-long.djvu
cjb2 -lossy "$work/edges.pbm" bw-edges-lossy.djvu
cjb2 -dpi 600 "$work/page-d.pbm" "$work/page-d.djvu"
djvm -c bundled.djvu bw-cjb2.djvu bw-dpi150.djvu "$work/page-d.djvu" bw-noisy-lossless.djvu
mkdir -p indirect && djvmcvt -i bundled.djvu indirect index.djvu

# Shared dictionaries made by minidjvu: bundled, indirect, and two
# dictionaries for four pages.
minidjvu -m -p 10 "$work/page-a.pbm" "$work/page-b.pbm" "$work/page-c.pbm" shared-dict.djvu
mkdir -p shared-dict-indirect
(cd shared-dict-indirect && minidjvu -m -i "$work/page-a.pbm" "$work/page-b.pbm" "$work/page-c.pbm" index.djvu)
minidjvu -l -p 2 "$work/page-a.pbm" "$work/page-b.pbm" "$work/page-c.pbm" "$work/page-d.pbm" shared-dict-lossy.djvu
# Six dictionaries of two pages each: more includes than the cache keeps.
six=()
for i in 1 2 3; do six+=("$work/page-a.pbm" "$work/page-b.pbm" "$work/page-c.pbm" "$work/page-d.pbm"); done
minidjvu -m -p 2 "${six[@]}" shared-dict-six.djvu

# 200 pages with a dictionary per ten pages (no reference renders: memory).
mkdir -p "$out/stress"
many=()
for i in $(seq 1 50); do many+=("$work/page-a.pbm" "$work/page-b.pbm" "$work/page-c.pbm" "$work/page-d.pbm"); done
minidjvu -m -p 10 "${many[@]}" "$out/stress/shared-dict-200.djvu"

# A component name outside ASCII, bundled and indirect.
cp bw-cjb2.djvu "$work/été.djvu"
djvm -c utf8-names.djvu "$work/été.djvu" bw-lossy.djvu
mkdir -p utf8-indirect && djvmcvt -i utf8-names.djvu utf8-indirect index.djvu

# pdf2djvu from a PDF made by ghostscript, bilevel, bundled and indirect.
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$work/doc.pdf" -c \
  "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello pdf2djvu page one) show showpage \
   72 600 moveto (Second page with more text) show 72 500 moveto (Glyphs repeat repeat repeat) show showpage \
   /Times-Roman findfont 30 scalefont setfont 100 400 moveto (Third page) show showpage"
pdf2djvu -q --monochrome --dpi=100 -o pdf2djvu.djvu "$work/doc.pdf"
mkdir -p pdf2djvu-indirect && pdf2djvu -q --monochrome --dpi=100 -i pdf2djvu-indirect/index.djvu "$work/doc.pdf"
for pdf in /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf; do
  [ -f "$pdf" ] && pdf2djvu -q --monochrome --dpi=100 -p 1-3 -o pdf2djvu-manual.djvu "$pdf"
done

# --- Reference outputs ---------------------------------------------------------
for doc in $(find . -name '*.djvu' | sort); do
  case $doc in
    ./indirect/*|./shared-dict-indirect/*|./pdf2djvu-indirect/*|./utf8-indirect/*)
      [ "$(basename "$doc")" = index.djvu ] || continue ;;
  esac
  doc=${doc#./}
  n=$(djvused -e 'n' "$doc")
  {
    echo "pages $n"
    for i in $(seq 1 "$n"); do
      size=$(djvused -e "select $i; size" "$doc")
      w=$(echo "$size" | sed -n 's/.*width=\([0-9]*\).*/\1/p')
      h=$(echo "$size" | sed -n 's/.*height=\([0-9]*\).*/\1/p')
      dpi=$(djvused -e "select $i; dump" "$doc" | sed -n 's/.*INFO.*, \([0-9]*\) dpi.*/\1/p' | head -1)
      echo "page $i $w $h $dpi"
      # pdf2djvu leaves the indirect shared_anno.iff empty, which ddjvu
      # refuses; that document's masks come from its bundled twin.
      if ! ddjvu -mode=mask -format=pbm -page="$i" "$doc" "$doc-p$i.pbm" 2>/dev/null; then
        case $doc in
          pdf2djvu-indirect/*) ddjvu -mode=mask -format=pbm -page="$i" pdf2djvu.djvu "$doc-p$i.pbm" ;;
          *) exit 1 ;;
        esac
      fi
    done
  } > "$doc.ref"
  echo "$doc" >> list.txt
done
# --- IW44 layers -----------------------------------------------------------------
# c44 images and ddjvu renderings at full size and at reductions 2 and 4.
# iw44/list.txt: NAME per line; NAME.djvu, NAME-sN.pnm (ddjvu -subsample=N).
iw=$out/iw44
mkdir -p "$iw"
$convert -size 200x150 gradient:black-white -font DejaVu-Sans -pointsize 30 -fill gray30 \
  -annotate +20+80 'IW44' -depth 8 "$work/grey.pgm"
$convert -size 33x17 gradient:white-black -depth 8 "$work/tiny.pgm"
$convert -size 161x97 -seed 5 plasma:red-blue -depth 8 "$work/colour.ppm" 2>/dev/null ||
  $convert -size 161x97 gradient:red-blue -depth 8 "$work/colour.ppm"
$convert -size 300x200 gradient:yellow-navy -fill green -draw 'circle 150,100 150,40' \
  -fill white -font DejaVu-Sans -pointsize 40 -annotate +40+120 'Colour' -depth 8 "$work/photo.ppm"
c44 "$work/grey.pgm" "$iw/grey-c44.djvu"
c44 "$work/tiny.pgm" "$iw/grey-tiny-33x17.djvu"
c44 -slice 100+30+20 "$work/grey.pgm" "$iw/grey-150slices.djvu"
c44 -crcbfull "$work/colour.ppm" "$iw/color-crcbfull.djvu"
c44 -crcbfull -slice 60+40+30 "$work/photo.ppm" "$iw/color-photo.djvu"
c44 "$work/photo.ppm" "$iw/color-crcbnormal.djvu"
for f in "$iw"/*.djvu; do
  name=$(basename "$f" .djvu)
  for sub in 1 2 4; do ddjvu -format=pnm -subsample=$sub "$f" "$iw/$name-s$sub.pnm"; done
  echo "$name" >> "$iw/list.txt"
done

# --- Compound and rotated pages with full renderings -------------------------------
# render/list.txt: documents (relative to OUTDIR) whose pages are compared
# with ddjvu; DOC-rI.ppm is page I at full size, DOC-tI.ppm at -size=500x500.
rd=$out/render
mkdir -p "$rd"
text_page "$work/mask401.pbm" 401 301 DejaVu-Sans 30 'Compound page text' 'Mask over layers 42' 'colour glyphs here'
$convert -size 401x301 gradient:orange-purple -fill teal -draw 'rectangle 40,40 200,160' -depth 8 "$work/photo401.ppm"
$convert "$work/photo401.ppm" -negate -depth 8 "$work/fg401.ppm"
cjb2 "$work/mask401.pbm" "$work/mask401.djvu"
# Background at a third of the page (134 x 101: partial last row and column).
$convert "$work/photo401.ppm" -scale 134x101! -depth 8 "$work/bg134.ppm"
c44 "$work/bg134.ppm" "$work/bg134.djvu" && djvuextract "$work/bg134.djvu" BG44="$work/bg134.iw44"
$convert "$work/fg401.ppm" -scale 34x26! -depth 8 "$work/fg34.ppm"
c44 -slice 100 "$work/fg34.ppm" "$work/fg34.djvu" && djvuextract "$work/fg34.djvu" BG44="$work/fg34.iw44"
djvumake "$rd/comp-ppm.djvu" INFO=401,301,300 Sjbz="$work/mask401.djvu" PPM="$work/photo401.ppm"
djvumake "$rd/comp-csep.djvu" INFO=401,301,300 Sjbz="$work/mask401.djvu" FG44="$work/fg34.iw44" BG44="$work/bg134.iw44"
djvumake "$rd/comp-bg-nofg.djvu" INFO=401,301,300 Sjbz="$work/mask401.djvu" BG44="$work/bg134.iw44"
djvumake "$rd/comp-bg-fgbz.djvu" INFO=401,301,300 Sjbz="$work/mask401.djvu" BG44="$work/bg134.iw44" \
  'FGbz=#ff0000:0,0,401,150#0000ff:0,150,200,151#008000:200,150,201,151'
djvumake "$rd/comp-fgbz.djvu" INFO=401,301,300 Sjbz="$work/mask401.djvu" 'FGbz=#ff8000:0,0,200,301#800080:200,0,201,301'
djvumake "$rd/comp-fg44-nobg.djvu" INFO=401,301,300 Sjbz="$work/mask401.djvu" FG44="$work/fg34.iw44"
# djvumake adds a black FGbz or a white BG44 where one is missing; drop them.
drop_chunk() { # file chunk-id
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, drop = sys.argv[1], sys.argv[2].encode()
data = open(path, 'rb').read()
assert data[:4] == b'AT&T' and data[12:16] == b'DJVU'
pos, body = 16, b''
while pos + 8 <= len(data):
    cid, n = data[pos:pos + 4], struct.unpack('>I', data[pos + 4:pos + 8])[0]
    piece = data[pos:pos + 8 + n] + (b'\0' if n & 1 else b'')
    if cid != drop:
        body += piece
    pos += 8 + n + (n & 1)
open(path, 'wb').write(b'AT&TFORM' + struct.pack('>I', len(body) + 4) + b'DJVU' + body)
PY
}
drop_chunk "$rd/comp-bg-nofg.djvu" FGbz
drop_chunk "$rd/comp-fgbz.djvu" BG44
drop_chunk "$rd/comp-fg44-nobg.djvu" BG44
$convert -size 300x200 xc:white -fill red -draw 'rectangle 10,10 120,90' -fill blue -font DejaVu-Sans \
  -pointsize 36 -annotate +20+160 'Palette' -fill green -draw 'circle 230,60 260,60' -depth 8 "$work/few.ppm"
cpaldjvu -colors 4 "$work/few.ppm" "$rd/comp-cpal.djvu"
cpaldjvu -colors 4 -bgwhite "$work/few.ppm" "$rd/comp-cpal-bgwhite.djvu"
# The two chroma modes the IW44 section does not cover.
c44 -crcbhalf "$work/photo401.ppm" "$rd/iw44-crcbhalf.djvu"
c44 -crcbnone "$work/photo401.ppm" "$rd/iw44-crcbnone.djvu"
# Rotations: a quarter turn either way and a half turn, on compound, bilevel and IW44 pages.
cp "$rd/comp-csep.djvu" "$rd/rot90-csep.djvu" && djvused -e 'select 1; set-rotation 1' -s "$rd/rot90-csep.djvu"
cp "$out/docs/bw-cjb2.djvu" "$rd/rot270-bw.djvu" && djvused -e 'select 1; set-rotation 3' -s "$rd/rot270-bw.djvu"
cp "$out/iw44/color-photo.djvu" "$rd/rot180-iw44.djvu" && djvused -e 'select 1; set-rotation 2' -s "$rd/rot180-iw44.djvu"
# A colour pdf2djvu document, and the compound pages bundled and indirect.
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$work/colour.pdf" -c \
  "1 0 0 setrgbcolor 50 600 300 100 rectfill 0 0 1 setrgbcolor /Helvetica findfont 28 scalefont setfont \
   72 500 moveto (Blue text on a page) show 0 0.5 0 setrgbcolor 72 450 moveto (Green words) show showpage \
   0.9 0.9 0.6 setrgbcolor 0 0 612 792 rectfill 0 0 0 setrgbcolor 72 400 moveto (Second page) show showpage"
pdf2djvu -q --dpi=72 -o "$rd/pdf2djvu-colour.djvu" "$work/colour.pdf"
djvm -c "$rd/compound-bundled.djvu" "$rd/comp-csep.djvu" "$rd/comp-cpal.djvu" "$rd/rot90-csep.djvu" "$out/iw44/grey-c44.djvu"
mkdir -p "$rd/compound-indirect" && djvmcvt -i "$rd/compound-bundled.djvu" "$rd/compound-indirect" index.djvu
# A default cpaldjvu page of real text: anti-aliased coloured glyphs give
# tens of thousands of shapes, far more shape pixels than the page has.
text_lines=()
for i in $(seq 1 24); do text_lines+=(-annotate "+40+$((60 + i * 44))" "Line $i: commas, i-dots; the quick brown fox jumps over the lazy dog $((i * 37)).") ; done
$convert -size 1240x1150 xc:white -font DejaVu-Serif -pointsize 30 -fill '#202020' "${text_lines[@]}" \
  -fill '#c01010' -annotate +40+40 'A red heading, with commas' -depth 8 "$work/cpal-text.ppm"
cpaldjvu "$work/cpal-text.ppm" "$rd/cpal-text.djvu"
# A page whose only layer is a background at a third of its resolution;
# ddjvu's renderings at reductions 2 and 4 beside the usual ones.
c44 "$work/photo401.ppm" "$work/photo401.djvu" && djvuextract "$work/photo401.djvu" BG44="$work/photo401.iw44"
djvumake "$rd/bg-subsampled.djvu" INFO=1203,903,300 BG44="$work/photo401.iw44"
for sub in 2 4; do ddjvu -format=ppm -subsample=$sub "$rd/bg-subsampled.djvu" "$rd/bg-subsampled-s$sub.ppm"; done
(cd "$out" && for f in render/*.djvu render/compound-indirect/index.djvu; do echo "$f"; done) > "$rd/docs.txt"
(cd "$out" && grep -v '^stress' docs/list.txt | sed 's|^|docs/|'; sed 's|^\(.*\)$|iw44/\1.djvu|' iw44/list.txt) >> "$rd/docs.txt"
while read -r doc; do
  n=$(djvused -e 'n' "$out/$doc")
  src=$out/$doc
  # pdf2djvu's indirect shared annotation is empty, which ddjvu refuses.
  case $doc in docs/pdf2djvu-indirect/*) src=$out/docs/pdf2djvu.djvu ;; esac
  for i in $(seq 1 "$n"); do
    ddjvu -format=ppm -page="$i" "$src" "$out/$doc-r$i.ppm"
    ddjvu -format=ppm -size=500x500 -page="$i" "$src" "$out/$doc-t$i.ppm"
  done
  echo "$doc $n" >> "$rd/list.txt"
done < "$rd/docs.txt"

# --- Large pages ---------------------------------------------------------------------
# large/list.txt: pages too large for a full-size reference, with ddjvu's
# -size=500x500 renderings (NAME-t1.ppm): a 1200-dpi A4 text page and a
# 600-dpi A4 colour page (mask, palette, background at 200 dpi).
lg=$out/large
mkdir -p "$lg"
big_lines=()
for i in $(seq 1 50); do big_lines+=(-annotate "+120+$((100 + i * 64))" "Line $i: commas, i-dots; quick brown fox jumps over the lazy dog"); done
$convert -size 2480x3508 xc:white -font DejaVu-Serif -pointsize 40 -fill black "${big_lines[@]}" -monochrome "$work/a4-300.pbm"
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
w = sys.argv[1]
page = Image.open(f'{w}/a4-300.pbm')
for factor, dpi in ((4, 1200), (2, 600)):
    page.resize((page.width * factor, page.height * factor), Image.NEAREST).save(f'{w}/a4-{dpi}.pbm')
PY
cjb2 -dpi 1200 "$work/a4-1200.pbm" "$lg/bw-1200dpi.djvu"
cjb2 -dpi 600 "$work/a4-600.pbm" "$work/a4-600.djvu"
$convert -size 1654x2339 gradient:khaki-steelblue -fill tomato -draw 'rectangle 200,300 900,1000' -depth 8 "$work/a4-bg.ppm"
c44 "$work/a4-bg.ppm" "$work/a4-bg.djvu" && djvuextract "$work/a4-bg.djvu" BG44="$work/a4-bg.iw44"
djvumake "$lg/colour-600dpi.djvu" INFO=4960,7016,600 Sjbz="$work/a4-600.djvu" BG44="$work/a4-bg.iw44" \
  'FGbz=#0000c0:0,0,4960,3500#006000:0,3500,4960,3516'
# A photograph-like layer alone for the IW44 benchmarks (not in the list).
$convert -size 1600x1200 -seed 11 plasma:fractal -blur 0x1 -depth 8 "$work/plasma.ppm"
for f in "$lg"/*.djvu; do
  ddjvu -format=ppm -size=500x500 "$f" "${f%.djvu}-t1.ppm"
  basename "$f" .djvu >> "$lg/list.txt"
done
mkdir -p "$out/bench" && c44 "$work/plasma.ppm" "$out/bench/photo-1600x1200.djvu"
# An A4 pdf2djvu page at 300 dpi: text lines and a long diagonal line, mask only.
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -o "$work/bilevel-a4.pdf" -c \
  "/Helvetica findfont 24 scalefont setfont 1 1 3 { /n exch def 72 700 moveto (Page ) show n 3 string cvs show \
   newpath 72 72 moveto 500 600 rlineto stroke showpage } for"
pdf2djvu -q --monochrome --dpi=300 -o "$out/bench/pdf2djvu-a4-300dpi.djvu" "$work/bilevel-a4.pdf"

# --- Hostile files ---------------------------------------------------------------
hostile=$out/hostile
mkdir -p "$hostile/indirect-traversal"
# 543 bytes that expand to 72 MB of zeros.
python3 -c "import sys; sys.stdout.buffer.write(bytes(72 << 20))" > "$work/zeros"
bzz -e4096 "$work/zeros" "$hostile/bzz-bomb.bzz"
python3 - "$out/docs" "$hostile" <<'PY'
import struct, subprocess, sys
docs, hostile = sys.argv[1], sys.argv[2]

def bzz(data):
    raw = subprocess.run(['bzz', '-e', '-', '-'], input=data, capture_output=True, check=True).stdout
    return raw

def chunk(cid, payload):
    pad = b'\0' if len(payload) & 1 else b''
    return cid + struct.pack('>I', len(payload)) + payload + pad

# Page 1 of the bundled document at an offset that wraps in 32 bits.
data = bytearray(open(f'{docs}/bundled.djvu', 'rb').read())
assert data[24 - 8:24 - 4] == b'DIRM' and data[24] & 0x80
struct.pack_into('>I', data, 27, 0xFFFFFFF8)
open(f'{hostile}/dirm-offset-wrap.djvu', 'wb').write(data)

# An indirect document whose component names try to leave its folder.
names = ['../outside.djvu', f'{hostile}/outside.djvu', 'sub\\ok.djvu', '.', '..', 'ok.djvu', 'bad\x00name']
body = b''.join(b'\0\0\0' for _ in names) + bytes([1] * len(names))
body += b''.join(n.encode() + b'\0' for n in names)
dirm = bytes([1]) + struct.pack('>H', len(names)) + bzz(body)
form = b'DJVM' + chunk(b'DIRM', dirm)
open(f'{hostile}/indirect-traversal/index.djvu', 'wb').write(b'AT&T' + chunk(b'FORM', form))
page = open(f'{docs}/bw-cjb2.djvu', 'rb').read()
open(f'{hostile}/outside.djvu', 'wb').write(page)

# A bundled directory of version 0: offset and 24-bit size unencoded, old
# flags (bit 0 page, bit 1 name, bit 2 title) and three strings.
djvu = page[4:]
body = bytes([0x07]) + b'first\0page-name.djvu\0Title one\0'
head = bytes([0x80]) + struct.pack('>H', 1)
dirm_len = len(head) + 7 + len(bzz(body))
offset = 4 + 8 + 4 + 8 + dirm_len + (dirm_len & 1)
dirm = head + struct.pack('>I', offset) + struct.pack('>I', len(djvu))[1:] + bzz(body)
form = b'DJVM' + chunk(b'DIRM', dirm) + djvu
assert (b'AT&T' + chunk(b'FORM', form))[offset:offset + 4] == b'FORM'
open(f'{hostile}/dirm-version0.djvu', 'wb').write(b'AT&T' + chunk(b'FORM', form))
open(f'{hostile}/indirect-traversal/ok.djvu', 'wb').write(page)
PY

rm -rf "$work"
touch "$out/stamp"
