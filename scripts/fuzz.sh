#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a bounded time on a
# scratch copy of its seed corpus (tests/fuzz/corpus/<name>/, which stays as it is). Fails when a
# target crashes, leaks, times out on one input or runs out of memory; the input that did it is
# kept in build-fuzz/fuzz-artifacts/<target>/. scripts/test.sh calls this after the sanitizer pass.
#   FUZZ_SECONDS=N   seconds of fuzzing per target (default 30); 0 runs the seed corpus only
#   bash scripts/fuzz.sh [target]...   (default: every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz: FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi

# target, seed corpus folder and longest input worth trying
declare -A corpus=([stun_codec_fuzz]=stun [command_line_fuzz]=command_line
  [server_entry_fuzz]=server_entry [resource_fuzz]=resource)
declare -A max_len=([stun_codec_fuzz]=2048 [command_line_fuzz]=1024 [server_entry_fuzz]=512
  [resource_fuzz]=8192)
targets=("$@")
((${#targets[@]})) || targets=(stun_codec_fuzz command_line_fuzz server_entry_fuzz resource_fuzz)
for target in "${targets[@]}"; do
  if [[ -z ${corpus[$target]:-} ]]; then
    echo "fuzz: unknown target '$target' (known: ${!corpus[*]})" >&2
    exit 2
  fi
done

start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
  -DKESTREL_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
echo "fuzz: build took $((SECONDS - start)) s"

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The targets run side by side, each bounded by libFuzzer's own clock and, should that fail, by
# timeout(1) with some slack.
if ((seconds > 0)); then
  limit=(-max_total_time="$seconds")
else
  limit=(-runs=0)
fi
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target" "$build/fuzz-artifacts/$target"
  cp -R "$root/tests/fuzz/corpus/${corpus[$target]}/." "$scratch/$target/"
  timeout --kill-after=10 $((seconds + 120)) "$build/tests/fuzz/$target" "${limit[@]}" \
    -timeout=5 -rss_limit_mb=2048 -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target/" "$scratch/$target" \
    >"$scratch/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
    echo "fuzz: $target passed (${runs:-?} inputs)"
  else
    failed+=("$target")
    echo "fuzz: $target FAILED; its log ends:" >&2
    tail -n 60 "$scratch/$target.log" >&2
  fi
done
echo "fuzz: took $((SECONDS - start)) s"
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
