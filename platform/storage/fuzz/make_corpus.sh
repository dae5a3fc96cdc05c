#!/bin/sh
# Writes the seed corpus of the compound-file fuzz target with gsf (an
# independent writer): small files with mini and regular streams and a
# nested storage.
set -e
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p d/e
printf 'hello' > a
head -c 5000 /dev/zero | tr '\0' 'x' > d/b
printf 'tiny' > d/e/c
gsf createole "$out/gsf-nested.cfb" a d
head -c 700 /dev/zero | tr '\0' 'y' > m
gsf createole "$out/gsf-one-mini.cfb" m
