#!/bin/bash
# Makes the folder of 200 real, distinct documents the first-pass benchmark
# lists: 140 PDF (manual excerpts, man pages through groff and ps2pdf,
# 300-dpi page scans, photo albums) and 60 DjVu (bilevel cjb2, c44 photos,
# cpaldjvu and pdf2djvu compound pages, bundled multi-page documents).
# Usage: make_first_pass_documents.sh OUT_FOLDER
# Needs: bzip2-doc libtasn1-doc shared-mime-info fontconfig groff-base
# ghostscript qpdf imagemagick djvulibre-bin pdf2djvu.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
jobs=4

for tool in gs ps2pdf qpdf groff cjb2 c44 cpaldjvu pdf2djvu djvm /usr/bin/convert /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

# Source manuals, as installed.
manuals=()
for f in /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf \
    /usr/share/doc/bzip2/manual.pdf.gz /usr/share/doc/fontconfig/fontconfig-user.pdf.gz; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
    name=$(basename "${f%.gz}")
    zcat -f "$f" >"$work/$name"
    manuals+=("$work/$name")
done

pages() { qpdf --show-npages "$1"; }

# 50 manual excerpts: 1 to 12 pages from spread start pages.
n=0
for i in $(seq 0 49); do
    src=${manuals[$((i % 4))]}
    total=$(pages "$src")
    first=$((1 + (i * 7) % total))
    last=$((first + i % 12))
    [ "$last" -le "$total" ] || last=$total
    qpdf --empty --pages "$src" "$first-$last" -- "$out/manual-$(printf %02d "$i").pdf"
done

# 30 man pages of installed commands, typeset by groff; where an image
# leaves the man pages out, installed licence texts instead.
mapfile -t manpages < <(find /usr/share/man/man1 -name '*.1.gz' -size +6k -size -40k 2>/dev/null | sort | head -30)
if [ "${#manpages[@]}" -lt 30 ]; then
    mapfile -t texts < <(find /usr/share/doc -name copyright -size +4k | sort | head -$((30 - ${#manpages[@]})))
    manpages+=("${texts[@]}")
fi
[ "${#manpages[@]}" -eq 30 ] || { echo "fewer than 30 man pages and licence texts" >&2; exit 1; }
typeset_page() { # source, output PDF
    if [[ $1 == *.gz ]]; then
        zcat "$1" | groff -man -Tps 2>/dev/null | ps2pdf - "$2"
    else # plain text: escape what groff would read as escapes or requests
        sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\&&/" "$1" | groff -Tps 2>/dev/null | ps2pdf - "$2"
    fi
}
export -f typeset_page
for i in "${!manpages[@]}"; do
    echo "typeset_page '${manpages[$i]}' '$out/man-$(printf %02d "$i").pdf'"
done | xargs -P "$jobs" -I{} bash -c '{}'

# Page images at 300 dpi for scans and bilevel DjVu: grey, colour and
# bilevel renders of manual pages.
mkdir -p "$work/grey" "$work/colour" "$work/mono"
for m in 0 1 2 3; do
    echo "gs -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r300 -dFirstPage=2 -dLastPage=9 -o '$work/grey/$m-%d.pgm' '${manuals[$m]}'"
    echo "gs -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r300 -dFirstPage=10 -dLastPage=12 -o '$work/colour/$m-%d.ppm' '${manuals[$m]}'"
    echo "gs -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r300 -dFirstPage=4 -dLastPage=11 -o '$work/mono/$m-%d.pbm' '${manuals[$m]}'"
done | xargs -P "$jobs" -I{} bash -c '{}'

# Scans: paper tone, JPEG at 300 dpi, wrapped one to three pages per PDF.
mapfile -t greys < <(ls "$work"/grey/*.pgm | sort)
mapfile -t colours < <(ls "$work"/colour/*.ppm | sort)
scans=("${greys[@]:0:20}" "${colours[@]:0:10}")
for i in "${!scans[@]}"; do
    echo "/usr/bin/convert '${scans[$i]}' +level 7%,96% -quality 78 '$work/scan-$i.jpg'"
done | xargs -P "$jobs" -I{} bash -c '{}'
for i in "${!scans[@]}"; do
    set -- "$work/scan-$i.jpg"
    for k in $(seq 1 $((i % 3))); do set -- "$@" "$work/scan-$(((i + k) % 30)).jpg"; done
    /usr/bin/python3 "$here/wrap_jpeg_pdf.py" 300 "$out/scan-$(printf %02d "$i").pdf" "$@"
done

# Photos: 2000 x 1500 fractal landscapes, JPEG; albums of three to five.
for i in $(seq 0 44); do
    echo "/usr/bin/convert -size 400x300 -seed $((i + 1)) plasma:fractal -resize 2000x1500! -quality 86 '$work/photo-$i.jpg'"
done | xargs -P "$jobs" -I{} bash -c '{}'
for i in $(seq 0 29); do
    set --
    for k in $(seq 0 $((2 + i % 3))); do set -- "$@" "$work/photo-$(((i + 7 * k) % 45)).jpg"; done
    /usr/bin/python3 "$here/wrap_jpeg_pdf.py" 150 "$out/album-$(printf %02d "$i").pdf" "$@"
done

# DjVu: 15 bilevel, 15 photo, 8 cpaldjvu and 7 pdf2djvu compound, 15 bundled.
mapfile -t monos < <(ls "$work"/mono/*.pbm | sort)
{
    for i in $(seq 0 14); do echo "cjb2 -dpi 300 '${monos[$i]}' '$out/bilevel-$(printf %02d "$i").djvu'"; done
    for i in $(seq 0 14); do
        echo "/usr/bin/convert '$work/photo-$((i + 30)).jpg' '$work/photo-$i.ppm' && c44 -dpi 150 '$work/photo-$i.ppm' '$out/photo-$(printf %02d "$i").djvu'"
    done
    for i in $(seq 0 7); do
        echo "/usr/bin/convert '${colours[$((i + 2))]}' -resize 50% -colors 12 '$work/pal-$i.ppm' && cpaldjvu -dpi 150 '$work/pal-$i.ppm' '$out/compound-$(printf %02d "$i").djvu'"
    done
    for i in $(seq 0 6); do
        echo "pdf2djvu -q -j1 --dpi=150 -o '$out/compound-$(printf %02d $((i + 8))).djvu' '$out/manual-$(printf %02d $((i * 6))).pdf' 2>/dev/null"
    done
} | xargs -P "$jobs" -I{} bash -c '{}'
for i in $(seq 0 14); do
    mkdir -p "$work/b$i"
    set --
    for k in 0 1 2; do
        cjb2 -dpi 300 "${monos[$(((i + 15 + k * 5) % ${#monos[@]}))]}" "$work/b$i/p$k.djvu"
        set -- "$@" "$work/b$i/p$k.djvu"
    done
    [ $((i % 2)) -eq 0 ] && set -- "$out/photo-$(printf %02d $(((i + 3) % 15))).djvu" "$@"
    djvm -c "$out/bundled-$(printf %02d "$i").djvu" "$@"
done

[ "$(ls "$out" | wc -l)" -eq 200 ] || { echo "expected 200 documents, made $(ls "$out" | wc -l)" >&2; exit 1; }
