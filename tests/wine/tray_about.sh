#!/usr/bin/env bash
# The About box opens from the menu, centred on the screen since its owner is the hidden window, and Escape
# closes it; a balloon shows on the icon. Keeps screenshots of both.
source "$(dirname "$0")/tray_lib.sh"
kdx_tray_init "$@"

kdx_tray_start tray
kdx_probe window
kdx_wait_window "Wine System Tray"

kdx_open_menu
kdx_click_item "$KDX_ITEM_ABOUT"
kdx_wait_window "About Orvant Clone MAC Address"
read -r x y width height <<<"$(kdx_window_geometry "About Orvant Clone MAC Address")"
# Centred on the 1280 by 800 screen, give or take the rounding of the box's size.
[ $((x + width / 2 - 640)) -ge -2 ] && [ $((x + width / 2 - 640)) -le 2 ] || kdx_fail "the About box is not centred across: $x+$width"
kdx_shot tray-about "$x" "$y" "$width" "$height"
[ "$(kdx_colours "$KDX_SHOTS/tray-about.png")" -gt 8 ] || kdx_fail "the About box shows nothing"
# The box takes the keyboard once the user has clicked into it.
xdotool mousemove $((x + width / 2)) $((y + height / 2)) click 1
sleep 0.3
xdotool key Escape
kdx_wait_window "About Orvant Clone MAC Address" gone
[ ! -s "$KDX_WORK/tray.exit" ] || kdx_fail "closing the About box ended the tray"

# A balloon on the icon, as the tray shows the Cloning state: Wine draws it as a tooltip below the icon.
kdx_probe balloon
sleep 2
kdx_shot tray-balloon 0 18 820 90
kdx_shot below-icon 0 44 820 50 "$KDX_WORK"
[ "$(kdx_colours "$KDX_WORK/below-icon.png")" -gt 8 ] || kdx_fail "no balloon shows below the icon"
kdx_open_menu
kdx_click_item "$KDX_ITEM_EXIT"
kdx_tray_exit tray
kdx_expect_eq "$KDX_EXIT" 1 "exit code after Exit"
echo "PASS: the About box opens centred and closes on Escape"
