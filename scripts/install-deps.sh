#!/usr/bin/env bash
# Installs the Debian packages that building and testing quorvel need,
# only those that are missing. With the argument "clang" it installs instead
# what the clang builds add (`make fuzz`, a clang `make asan`): the compiler
# with its sanitizer and libFuzzer runtimes.
set -euo pipefail

packages=(
  g++ cmake ninja-build make binutils pkg-config
  libtbb-dev libeigen3-dev
  libgtest-dev libbenchmark-dev
)
case "${1:-}" in
  "") ;;
  clang) packages=(clang libclang-rt-dev) ;;
  *) echo "usage: install-deps.sh [clang]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
