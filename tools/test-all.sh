#!/usr/bin/env bash
# Builds everything (Linux, its two sanitizer builds, and both Windows executables) and runs every test: the
# unit and scenario tests on the simulated notebook, the same under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and the tests of the executables under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh all

# win32 before win64: the x64 package carries the 32-bit tray application that the win32 build makes.
presets=(native asan tsan win32 win64)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

for preset in "${presets[@]}"; do
    ctest --preset "$preset"
done
echo "All tests passed (${SECONDS}s)."
