#!/usr/bin/env bash
# Installs what Kestrel needs to build, run and test on Debian 12. Safe to run again:
# it installs only packages that are missing.
set -euo pipefail

packages=(
  # build
  cmake g++ ninja-build pkg-config qt6-base-dev libcrypto++-dev libasound2-dev llvm clang
  libgtest-dev libgmock-dev
  # the format check (scripts/check-format.sh)
  clang-format
  # run
  fonts-dejavu-core xdg-utils
  # tests: a real TURN server, network namespaces with a NAT router, a display for screenshots
  coturn iproute2 nftables xvfb
  # tests: a STUN server of the RFC 3489 era (stund), for the SOFTWARE attribute it accepts
  stun-server
  # sanitizer and fuzz passes: clang's runtimes for ASan, UBSan and libFuzzer (GCC's sanitizer
  # runtimes come with g++; llvm above gives llvm-symbolizer for readable stacks)
  libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
# Debian's coturn package starts a system service on install; the tests start their own servers.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet coturn 2>/dev/null; then
  systemctl stop coturn || true
fi
