#!/usr/bin/env bash
# Installs what symscan needs to build, test and package, builds it with its manual page, and
# lists a small C++ object for 32-bit Windows (the default target) built from the sample source.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config python3
  help2man bash-completion man-db dpkg-dev
  clang lld llvm libclang-rt-dev llvm-14-linker-tools clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libzstd-dev locales
  python3-jsonschema jq
  mingw-w64-i686-dev libc6-dev-i386 lib32stdc++6
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A locale whose collation is not bytewise, for checking the name order outside the C locale.
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  $SUDO localedef -i en_US -f UTF-8 en_US.UTF-8
fi

cmake --preset default >/dev/null
cmake --build --preset default --target symscan symscan_manpage
mkdir -p build/sample
clang --target=i686-w64-mingw32 -c tests/fixtures/sample/hello.cpp -o build/sample/hello.o
echo "== build/tools/symscan -C build/sample/hello.o"
./build/tools/symscan -C build/sample/hello.o
