#!/usr/bin/env bash
# The exception guard of the Windows platform: processor faults and C++ exceptions inside guarded routines are
# caught with their codes (nested guards, a long run of faults, two threads at once), and a fault outside any
# guard still ends the process with the fault's code.
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_use_probe kdx_guard_probe

kdx_run guarded
kdx_output guarded
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the guarded checks"
kdx_expect_eq "$(kdx_output guarded | grep -c '^FAIL')" 0 "failed checks"
grep -qx '0 failed' <<<"$(kdx_output guarded)" || kdx_fail "the guarded checks did not run to their end"

kdx_run unguarded unguarded
# The probe's two lines; Wine's crash report of the fault follows them and makes the output longer than one of
# tr's 4096-byte writes, so no reader here may stop early: head would leave tr to SIGPIPE, which pipefail
# reports as a failure of the whole test (sed reads to the end).
kdx_output unguarded | sed -n '1,2p'
grep -q '^guarded fault caught with 0xC0000005' <<<"$(kdx_output unguarded)" || kdx_fail "the guard before the fault"
grep -q '^still running' <<<"$(kdx_output unguarded)" && kdx_fail "the process went on after an unguarded fault"
# cmd reports the exit code as a signed number: 0xC0000005.
kdx_expect_eq "$KDX_EXIT" -1073741819 "exit code after a fault outside any guard"
echo "PASS: $KDX_NAME's exception guard"
