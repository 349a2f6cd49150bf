#!/usr/bin/env bash
# Takes the README's picture of a kdxsim report: runs the built-in story in virtual time with --report and
# photographs the page with Debian's headless Chromium (package chromium, installed here when missing).
# Usage: tools/kdxsim/report-screenshot.sh [OUTPUT.png]   (default docs/screenshots/kdxsim-report.png; run
# from a native build: cmake --build --preset native --target kdxsim)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-docs/screenshots/kdxsim-report.png}
kdxsim=build/native/tools/kdxsim/kdxsim

if ! command -v chromium >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq chromium; else sudo apt-get install -y -qq chromium; fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$kdxsim" run --virtual --report "$work/report.html" >"$work/out.txt"
tail -n 1 "$work/out.txt"
# A profile of its own, so that the browser leaves nothing behind; no network is needed or used.
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size=1400,520 --screenshot="$work/shot.png" "file://$work/report.html" 2>/dev/null
mv "$work/shot.png" "$out"
echo "$out"
