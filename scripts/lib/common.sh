# Shared by scripts/run and scripts/test. Sourced, not executed.
# Installs what is missing (Debian packages, npm packages) and builds the tree.

set -euo pipefail

HUSHLANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HUSHLANE_BUILD="${HUSHLANE_BUILD_DIR:-$HUSHLANE_ROOT/build}"
HUSHLANE_ASAN_BUILD="${HUSHLANE_ASAN_BUILD_DIR:-$HUSHLANE_ROOT/build-asan}"
export HUSHLANE_ROOT HUSHLANE_BUILD HUSHLANE_ASAN_BUILD

log() { printf '==> %s\n' "$*" >&2; }

# Stages of a long run (scripts/test): `stage NAME` ends the stage before it, printing one line
# with its elapsed seconds, and starts NAME; `stage_end` ends the last one (also on failure, as
# an EXIT trap) and prints the total.
HUSHLANE_STAGE=""
HUSHLANE_STAGE_START=$SECONDS
stage() {
  stage_done
  HUSHLANE_STAGE="$1"
  HUSHLANE_STAGE_START=$SECONDS
  log "$1"
}
stage_done() {
  [ -n "$HUSHLANE_STAGE" ] || return 0
  printf '==> %5d s  %s\n' $((SECONDS - HUSHLANE_STAGE_START)) "$HUSHLANE_STAGE" >&2
  HUSHLANE_STAGE=""
}
stage_end() {
  stage_done
  printf '==> %5d s  in all\n' "$SECONDS" >&2
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    log "need root (or sudo) to run: $*"
    return 1
  fi
}

# Installs every package of scripts/packages.txt that is not installed yet; runs
# apt-get update once, and only when something is missing.
ensure_system_packages() {
  local wanted missing=()
  wanted=$(grep -v '^\s*#' "$HUSHLANE_ROOT/scripts/packages.txt" | sed '/^\s*$/d' | sort -u)
  for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
  if [ ${#missing[@]} -eq 0 ]; then return 0; fi
  log "installing system packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# npm ci in $1 when its node_modules is missing or older than its lock file.
ensure_npm_packages() {
  local dir="$1"
  [ -f "$dir/package.json" ] || return 0
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    log "installing npm packages in ${dir#$HUSHLANE_ROOT/}"
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

ensure_dependencies() {
  ensure_system_packages
  ensure_npm_packages "$HUSHLANE_ROOT/apps/client/web"
  ensure_npm_packages "$HUSHLANE_ROOT/e2e"
}

# Configures and builds every C++ target (desktop window included) into $HUSHLANE_BUILD.
# Arguments are extra CMake settings for a first configuration (an existing build folder keeps
# its own), e.g. -DHUSHLANE_BUILD_BENCH=OFF.
build_native() {
  if [ ! -f "$HUSHLANE_BUILD/build.ninja" ]; then
    log "configuring $HUSHLANE_BUILD"
    cmake -S "$HUSHLANE_ROOT" -B "$HUSHLANE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "$@" >/dev/null
  fi
  log "building native targets"
  if ! cmake --build "$HUSHLANE_BUILD" -j"$(nproc)" >"$HUSHLANE_BUILD/build.log" 2>&1; then
    grep -E 'error|Error' -A3 "$HUSHLANE_BUILD/build.log" | head -n 60 >&2
    log "native build failed; full log: $HUSHLANE_BUILD/build.log"
    return 1
  fi
}

# Configures (CMake preset "asan": clang-14, ASan + UBSan, no desktop window, no benchmarks)
# $HUSHLANE_ASAN_BUILD and builds the given targets there (all of them when none is given).
build_sanitized() {
  if [ ! -f "$HUSHLANE_ASAN_BUILD/build.ninja" ]; then
    log "configuring $HUSHLANE_ASAN_BUILD"
    cmake --preset asan -S "$HUSHLANE_ROOT" -B "$HUSHLANE_ASAN_BUILD" >/dev/null
  fi
  log "building with sanitizers: ${*:-everything}"
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  if ! cmake --build "$HUSHLANE_ASAN_BUILD" -j"$(nproc)" "${targets[@]}" \
      >"$HUSHLANE_ASAN_BUILD/build.log" 2>&1; then
    grep -E 'error|Error' -A3 "$HUSHLANE_ASAN_BUILD/build.log" | head -n 60 >&2
    log "sanitizer build failed; full log: $HUSHLANE_ASAN_BUILD/build.log"
    return 1
  fi
}

# Builds the client pages into apps/client/web/dist.
build_web() {
  local web="$HUSHLANE_ROOT/apps/client/web"
  [ -f "$web/package.json" ] || return 0
  log "building the client pages"
  if ! (cd "$web" && npm run --silent build >"$web/.build.log" 2>&1); then
    tail -n 40 "$web/.build.log" >&2
    log "client build failed"
    return 1
  fi
}
