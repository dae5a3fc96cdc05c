#!/usr/bin/env bash
# Installs what is missing, builds, registers the reader modules and starts
# the explorer. Arguments are passed to the explorer (a folder to show).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
orlix_install_packages "${ORLIX_BUILD_PACKAGES[@]}"

cmake --preset default >/dev/null
# The program and the reader modules (registered into build/classes.reg);
# tests are left to test.sh.
cmake --build --preset default --target OrlixExplorerApp orlix-register-modules

export ORLIX_CLASSES="$PWD/build/classes.reg"
app=build/bin/OrlixExplorerApp
# Play the installer: a persistent cache file unless the user chose one.
conf="${XDG_CONFIG_HOME:-$HOME/.config}/Brennwick/OrlixExplorerApp.conf"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/Brennwick/OrlixExplorer.cache"
mkdir -p "$(dirname "$cache")" "$(dirname "$conf")"
python3 - "$conf" "$cache" <<'PY'
import configparser, sys
conf, cache = sys.argv[1], sys.argv[2]
ini = configparser.RawConfigParser()
ini.optionxform = str
ini.read(conf)
if not ini.has_section("MainSection"):
    ini.add_section("MainSection")
if not ini.get("MainSection", "CacheFilePath", fallback=""):
    ini.set("MainSection", "CacheFilePath", cache)
    with open(conf, "w") as f:
        ini.write(f, space_around_delimiters=False)
PY
exec "$app" "$@"
