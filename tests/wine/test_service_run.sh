#!/usr/bin/env bash
# Under the service control manager: the service starts with its arguments (its name first) and applies its
# start-parameter commands to the Parameters key, reports RUNNING, answers interrogate with the running state
# and its accepted controls, stops on the stop control and reports STOPPED with exit code 0; the events of the
# run reach the event log.
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_remove_leftovers

# The service's events are traced by the session it runs in: the variable is set before the session starts.
export WINEDEBUG=+eventlog
kdx_session_start
kdx_run install -i
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -i"

wine sc start "$KDX_NAME" alpha -DISABLE /wired >/dev/null 2>&1 || kdx_fail "sc start $KDX_NAME failed"
kdx_wait_state RUNNING

SERVICE_EXE=$KDX_EXE
kdx_use_probe kdx_sc_probe
kdx_run interrogate interrogate "$KDX_NAME"
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the interrogate control"
kdx_expect_eq "$(kdx_output interrogate)" "state=4 controls=0x41 checkpoint=0 waithint=3000" \
    "the status answered to interrogate"
KDX_EXE=$SERVICE_EXE

PARAMETERS="HKLM\\SYSTEM\\CurrentControlSet\\services\\$KDX_NAME\\Parameters"
kdx_expect_eq "$(kdx_reg_value "$PARAMETERS" Enabled)" "REG_DWORD 0x0" "Enabled after -DISABLE"
kdx_expect_eq "$(kdx_reg_value "$PARAMETERS" SourceType)" "REG_DWORD 0xe" "SourceType after /wired"
wine sc stop "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc stop $KDX_NAME failed"
kdx_wait_state STOPPED
kdx_expect_eq "$(wine sc query "$KDX_NAME" | tr -d '\r' | sed -n 's/^ *WIN32_EXIT_CODE *: //p')" "0  (0x0)" \
    "the service's exit code"

kdx_run uninstall -u
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -u"
kdx_session_end

EVENTS=$(sed -n 's/^[0-9a-f]*:[a-z]*:eventlog:ReportEventW //p' "$KDX_WORK/session.err" | tr -d '\r')
grep -qxF "L\"CService::Run() called with 4 parameter(s): $KDX_NAME alpha -DISABLE /wired.\"" <<<"$EVENTS" ||
    kdx_fail "no event of the start with its arguments; events: $EVENTS"
grep -qxF 'L"CService::Run() - service terminated."' <<<"$EVENTS" ||
    kdx_fail "no event of the service's end; events: $EVENTS"
echo "PASS: $KDX_NAME runs under the service control manager"
