#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in build-fuzz and runs
# each for the given seconds, seeded from its corpus in fuzz/corpus/<target>/.
# Fails on the first crash, sanitizer report, leak or time-out; the input that
# caused it is kept in build-fuzz/crashes/.
#
#   bash scripts/checks/fuzz.sh [seconds] [target...]    (30 s; every fuzz/*.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

bash scripts/install-deps.sh clang
# libFuzzer and the sanitizer runtimes come with the clang version's runtime package.
clang_major=$(clang++ -dumpversion | cut -d. -f1)
bash scripts/install-deps.sh "libclang-rt-${clang_major}-dev"

build_dir=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPELVORIN_FUZZ=ON -DPELVORIN_TESTS=OFF -DPELVORIN_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${targets[@]/#/pelvorin_fuzz_}"

mkdir -p "$build_dir/crashes"
for target in "${targets[@]}"; do
  echo "== fuzzing $target for $seconds s"
  # New inputs go to the first folder, a scratch one; the committed corpus is only read.
  scratch="$build_dir/corpus/$target"
  mkdir -p "$scratch"
  # A busy server's state is larger than the other targets' inputs.
  max_len=4096
  [ "$target" = snapshot ] && max_len=16384
  "$build_dir/fuzz/pelvorin_fuzz_$target" "$scratch" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build_dir/crashes/$target-" -print_final_stats=1
done
