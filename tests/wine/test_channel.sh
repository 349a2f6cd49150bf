#!/usr/bin/env bash
# The control channel between processes: the installed service, started by the service control manager, serves
# ServiceControl; kdxctl in another process finds it by its interface, reads the state, switches cloning off
# (the event "Cloning disabled." and Enabled 0 follow); with the service stopped kdxctl exits with the
# transport's status and says so. A call to an absent peer comes back as a status in both directions: kdxctl's
# with the service gone, and the service's own notification to a tray application that registered without a
# server (the service carries on).
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_remove_leftovers
[ -n "${KDX_KDXCTL:-}" ] || kdx_fail "KDX_KDXCTL names no kdxctl"
SERVICE_EXE=$KDX_EXE

# A crash ends the process instead of waiting in the debugger; the service's events are traced.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEDEBUG=+eventlog
kdx_session_start
kdx_run install -i
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -i"
wine sc start "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc start $KDX_NAME failed"
kdx_wait_state RUNNING

# The service reports running before its server listens: poll, bounded.
kdx_use_program "$KDX_KDXCTL"
kdx_wait_served status status
# Wine lists no network device interfaces: no dock adapter, so nothing is cloned.
kdx_expect_eq "$(kdx_output status)" "$(printf 'Enabled: 1\nCloning: 0\nCableUnplugged: 0\nDockAdapterName: \nSourceAdapterName: ')" \
    "kdxctl status"

kdx_run disable disable
kdx_expect_eq "$KDX_EXIT" 0 "exit code of kdxctl disable ($(kdx_error_output disable))"
kdx_expect_eq "$(kdx_output disable)" "Cloning is switched off until the service stops." "kdxctl disable"
kdx_run json status --json
kdx_expect_eq "$KDX_EXIT" 0 "exit code of kdxctl status --json"
kdx_expect_eq "$(kdx_output json)" \
    '{"Enabled": 0, "Cloning": 0, "CableUnplugged": 0, "DockAdapterName": "", "SourceAdapterName": ""}' \
    "kdxctl status --json after disable"

# A tray application that registers without serving TrayNotify: the service's notification finds nobody, and
# the service carries on.
kdx_use_probe kdx_notify_probe
kdx_run register register 1
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the registration ($(kdx_output register))"
kdx_use_program "$KDX_KDXCTL"
kdx_run after-register status
kdx_expect_eq "$KDX_EXIT" 0 "kdxctl status after a notification to nobody"
# A tray application that serves TrayNotify hears from the service.
kdx_use_probe kdx_notify_probe
kdx_run tray tray 20
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the tray probe ($(kdx_output tray | paste -sd' '))"
kdx_output tray | grep -qx OnStateChanged || kdx_fail "no OnStateChanged reached the tray probe"
kdx_use_program "$KDX_KDXCTL"

wine sc stop "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc stop $KDX_NAME failed"
kdx_wait_state STOPPED
kdx_expect_unserved absent status

KDX_EXE=$SERVICE_EXE
kdx_run uninstall -u
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -u"
kdx_session_end

EVENTS=$(sed -n 's/^[0-9a-f]*:[a-z]*:eventlog:ReportEventW //p' "$KDX_WORK/session.err" | tr -d '\r')
for text in 'Rpc Server started.' 'Cloning disabled.' 'Tray Application has been registered.' \
    'Tray Application has been unregistered' 'Rpc Server terminated.'; do
    grep -qxF "L\"$text\"" <<<"$EVENTS" || kdx_fail "no event \"$text\"; events: $EVENTS"
done
echo "PASS: $KDX_NAME serves its control channel to kdxctl and notifies a tray application"
