#!/usr/bin/env bash
# Installs the dependencies, checks the formatting (scripts/check-format.sh) and that no include
# points up the folders' stack (scripts/check-layers.sh), builds Kestrel with -Werror and runs
# every test with CTest; then builds the tests again with AddressSanitizer +
# UndefinedBehaviorSanitizer and with ThreadSanitizer and runs them (scripts/test-sanitizers.sh),
# and runs each libFuzzer target for a while (scripts/fuzz.sh).
#   KESTREL_TEST_QUICK=1   stop after the normal ctest: no sanitizer and no fuzz pass. For quick
#                          runs while developing; CI never sets it.
#   KESTREL_BUILD_DIR      the normal build's folder (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_BUILD_DIR:-$root/build}

# stage NAME COMMAND...: runs the command and tells how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "test.sh: stage '$name' took $((SECONDS - start)) s"
}

stage install-deps bash "$root/scripts/install-deps.sh"
stage format bash "$root/scripts/check-format.sh"
stage layers bash "$root/scripts/check-layers.sh"
stage build bash "$root/scripts/build.sh"
stage ctest ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
if [[ ${KESTREL_TEST_QUICK:-0} == 1 ]]; then
  echo "test.sh: KESTREL_TEST_QUICK=1: sanitizer and fuzz passes skipped"
  exit 0
fi
stage sanitizers bash "$root/scripts/test-sanitizers.sh"
stage fuzz bash "$root/scripts/fuzz.sh"
