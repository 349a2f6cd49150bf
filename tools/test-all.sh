#!/usr/bin/env bash
# Builds everything (Linux, its two sanitizer builds, and both Windows executables) and runs every test: the
# unit and scenario tests on the simulated notebook, the same under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and the tests of the executables under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh all

presets=(native asan tsan win64 win32)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

for preset in "${presets[@]}"; do
    ctest --preset "$preset"
done
echo "All tests passed (${SECONDS}s)."
