#!/usr/bin/env bash
# The main job: installs what the Linux build needs, builds kdxsim and runs the built-in docking story on a
# new simulated notebook at the pace of real time (about a minute), showing what an administrator would see.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target kdxsim
echo
exec build/native/tools/kdxsim/kdxsim run --speed 1
