#!/usr/bin/env bash
# Builds the test suites twice more and runs every test under each build (the end-to-end tests
# start the instrumented program too):
#   build-asan  AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer (any UB fails)
#   build-tsan  ThreadSanitizer
# scripts/test.sh calls this after its own ctest; it can also be run alone:
#   bash scripts/test-sanitizers.sh            # both builds
#   bash scripts/test-sanitizers.sh tsan       # one of them: asan or tsan
# Suppressions (third-party libraries only) are in tests/sanitizers/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
suppressions=$root/tests/sanitizers

# Every gtest executable of the tree (named *_tests); the program is built because the end-to-end
# suites need it, the benchmarks are not built.
test_targets() {
  ninja -C "$1" -t targets all |
    sed -n 's/^\([A-Za-z0-9_]*_tests\): phony$/\1/p' |
    grep -v '^cmake_object_order_depends_target_'
}

# run_pass NAME SANITIZERS [extra compiler flags]
run_pass() {
  local name=$1 sanitize=$2 flags=${3:-}
  local build=$root/build-$name start=$SECONDS
  # -O1 keeps the instrumented tests fast to build and run; asserts stay on (no NDEBUG). GCC warns
  # falsely about maybe-uninitialized values in instrumented code (see -fsanitize in its manual).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
    "-DCMAKE_C_FLAGS=$flags -Wno-maybe-uninitialized" \
    "-DCMAKE_CXX_FLAGS=$flags -Wno-maybe-uninitialized" \
    "-DKESTREL_SANITIZE=$sanitize" >/dev/null
  local targets
  mapfile -t targets < <(test_targets "$build")
  if ((${#targets[@]} == 0)); then
    echo "test-sanitizers: no test targets found in $build" >&2
    return 1
  fi
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
  echo "test-sanitizers: $name pass took $((SECONDS - start)) s"
}

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$suppressions/tsan.supp:print_suppressions=0:halt_on_error=1:second_deadlock_stack=1

passes=("$@")
((${#passes[@]})) || passes=(asan tsan)
for pass in "${passes[@]}"; do
  case $pass in
    asan) run_pass asan address,undefined -fno-sanitize-recover=undefined ;;
    tsan) run_pass tsan thread ;;
    *)
      echo "usage: $0 [asan|tsan]..." >&2
      exit 2
      ;;
  esac
done
