#!/usr/bin/env bash
# The updater under Wine: the service, installed from a folder whose path has a blank, starts update.exe from
# that folder when kdxctl asks (check-updates), in the console session with the token of the session's logon
# process (Wine has none: a stand-in named winlogon.exe plays it), with the path quoted; a program at the
# path's first blank (C:\Program.exe) is never started. The updater's exit codes 0, 1467 and 5 each give their
# event text.
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_remove_leftovers
[ -n "${KDX_KDXCTL:-}" ] || kdx_fail "KDX_KDXCTL names no kdxctl"
[ -n "${KDX_WINE_PROBES:-}" ] || kdx_fail "KDX_WINE_PROBES names no folder of test programs"

# The service and the updater in a folder with a blank; the same stand-in at the blank, to show it never runs.
FOLDER="$WINEPREFIX/drive_c/Program Files/Kdx Update Test"
rm -rf "$FOLDER" "$WINEPREFIX/drive_c/Program.exe" "$WINEPREFIX/drive_c/Program.exe.ran"
mkdir -p "$FOLDER"
cp "$KDX_EXE" "$FOLDER/$KDX_NAME.exe"
cp "$KDX_WINE_PROBES/kdx_update_fixture.exe" "$FOLDER/update.exe"
cp "$KDX_WINE_PROBES/kdx_update_fixture.exe" "$WINEPREFIX/drive_c/Program.exe"
cp "$KDX_WINE_PROBES/kdx_logon_fixture.exe" "$KDX_WORK/winlogon.exe"
SERVICE_EXE="$FOLDER/$KDX_NAME.exe"

export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEDEBUG=+eventlog
kdx_session_start
wine "$KDX_WORK/winlogon.exe" 300 >/dev/null 2>&1 &
LOGON=$!

KDX_EXE=$SERVICE_EXE
kdx_run install -i
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -i ($(kdx_output install))"
wine sc start "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc start $KDX_NAME failed"
kdx_wait_state RUNNING

# kdx_wait_event TEXT: waits (at most 60 s) until the service has reported TEXT.
kdx_wait_event() {
    for _ in $(seq 120); do
        grep -qF "ReportEventW L\"$1\"" "$KDX_WORK/session.err" && return 0
        sleep 0.5
    done
    kdx_fail "no event \"$1\"; events: $(grep -o 'ReportEventW .*' "$KDX_WORK/session.err" | tail -5)"
}

kdx_use_program "$KDX_KDXCTL"
RUNS=0
for code in 0 1467 5; do
    printf '%s\n' "$code" >"$FOLDER/exit-code.txt"
    if [ "$RUNS" = 0 ]; then
        kdx_wait_served "check-$code" check-updates
    else
        kdx_run "check-$code" check-updates
        kdx_expect_eq "$KDX_EXIT" 0 "exit code of kdxctl check-updates ($(kdx_error_output "check-$code"))"
    fi
    RUNS=$((RUNS + 1))
    case "$code" in
    0) kdx_wait_event "CService::OnUpdateComplete - update process finished and no update available." ;;
    1467) kdx_wait_event "CService::OnUpdateComplete - update process finished and update available." ;;
    5) kdx_wait_event "CService::OnUpdateComplete - update process failed with code 0x00000005." ;;
    esac
done

# Each run saw the quoted path with no options; nothing ran at the blank.
EXPECTED_LINE="\"C:\\Program Files\\Kdx Update Test\\update.exe\""
[ -f "$FOLDER/update.exe.ran" ] || kdx_fail "update.exe never ran"
kdx_expect_eq "$(tr -d '\r' <"$FOLDER/update.exe.ran" | sort -u)" "$EXPECTED_LINE" "the updater's command line"
kdx_expect_eq "$(tr -d '\r' <"$FOLDER/update.exe.ran" | wc -l)" 3 "runs of the updater"
[ ! -e "$WINEPREFIX/drive_c/Program.exe.ran" ] || kdx_fail "C:\\Program.exe was started"
kdx_expect_eq "$(kdx_reg_value "$(kdx_service_key)\\Parameters" Updating)" "REG_DWORD 0x0" "Updating after exit code 5"

wine sc stop "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc stop $KDX_NAME failed"
kdx_wait_state STOPPED
kill "$LOGON" 2>/dev/null || true
KDX_EXE=$SERVICE_EXE
kdx_run uninstall -u
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -u"
kdx_session_end
grep -qF 'ReportEventW L"Entering CService::Update(0, 0)"' "$KDX_WORK/session.err" ||
    kdx_fail "no event \"Entering CService::Update(0, 0)\""
rm -rf "$FOLDER" "$WINEPREFIX/drive_c/Program.exe"
echo "PASS: $KDX_NAME starts update.exe from its own folder (a path with a blank) and reports exit codes 0, 1467 and 5"
