#!/usr/bin/env bash
# Started from a console without a switch, the executable is no service: the dispatcher cannot connect to the
# service control manager, the process ends with that error, and it reports it as an error event whose text is
# the system's text for the error.
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
# An installed service would start with the session and report events of its own.
kdx_remove_leftovers

# Wine prints every event text it is given with +eventlog; the session starts with the variable set.
export WINEDEBUG=+eventlog
kdx_run console

kdx_expect_eq "$KDX_EXIT" 1063 "exit code without a switch"
# Wine's ReportEventW notes its arguments (type 0x0001 is an error; then the event id and the string count) and
# prints each string on the channel of its type.
grep -q 'ReportEventW ([0-9A-Fa-f]*,0x0001,0x0000,0xffffffff,[0-9A-Fa-f]*,0x0001,' "$KDX_WORK/console.err" ||
    kdx_fail "no error event with identifier 0xFFFFFFFF and one string: $(grep ReportEventW "$KDX_WORK/console.err")"
kdx_expect_eq "$(sed -n 's/^[0-9a-f]*:err:eventlog:ReportEventW //p' "$KDX_WORK/console.err" | tr -d '\r')" \
    "L\"$(kdx_wine_error_text 1063)\"" "the error event's text"
echo "PASS: $KDX_NAME started from a console"
