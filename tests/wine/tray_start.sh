#!/usr/bin/env bash
# KDXAPP32.exe starts with its icon in the notification area (Wine's explorer draws it in its "Wine System Tray"
# window when no desktop tray runs); its hidden window has the class "KDXAPP32"; the icon's callback message
# with WM_CONTEXTMENU opens the menu; a second start ends at once with 0 and leaves the first running; "Exit"
# ends it with 1 and takes the icon away.
source "$(dirname "$0")/tray_lib.sh"
kdx_tray_init "$@"

kdx_tray_start tray
kdx_probe window
kdx_wait_window "Wine System Tray"
read -r x y width height <<<"$(kdx_window_geometry "Wine System Tray")"
kdx_shot icon "$x" "$y" 24 "$height" "$KDX_WORK"
[ "$(kdx_colours "$KDX_WORK/icon.png")" -gt 8 ] || kdx_fail "no icon is drawn in the notification area"
convert "$KDX_WORK/icon.png" -scale 400% "$KDX_SHOTS/tray-icon.png"
kdx_expect_eq "$(kdx_window_geometry "Orvant MAC Address Cloning Tray App" | wc -l)" 1 "the hidden window's title"

# A second start: no window, no icon, exit code 0; the first one runs on.
kdx_run second
kdx_expect_eq "$KDX_EXIT" 0 "exit code of a second start"
kdx_probe window
[ ! -s "$KDX_WORK/tray.exit" ] || kdx_fail "the first instance ended with the second"

# The menu opens where the shell's anchor point says; a click beside it closes it without a choice.
kdx_open_menu
read -r left top right bottom <<<"$KDX_MENU"
kdx_expect_eq "$left $top" "20 30" "the menu's corner"
kdx_shot tray-menu 0 0 $((right + 40)) $((bottom + 20))
kdx_click_away
kdx_probe nomenu
[ ! -s "$KDX_WORK/tray.exit" ] || kdx_fail "closing the menu ended the tray"

kdx_open_menu
kdx_click_item "$KDX_ITEM_EXIT"
kdx_tray_exit tray
kdx_expect_eq "$KDX_EXIT" 1 "exit code after Exit"
kdx_probe gone
echo "PASS: KDXAPP32 starts, shows its icon and menu, refuses a second start and exits with 1"
