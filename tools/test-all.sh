#!/usr/bin/env bash
# Builds everything (Linux, and both Windows executables) and runs every test: the unit and scenario tests
# on the simulated notebook, and the tests of the executables under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh all

for preset in native win64 win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

ctest --preset native
ctest --preset win64
ctest --preset win32
echo "All tests passed."
