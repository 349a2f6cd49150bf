#!/usr/bin/env bash
# KDXAPP32.exe's resources, read back from the file with windres: the icon groups with their sizes, the tray
# menu, the About box, the window title, the version block and the manifest with the common controls 6.
source "$(dirname "$0")/lib.sh"
[ $# -eq 2 ] || kdx_fail "usage: $0 <KDXAPP32.exe> <wineprefix>"
EXE=$(realpath "$1")
WINDRES=x86_64-w64-mingw32-windres
command -v "$WINDRES" >/dev/null || kdx_fail "$WINDRES is missing (binutils-mingw-w64)"
RC=$("$WINDRES" -i "$EXE" -O rc) || kdx_fail "windres cannot read the resources of $EXE"
# A statement of the listing, from its first line to its END.
section() {
    printf '%s\n' "$RC" | sed -n "/^$1\$/,/^END/p"
}

# Icon groups, each image "WIDTHxHEIGHT/BITS": windres lists an image's width and height as octal escapes.
ICONS=$(printf '%s\n' "$RC" | awk '
    function oct(text,    value, i) { value = 0; for (i = 1; i <= length(text); i++) value = value * 8 + substr(text, i, 1); return value }
    /^[0-9]+ 14 \/\* RT_GROUP_ICON \*\// { if (group != "") print group; group = $1 ":"; next }
    group != "" && /Element no/ {
        split($0, field, "\\"); split($0, part, ",")
        group = group (group ~ /:$/ ? "" : ",") oct(substr(field[2], 1, 3)) "x" oct(substr(field[3], 1, 3)) "/" (part[3] + 0)
    }
    END { if (group != "") print group }' | tr '\n' ' ')
kdx_expect_eq "$ICONS" "128:32x32/32,24x24/32,16x16/32 203:16x16/32,24x24/32,32x32/32,48x48/32 205:16x16/32,24x24/32,32x32/32,48x48/32 206:16x16/32,24x24/32,32x32/32,48x48/32 207:16x16/32,24x24/32,32x32/32,48x48/32 208:16x16/32,24x24/32,32x32/32,48x48/32 " \
    "the icon groups, their sizes and bits"

# The menu.
MENU=$(section "201 MENU")
kdx_expect_eq "$(printf '%s\n' "$MENU" | sed -n 's/^ *MENUITEM //p' | tr '\n' ';')" \
    '"Enable", 32778, GRAYED;"Disable", 32780, GRAYED;SEPARATOR;"Check for updates...", 32782, GRAYED;"About", 57664;SEPARATOR;"Exit", 57665;' \
    "the items of menu 201"

# The About box: a modal pop-up with caption and close button, no buttons, three static controls.
ABOUT=$(section "100 DIALOGEX 0, 0, 187, 74")
[ -n "$ABOUT" ] || kdx_fail "no dialog 100 of 187 by 74 units: $(printf '%s\n' "$RC" | grep DIALOG)"
STYLE=$(printf '%s\n' "$ABOUT" | sed -n 's/^STYLE //p')
kdx_expect_eq "$(( STYLE & 0x80C80080 ))" "$(( 0x80C80080 ))" "the About box's pop-up, caption, close button and modal frame"
kdx_expect_eq "$(printf '%s\n' "$ABOUT" | sed -n 's/^CAPTION //p')" '"About Orvant Clone MAC Address"' "the caption"
grep -q '^FONT 8, "MS Shell Dlg"' <<<"$ABOUT" || kdx_fail "the About box's font: $ABOUT"
# The texts without their styles; the icon as a static control showing icon 203 (child, visible, SS_ICON).
CONTROLS=$(printf '%s\n' "$ABOUT" | sed -n 's/^  //p' | sed 's/^\([LC]TEXT .*\), 0x[0-9a-f]*$/\1/' | tr '\n' ';')
case "$CONTROLS" in
'LTEXT "Orvant Clone MAC Address\n\nVersion: 1.01.024", -1, 55, 14, 125, 34;CONTROL 203, -1, "STATIC", 0x50000003, 19, 18, 20, 20;CTEXT "'*'", -1, 7, 51, 173, 16;') ;;
*) kdx_fail "the About box's controls: $CONTROLS" ;;
esac

# The title, the version and the manifest.
grep -qF '128, "Orvant MAC Address Cloning Tray App"' <<<"$RC" || kdx_fail "string 128"
kdx_expect_eq "$(printf '%s\n' "$RC" | sed -n 's/^ *VALUE "FileVersion", "\(.*\)"$/\1/p')" "1.01.024" "FileVersion"
kdx_expect_eq "$(printf '%s\n' "$RC" | sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"$/\1/p')" "1.01.024" "ProductVersion"
MANIFEST=$(printf '%s\n' "$RC" | sed -n '/^1 24 /,/^END/p')
grep -q 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' <<<"$MANIFEST" ||
    kdx_fail "the manifest does not ask for the common controls 6"
grep -q 'requestedExecutionLevel level=""asInvoker""' <<<"$MANIFEST" ||
    kdx_fail "the manifest does not run the program as its invoker"
echo "PASS: KDXAPP32 resources"
