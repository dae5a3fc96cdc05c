#!/bin/bash
# Makes DjVu documents with hidden text, annotations and outlines, and their
# reference outputs, with independent tools (djvulibre's cjb2, djvm,
# djvmcvt, djvused, ddjvu, bzz; pdf2djvu; ghostscript). Usage:
# make_text_fixtures.sh OUTDIR
#
# OUTDIR/list.txt      one document per line (relative path), references in
#                      OUTDIR/ref/NAME-* (see reference.py)
# OUTDIR/render/NAME-pN.pbm  ddjvu renders of the shown (rotated) pages
# OUTDIR/raw/*.bzz     hand-made TXTz/ANTz/NAVM payloads for the hostile tests
set -euo pipefail
source "${BASH_SOURCE%/*}/../../../../../testing/support/require_tools.sh"
orlix_require_tools cjb2:djvulibre-bin djvm:djvulibre-bin djvmcvt:djvulibre-bin djvused:djvulibre-bin \
  ddjvu:djvulibre-bin bzz:djvulibre-bin pdf2djvu:pdf2djvu gs:ghostscript /usr/bin/python3:python3
out=$1
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
rm -rf "$out"
mkdir -p "$out/work" "$out/ref" "$out/render" "$out/raw" "$out/indirect"
work=$out/work

# --- Hand-written layers on bilevel pages: doc-text.djvu -----------------------
$py "$here/reference.py" pages "$work"
for n in 1 2 3 4; do cjb2 "$work/page$n.pbm" "$work/page$n.djvu"; done
(cd "$work" && djvm -c "$out/doc-text.djvu" page1.djvu page2.djvu page3.djvu page4.djvu)
doc=$out/doc-text.djvu
cat > "$work/ant1.txt" <<'ANT'
(background #FFFFFF) (zoom page)
(maparea "#2" "" (rect 10 20 30 40) (xor))
(maparea "#+1" "next \"page\" \\ here" (rect 100 100 50 50))
(maparea "#page3.djvu" "by id" (rect 200 100 50 50) (none))
(maparea "#Photo" "a title, not an id" (rect 300 100 50 50))
(maparea "http://example.org/" "external" (rect 400 100 50 50))
(maparea "#4" "" (rect 10 200 30 40))
(maparea (url "#3" "_self") "url form" (rect 60 200 30 40))
(maparea "#-1" "no page before the first" (rect 110 200 30 40))
(maparea "#99" "past the end" (rect 160 200 30 40))
(maparea "#1" "oval" (oval 10 300 30 40))
(maparea "#1" "poly" (poly 10 300 30 40 50 60))
(maparea "#2" "overlap a" (rect 300 300 100 100))
(maparea "#3" "overlap b" (rect 350 350 100 100))
ANT
djvused "$doc" -e "select 1; set-txt $work/page1.txt; set-ant $work/ant1.txt" -s
for n in 2 3 4; do
  djvused "$doc" -e "select $n; set-txt $work/page$n.txt; set-rotation $((n - 1))" -s
  # The box link is placed where ddjvu shows the box on the rotated page.
  ddjvu -format=pbm -page=$n "$doc" "$work/shown$n.pbm"
  $py "$here/reference.py" boxes "$work" "$work/shown$n.pbm" "$n"
  cat "$work/box$n.ant" > "$work/ant$n.txt"
  echo '(maparea "#-1" "previous" (rect 100 500 60 20))' >> "$work/ant$n.txt"
  djvused "$doc" -e "select $n; set-ant $work/ant$n.txt" -s
  cp "$work/box$n.ref" "$out/ref/doc-text-p$((n - 1)).box"
done
djvused "$doc" -e "set-outline $work/outline.txt" -s
# Shared annotations: every page gains this link first.
echo '(maparea "#1" "shared" (rect 5 5 20 10))' > "$work/shared.txt"
cp "$doc" "$out/doc-shared.djvu"
djvused "$out/doc-shared.djvu" -e "create-shared-ant; select shared_anno.iff; set-ant $work/shared.txt" -s
djvmcvt -i "$doc" "$out/indirect" index.djvu

# --- A single page with text and a 180-degree turn ---------------------------
cp "$work/page1.djvu" "$out/single-text.djvu"
djvused "$out/single-text.djvu" -e "select 1; set-txt $work/page1.txt; set-rotation 2" -s

# --- pdf2djvu from PostScript with bookmarks and links -------------------------
cat > "$work/doc.ps" <<'PS'
%!PS
/Helvetica findfont 20 scalefont setfont
[/Title (Text fixture) /DOCINFO pdfmark
[/Count 2 /Page 1 /View [/XYZ 0 792 0] /Title (Introduction) /OUT pdfmark
[/Page 2 /View [/XYZ 0 792 0] /Title (Details) /OUT pdfmark
[/Page 3 /View [/XYZ 0 792 0] /Title (More) /OUT pdfmark
[/Page 3 /View [/XYZ 0 792 0] /Title (Appendix) /OUT pdfmark
72 700 moveto (First page of the PDF fixture) show
72 650 moveto (Links lead to pages two and three) show
[/Rect [70 600 250 630] /Border [0 0 1] /Page 2 /View [/XYZ 0 792 0] /Subtype /Link /LNK pdfmark
[/Rect [300 600 500 630] /Border [0 0 1] /Page 3 /View [/XYZ 0 792 0] /Subtype /Link /LNK pdfmark
[/Rect [70 500 250 530] /Action << /Subtype /URI /URI (http://example.org/) >> /Subtype /Link /ANN pdfmark
72 610 moveto (to page two) show 302 610 moveto (to page three) show
showpage
72 700 moveto (Second page text) show
72 650 moveto (with two lines) show
showpage
72 700 moveto (Third page, the last one) show
showpage
PS
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/doc.pdf" "$work/doc.ps"
pdf2djvu -q --dpi=100 -o "$out/doc-pdf.djvu" "$work/doc.pdf"

for d in doc-text doc-shared single-text doc-pdf indirect/index; do
  name=$(echo "$d" | tr '/' '-')
  $py "$here/reference.py" ref "$out/$d.djvu" "$out/ref/$name"
  echo "$d.djvu" >> "$out/list.txt"
done
for n in 1 2 3 4; do ddjvu -format=pbm -page=$n "$doc" "$out/render/doc-text-p$((n - 1)).pbm"; done
for n in 1 2 3 4; do cp "$work/page$n.pbm" "$out/render/doc-text-p$((n - 1))-source.pbm"; done

# --- Many pages: the text-layer cache (11) and the link cache (51) -------------
pages=()
for n in $(seq 1 51); do cp "$work/page1.djvu" "$work/many$n.djvu"; pages+=("many$n.djvu"); done
djvused "$work/many1.djvu" -e "select 1; set-txt $work/page1.txt; set-ant $work/ant1.txt" -s
for n in $(seq 2 51); do cp "$work/many1.djvu" "$work/many$n.djvu"; done
(cd "$work" && djvm -c "$out/doc-51.djvu" "${pages[@]}")

# --- Hostile payloads --------------------------------------------------------
$py - "$out/raw" <<'PY'
import struct, sys
d = sys.argv[1]
def zone(t, x, y, w, h, off, length, children):
    return bytes([t]) + struct.pack('>HHHHH', x + 0x8000, y + 0x8000, w + 0x8000, h + 0x8000, off + 0x8000) + \
        length.to_bytes(3, 'big') + children.to_bytes(3, 'big')
text = b'deep'
# 200,000 nested zones, each the only child of the one before.
body = len(text).to_bytes(3, 'big') + text + b'\x01'
body += b''.join(zone(5, 0, 0, 10, 10, 0, 4, 1) for _ in range(200000)) + zone(7, 0, 0, 1, 1, 0, 1, 0)
open(d + '/txtz-deep.bin', 'wb').write(body)
# An embedded NUL: zones reach past the text that is kept.
text = b'abc\x00defghij'
body = len(text).to_bytes(3, 'big') + text + b'\x01' + zone(1, 0, 0, 100, 100, 0, 11, 2) + \
    zone(6, 0, 0, 10, 10, 0, 3, 0) + zone(6, 0, 0, 10, 10, 1, 7, 0)
open(d + '/txtz-nul.bin', 'wb').write(body)
# Bookmarks nested 65,535 levels, each with one child.
def mark(children, title):
    return bytes([children]) + len(title).to_bytes(3, 'big') + title + (2).to_bytes(3, 'big') + b'#1'
body = struct.pack('>H', 65535) + b''.join(mark(1, b'level') for _ in range(65534)) + mark(0, b'leaf')
open(d + '/navm-deep.bin', 'wb').write(body)
# 70,000 top-level bookmarks under a total of 65,535: the total bounds them.
body = struct.pack('>H', 65535) + b''.join(mark(0, b'w') for _ in range(70000))
open(d + '/navm-wide.bin', 'wb').write(body)
# Annotation text past the 16 MiB cap: a link, blanks, then a link beyond it.
body = b'(maparea "#1" "" (rect 1 2 3 4))' + b' ' * ((16 << 20) + 64) + b'(maparea "#1" "" (rect 5 6 7 8))'
open(d + '/antz-huge.bin', 'wb').write(body)
# Unbalanced parentheses and 100,000 nested lists.
body = b'(maparea "#1" "" (rect 1 2 3 4)' + b'(' * 100000 + b'(maparea "#1" "" (rect 5 6 7 8)) )))))'
open(d + '/antz-unbalanced.bin', 'wb').write(body)
PY
for f in "$out"/raw/*.bin; do bzz -e "$f" "${f%.bin}.bzz"; rm -f "$f"; done
touch "$out/stamp"
