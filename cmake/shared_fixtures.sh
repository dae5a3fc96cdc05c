#!/usr/bin/env bash
# Makes a fixture set with its script, once for every build tree that shares
# a folder: shared_fixtures.sh shared=FOLDER NAME OUT SCRIPT [INPUT...]
# With an empty FOLDER, SCRIPT makes OUT itself. Otherwise the set lives in
# FOLDER/NAME/KEY, KEY a digest of the script and its inputs, and OUT links
# to it; a lock keeps two trees building at once from making it twice.
set -euo pipefail
shared=${1#shared=}
name=$2 out=$3 script=$4
shift 4
if [ -z "$shared" ]; then
  exec bash "$script" "$out"
fi
key=$(cat "$script" "$@" | sha256sum | cut -c1-16)
set_dir=$shared/$name/$key
mkdir -p "$shared/$name"
exec 9>"$shared/$name.lock"
flock 9
if [ ! -f "$set_dir/stamp" ]; then
  bash "$script" "$set_dir"
  # Sets made by older scripts are of no use any more.
  for old in "$shared/$name"/*; do
    [ "$old" = "$set_dir" ] || rm -rf "$old"
  done
fi
rm -rf "$out"
mkdir -p "$(dirname "$out")"
ln -s "$set_dir" "$out"
