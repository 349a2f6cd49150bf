# Helpers of the tray application's Wine tests, on top of lib.sh: a virtual display of our own, the tray
# started in the background with its whole exit code, the test program that works the tray from outside, the
# keys and clicks of a user, and screenshots.
#
# A test script gets the executable and the prefix folder: bash tray_x.sh <path/KDXAPP32.exe> <wineprefix>.
# KDX_DISPLAY names the display (default :93); KDX_SCREENSHOTS a folder where the screenshots are kept (default:
# the test's work folder, removed at its end).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KDX_DISPLAY=${KDX_DISPLAY:-:93}
KDX_XVFB=""

# kdx_tray_init EXE PREFIX: lib.sh's set-up, the display, and the test program that works the tray.
kdx_tray_init() {
    kdx_init "$@"
    kdx_display_start
    kdx_use_probe kdx_tray_probe
    KDX_PROBE=$KDX_EXE
    KDX_EXE=$(realpath "$1")
}

# A virtual display of 1280 by 800 pixels without a window manager, on which Wine's explorer draws the
# notification area as a window of its own; it goes at the test's end.
kdx_display_start() {
    trap kdx_tray_finish EXIT
    local tool
    for tool in Xvfb xwininfo xdotool import convert; do
        command -v "$tool" >/dev/null || kdx_fail "$tool is missing (tools/setup.sh installs it)"
    done
    # The display of the test before may still be going away: its lock and its socket both go.
    local lock="/tmp/.X${KDX_DISPLAY#:}-lock" socket="/tmp/.X11-unix/X${KDX_DISPLAY#:}"
    for _ in $(seq 100); do
        [ -e "$lock" ] || [ -e "$socket" ] || break
        sleep 0.1
    done
    [ ! -e "$lock" ] || kdx_fail "display $KDX_DISPLAY is taken (by process $(tr -d ' ' <"$lock")); set KDX_DISPLAY"
    Xvfb "$KDX_DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$KDX_WORK/xvfb.log" 2>&1 &
    KDX_XVFB=$!
    export DISPLAY=$KDX_DISPLAY
    for _ in $(seq 100); do
        kill -0 "$KDX_XVFB" 2>/dev/null || kdx_fail "Xvfb did not start on $KDX_DISPLAY: $(cat "$KDX_WORK/xvfb.log")"
        # An answer counts only while our server is the one running.
        xwininfo -root >/dev/null 2>&1 && kill -0 "$KDX_XVFB" 2>/dev/null && break
        sleep 0.1
    done
    xwininfo -root >/dev/null 2>&1 || kdx_fail "no X display at $KDX_DISPLAY"
    KDX_SHOTS=${KDX_SCREENSHOTS:-$KDX_WORK}
    mkdir -p "$KDX_SHOTS"
}

kdx_tray_finish() {
    kdx_end_wine
    if [ -n "$KDX_XVFB" ]; then
        kill "$KDX_XVFB" 2>/dev/null || true
        wait "$KDX_XVFB" 2>/dev/null || true
    fi
    kdx_finish
}

# kdx_tray_start STEP: starts the tray through cmd in the background; kdx_tray_exit STEP waits for its end.
kdx_tray_start() {
    local batch="$KDX_WORK/$1.cmd"
    rm -f "$KDX_WORK/$1.exit"
    printf '@"%s"\r\n@>"%s" echo %%ERRORLEVEL%%\r\n' "$(kdx_winpath "$KDX_EXE")" \
        "$(kdx_winpath "$KDX_WORK/$1.exit")" >"$batch"
    wine cmd /c "$(kdx_winpath "$batch")" >"$KDX_WORK/$1.out" 2>"$KDX_WORK/$1.err" &
}

# kdx_tray_exit STEP: waits (a minute at most) until the tray started as STEP has ended; its exit code in
# KDX_EXIT.
kdx_tray_exit() {
    for _ in $(seq 600); do
        if [ -s "$KDX_WORK/$1.exit" ]; then
            KDX_EXIT=$(tr -d '\r\n ' <"$KDX_WORK/$1.exit")
            return 0
        fi
        sleep 0.1
    done
    kdx_fail "$1: the tray did not end"
}

# kdx_probe ARGUMENTS...: runs the test program; its output in KDX_PROBE_OUT; fails the test when it fails.
kdx_probe() {
    KDX_PROBE_OUT=$(wine "$KDX_PROBE" "$@" 2>>"$KDX_WORK/probe.err" | tr -d '\r') ||
        kdx_fail "kdx_tray_probe $*: ${KDX_PROBE_OUT:-no output}"
}

# kdx_window_geometry NAME: "X Y WIDTH HEIGHT" of the top-level X window of that name; empty when none.
kdx_window_geometry() {
    { xwininfo -root -tree 2>/dev/null || true; } | { grep -F "\"$1\":" || true; } | head -1 |
        sed -n 's/.*  \([0-9]*\)x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\)  .*/\3 \4 \1 \2/p'
}

# kdx_wait_window NAME [gone]: waits (30 s at most) until the window shows, or with "gone" until it has gone.
kdx_wait_window() {
    for _ in $(seq 300); do
        local geometry
        geometry=$(kdx_window_geometry "$1")
        if { [ -n "$geometry" ] && [ "${2:-}" != gone ]; } || { [ -z "$geometry" ] && [ "${2:-}" = gone ]; }; then
            return 0
        fi
        sleep 0.1
    done
    kdx_fail "the window \"$1\" did not ${2:-show}"
}

# kdx_shot NAME X Y WIDTH HEIGHT [FOLDER]: a screenshot of that part of the screen as NAME.png, kept in
# KDX_SHOTS unless another folder is named (the test's work folder for shots that only check something).
kdx_shot() {
    import -window root -crop "${4}x${5}+${2}+${3}" +repage "${6:-$KDX_SHOTS}/$1.png" || kdx_fail "no screenshot $1"
}

# kdx_colours FILE: the number of colours in a picture: a drawn one has many, an empty window one or two.
kdx_colours() {
    convert "$1" -format %k info:
}

# The tray's menu at the anchor point 20, 30: the user's right click, as the shell reports it. Its rectangle,
# "LEFT TOP RIGHT BOTTOM", in KDX_MENU.
kdx_open_menu() {
    kdx_probe menu 20 30
    KDX_MENU=${KDX_PROBE_OUT#menu }
}

# kdx_click_item ROWS: the user clicks an item of the open menu, named by how far its middle is above the
# menu's bottom edge: "Exit" (the last item) 11 pixels, "About" (above the separator) 36, "Disable" (below the
# first item) 76 and "Enable" (the first) 92.
KDX_ITEM_EXIT=11
KDX_ITEM_ABOUT=36
KDX_ITEM_DISABLE=76
KDX_ITEM_ENABLE=92
kdx_click_item() {
    local left top right bottom
    read -r left top right bottom <<<"$KDX_MENU"
    xdotool mousemove $((left + 30)) $((bottom - $1)) click 1
}

# The user clicks beside the menu: it closes without a choice.
kdx_click_away() {
    xdotool mousemove 900 700 click 1
    sleep 0.5
}
