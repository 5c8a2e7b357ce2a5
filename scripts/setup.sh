#!/usr/bin/env bash
# Set-up for a Debian bookworm machine, as root (or with sudo available).
#   scripts/setup.sh run    install what is missing, build, start brenk
#   scripts/setup.sh test   install what is missing, build, run every test
#   scripts/setup.sh build  install what is missing and build
# Safe to run again: it installs only what is missing and rebuilds only what
# changed (Ninja + ccache).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BRENK_BUILD_DIR:-$root/build}
mode=${1:-build}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

install_packages() {
  local wanted missing=()
  wanted=$(grep -v -E '^\s*(#|$)' "$root/scripts/debian-packages.txt")
  for pkg in $wanted; do
    # Node.js may come from elsewhere than Debian; a working node/npm is enough.
    if [ "$pkg" = nodejs ] && command -v node >/dev/null; then continue; fi
    if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

build() {
  local jobs
  jobs=$(nproc)
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

# The front end's packages are installed by the build (on a change of its
# lock file) and its unit tests run under CTest with the rest.
run_tests() {
  local jobs
  jobs=$(nproc)
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -LE e2e
  # The end-to-end tests drive the real window (WebKit under Xvfb), one at a
  # time. A case that fails is run once more; both runs stay in the output.
  ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -L e2e --repeat until-pass:2
}

case "$mode" in
  install) install_packages ;;
  build) install_packages; build ;;
  test) install_packages; build; run_tests ;;
  run)
    install_packages; build
    shift
    exec "$build_dir/brenk" "$@"
    ;;
  *) echo "usage: $0 run|test|build|install" >&2; exit 2 ;;
esac
