#!/bin/sh
# Writes the seed corpus of the compound-file fuzz target with gsf (an
# independent writer): mini and regular streams, nested storages, a
# directory over several sectors, streams on the cutoff.
set -e
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fill() { head -c "$2" /dev/zero | tr '\0' "$3" > "$1"; }
mkdir -p d/e
printf 'hello' > a
fill d/b 5000 x
printf 'tiny' > d/e/c
gsf createole "$out/gsf-nested.cfb" a d
fill m 700 y
gsf createole "$out/gsf-one-mini.cfb" m
mkdir many
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do fill many/s$i $((i * 60)) z; done
gsf createole "$out/gsf-many-small.cfb" many
fill c1 4095 p
fill c2 4096 q
fill c3 4097 r
gsf createole "$out/gsf-cutoff.cfb" c1 c2 c3
