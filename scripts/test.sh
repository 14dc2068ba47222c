#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests, the builder's tests, the stub
# under Wine, and a short fuzzing run of each fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVEL_BUILD:-$root/build}

"$root/scripts/setup.sh" --tests
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure)
# Say where the 32-bit Wine tests ran (here, or in the emulated PC) and a build that was
# skipped, with why: a skip is never a pass.
grep -h "Wine tests of the .* \(skipped\|ran in the emulated PC\)" \
  "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true
if [ -x "$root/fuzz/run.sh" ]; then
  FUZZ_SECONDS=${FUZZ_SECONDS:-30} "$root/fuzz/run.sh" "$build"
fi
echo "all tests passed"
