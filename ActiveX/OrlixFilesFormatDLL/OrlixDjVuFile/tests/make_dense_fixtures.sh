#!/bin/bash
# Dense colour text pages made the way a scanner workflow makes them: a page
# of an installed manual rendered by pdftoppm at 300, 400 and 600 dpi, then
# cpaldjvu with its defaults; references by ddjvu. Usage: make_dense_fixtures.sh OUTDIR
#
# OUTDIR/list.txt   NAME per line: NAME.djvu, NAME-mask.pbm (ddjvu -mode=mask)
#                   and, for pages at 300 dpi, NAME.ppm (ddjvu, full colour)
set -euo pipefail
source "${BASH_SOURCE%/*}/../../../../testing/support/require_tools.sh"
orlix_require_tools cpaldjvu:djvulibre-bin ddjvu:djvulibre-bin pdftoppm:poppler-utils
tasn1=/usr/share/doc/libtasn1-doc/libtasn1.pdf
bzip2=/usr/share/doc/bzip2/manual.pdf.gz
for pair in "$tasn1:libtasn1-doc" "$bzip2:bzip2-doc"; do
  if [ ! -f "${pair%%:*}" ]; then
    echo "$(basename "$0"): ${pair%%:*} is missing; install the Debian package ${pair#*:}" >&2
    exit 1
  fi
done
out=$1
rm -rf "$out"
mkdir -p "$out/work"
work=$out/work
gzip -dc "$bzip2" > "$work/bzip2.pdf"

# name pdf page dpi [pdftoppm options]: the densest pages of each manual (a
# reference chapter, a table of contents with dot leaders).
page() {
  local name=$1 pdf=$2 number=$3 dpi=$4; shift 4
  pdftoppm -r "$dpi" -f "$number" -l "$number" -singlefile "$@" "$pdf" "$work/$name"
  cpaldjvu "$work/$name.ppm" "$out/$name.djvu"
  rm -f "$work/$name.ppm"
  ddjvu -mode=mask -format=pbm "$out/$name.djvu" "$out/$name-mask.pbm"
  if [ "$dpi" = 300 ]; then ddjvu -format=ppm "$out/$name.djvu" "$out/$name.ppm"; fi
  echo "$name" >> "$out/list.txt"
}
page tasn1-p28-300 "$tasn1" 28 300
page tasn1-p28-400 "$tasn1" 28 400
# A4 at 600 dpi (4961 x 7016), the largest page a scanner workflow makes.
page tasn1-p28-600-a4 "$tasn1" 28 600 -scale-to-x 4961 -scale-to-y 7016
page bzip2-p3-300 "$work/bzip2.pdf" 3 300
page bzip2-p3-400 "$work/bzip2.pdf" 3 400

rm -rf "$work"
touch "$out/stamp"
