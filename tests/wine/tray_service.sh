#!/usr/bin/env bash
# KDXAPP32.exe beside the installed service, for each service build there is (KDX_SERVICES: the executables):
# the tray registers ("Tray Application has been registered."); "Disable", clicked in its menu, switches cloning
# off ("Cloning disabled.") and the icon's picture changes; the service stopped and started again is registered
# with again; "Exit" unregisters ("Tray Application has been unregistered"). Screenshots of the icon in each
# state are kept in KDX_SCREENSHOTS when it is set.
source "$(dirname "$0")/tray_lib.sh"
kdx_tray_init "$@"
TRAY_EXE=$KDX_EXE

# The menu's items above "About": "Check for updates..." and, past the separator, "Disable".
KDX_ITEM_DISABLE=75

# The icon's place in Wine's notification-area window, as "X Y WIDTH HEIGHT"; a screenshot of it as NAME.png.
icon_shot() {
    local x y width height
    read -r x y width height <<<"$(kdx_window_geometry "Wine System Tray")"
    kdx_shot "$1" "$x" "$y" 24 "$height" "$KDX_WORK"
    convert "$KDX_WORK/$1.png" -scale 400% "$KDX_SHOTS/tray-$1.png"
}

# wait_event TEXT [COUNT]: waits (30 s at most) until the service has written TEXT COUNT times (default 1).
wait_event() {
    for _ in $(seq 300); do
        local seen
        seen=$(grep -cF "ReportEventW L\"$1\"" "$KDX_WORK/session.err" || true)
        [ "$seen" -ge "${2:-1}" ] && return 0
        sleep 0.1
    done
    kdx_fail "no event \"$1\" (${2:-1} times); events: $(grep -F ReportEventW "$KDX_WORK/session.err" || true)"
}

# wait_new_picture BEFORE NAME: waits until the icon no longer looks like BEFORE.png; its picture as NAME.png.
wait_new_picture() {
    for _ in $(seq 100); do
        icon_shot "$2"
        [ "$(compare -metric AE "$KDX_WORK/$1.png" "$KDX_WORK/$2.png" null: 2>&1 || true)" != 0 ] && return 0
        sleep 0.3
    done
    kdx_fail "the icon's picture did not change from $1"
}

found=0
for service in ${KDX_SERVICES:-}; do
    [ -f "$service" ] || continue
    found=1
    name=$(basename "$service" .exe)
    kdx_end_wine
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    export WINEDEBUG=+eventlog
    kdx_session_start
    KDX_EXE=$(realpath "$service")
    kdx_run "$name-install" -i
    kdx_expect_eq "$KDX_EXIT" 0 "exit code of $name -i"
    wine sc start "$name" >/dev/null 2>&1 || kdx_fail "sc start $name failed"
    KDX_NAME=$name kdx_wait_state RUNNING

    KDX_EXE=$TRAY_EXE
    kdx_tray_start "$name-tray"
    kdx_probe window
    kdx_wait_window "Wine System Tray"
    wait_event "Tray Application has been registered."
    sleep 1 # the status refresh that follows the registration
    icon_shot "$name-enabled"

    kdx_open_menu
    kdx_click_item "$KDX_ITEM_DISABLE"
    wait_event "Cloning disabled."
    wait_new_picture "$name-enabled" "$name-disabled"

    registered=$(grep -cF 'ReportEventW L"Tray Application has been registered."' "$KDX_WORK/session.err")
    wine sc stop "$name" >/dev/null 2>&1 || kdx_fail "sc stop $name failed"
    KDX_NAME=$name kdx_wait_state STOPPED
    wait_new_picture "$name-disabled" "$name-stopped"
    wine sc start "$name" >/dev/null 2>&1 || kdx_fail "sc start $name failed again"
    wait_event "Tray Application has been registered." $((registered + 1))

    kdx_open_menu
    kdx_click_item "$KDX_ITEM_EXIT"
    kdx_tray_exit "$name-tray"
    kdx_expect_eq "$KDX_EXIT" 1 "exit code of the tray after Exit"
    wait_event "Tray Application has been unregistered"

    wine sc stop "$name" >/dev/null 2>&1 || true
    KDX_NAME=$name kdx_wait_state STOPPED
    KDX_EXE=$(realpath "$service")
    kdx_run "$name-uninstall" -u
    kdx_session_end
done
[ "$found" = 1 ] || { echo "SKIP: no service build beside the tray"; exit 77; }
echo "PASS: KDXAPP32 registers with the service, disables cloning from its menu, follows a restart and unregisters"
