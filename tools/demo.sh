#!/usr/bin/env bash
# The main job: installs what the Linux build needs, builds kdxsim and runs the built-in docking story on a
# new simulated notebook at the pace of real time (about a minute), showing what an administrator would see,
# and writes the run's report, a timeline in one HTML page, to build/native/kdxsim-report.html.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target kdxsim
echo "The run's report will be written to build/native/kdxsim-report.html (open it in a browser)."
echo
exec build/native/tools/kdxsim/kdxsim run --speed 1 --report build/native/kdxsim-report.html
