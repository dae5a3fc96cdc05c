# Sourced by fixture scripts: fails, naming the Debian package, when a tool
# they call is missing. Usage: orlix_require_tools tool:package ...
orlix_require_tools() {
  local pair tool package
  for pair in "$@"; do
    tool=${pair%%:*}
    package=${pair#*:}
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$(basename "$0"): $tool is missing; install the Debian package $package" >&2
      exit 1
    fi
  done
}
