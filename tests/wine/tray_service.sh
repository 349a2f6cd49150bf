#!/usr/bin/env bash
# KDXAPP32.exe beside the installed service, for each service build there is (KDX_SERVICES: the executables;
# the 64-bit service in the given 64-bit prefix, the 32-bit one in a 32-bit prefix beside it, since on a 64-bit
# system the tray watches the 64-bit service):
# the tray registers ("Tray Application has been registered.", twice at start) and shows the service's report
# (Wine runs the service as the one user every program runs as, the account the tray hears); "Disable" chosen
# from the menu with a click switches cloning off ("Cloning disabled.") and the icon takes another picture,
# the pointer resting on the icon brings its tip, and "Enable" brings both back ("Cloning enabled."); the
# service stopped changes the icon's picture, and started again is registered with again; "Exit" unregisters
# ("Tray Application has been unregistered"). Screenshots
# of the icon in each state and of the menu are kept in KDX_SCREENSHOTS when it is set.
source "$(dirname "$0")/tray_lib.sh"
kdx_tray_init "$@"
TRAY_EXE=$KDX_EXE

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

# icon_pictures: how often the icon has been given a picture (its add and each modify with NIF_ICON, 0x2), as
# Wine's notification area traces it (WINEDEBUG=+systray).
icon_pictures() {
    local count=0 flags
    while read -r flags; do
        if (((0x$flags & 2) != 0)); then count=$((count + 1)); fi
    done < <(sed -n 's/.*trace:systray:modify_icon .* flags=\([0-9a-f]*\).*/\1/p' "$KDX_WORK/session.err")
    echo "$count"
}

# wait_pictures COUNT: waits (30 s at most) until the icon has been given COUNT pictures.
wait_pictures() {
    for _ in $(seq 300); do
        [ "$(icon_pictures)" -ge "$1" ] && return 0
        sleep 0.1
    done
    kdx_fail "the icon was given $(icon_pictures) pictures, not $1"
}

# choose ITEM: the user opens the menu and clicks the item (kdx_click_item); the menu is kept as NAME.png when
# a second argument names it.
choose() {
    kdx_open_menu
    if [ -n "${2:-}" ]; then
        local left top right bottom
        read -r left top right bottom <<<"$KDX_MENU"
        kdx_shot "$2" 0 0 $((right + 40)) $((bottom + 20))
    fi
    kdx_click_item "$1"
    kdx_probe nomenu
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

# tip_shot NAME: the pointer rests on the icon until Wine draws its tip (Wine shows a tip's text to no other
# program); the icon with its tip as NAME.png.
tip_shot() {
    local x y width height
    read -r x y width height <<<"$(kdx_window_geometry "Wine System Tray")"
    kdx_shot "$1-before" "$x" "$y" 240 $((height + 40)) "$KDX_WORK"
    xdotool mousemove $((x + 12)) $((y + height / 2))
    for _ in $(seq 50); do
        sleep 0.2
        kdx_shot "$1" "$x" "$y" 240 $((height + 40))
        if [ "$(compare -metric AE "$KDX_WORK/$1-before.png" "$KDX_SHOTS/$1.png" null: 2>&1 || true)" -gt 200 ]; then
            xdotool mousemove 900 700
            return 0
        fi
    done
    kdx_fail "no tip was drawn beside the icon"
}

PREFIX64=$WINEPREFIX
found=0
for service in ${KDX_SERVICES:-}; do
    [ -f "$service" ] || continue
    found=1
    name=$(basename "$service" .exe)
    kdx_end_wine
    if [ "$name" = KDXSVC32 ]; then
        export WINEARCH=win32 WINEPREFIX=$PREFIX64-x86
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            mkdir -p "$WINEPREFIX"
            wineboot -i >"$KDX_WORK/wineboot32.log" 2>&1 || kdx_fail "wineboot could not make $WINEPREFIX"
            wineserver -w
        fi
    else
        unset WINEARCH
        export WINEPREFIX=$PREFIX64
    fi
    # Either build left by an earlier run (both carry the same display name).
    for leftover in KDXSVC32 KDXSVC64; do KDX_NAME=$leftover kdx_remove_leftovers; done
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    export WINEDEBUG=+eventlog,+systray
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
    # Before its server listens, and once it does; then the service's report: the picture of a service
    # waiting for its dock adapter (none is found under Wine) follows the first one.
    wait_event "Tray Application has been registered." 2
    wait_pictures 2
    icon_shot "$name-running"

    # "Enable" greyed, "Disable" not: the service's state has reached the menu.
    choose "$KDX_ITEM_DISABLE" "tray-$name-menu"
    wait_event "Cloning disabled."
    wait_new_picture "$name-running" "$name-disabled"
    tip_shot "tray-$name-tip"
    choose "$KDX_ITEM_ENABLE"
    wait_event "Cloning enabled."
    # Wine paints a new picture over the old one without clearing it: "enabled" is not the first picture again.
    wait_new_picture "$name-disabled" "$name-enabled"

    registered=$(grep -cF 'ReportEventW L"Tray Application has been registered."' "$KDX_WORK/session.err")
    wine sc stop "$name" >/dev/null 2>&1 || kdx_fail "sc stop $name failed"
    KDX_NAME=$name kdx_wait_state STOPPED
    wait_new_picture "$name-running" "$name-stopped"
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
    rm -f "$KDX_WORK/keeper"
done
[ "$found" = 1 ] || { echo "SKIP: no service build beside the tray"; exit 77; }
echo "PASS: KDXAPP32 registers with the service, hears its reports, disables and enables cloning from the menu, follows its stop and start and unregisters at Exit"
