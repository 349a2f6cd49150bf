#!/usr/bin/env bash
# The executable's resources, read back from the file with windres: the message table (language neutral, the
# display name as message 2 without a line break, and message 0xFFFFFFFF whose text is its first insertion
# string), the version block and the manifest.
source "$(dirname "$0")/lib.sh"
[ $# -eq 2 ] || kdx_fail "usage: $0 <executable> <wineprefix>"
EXE=$(realpath "$1")
NAME=$(basename "$EXE" .exe)
# The x86-64 windres reads 32-bit executables as well.
WINDRES=x86_64-w64-mingw32-windres
command -v "$WINDRES" >/dev/null || kdx_fail "$WINDRES is missing (binutils-mingw-w64)"
RC=$("$WINDRES" -i "$EXE" -O rc) || kdx_fail "windres cannot read the resources of $EXE"

# The message table: resource 1 of type 11, language 0 (neutral), and windres's listing of its messages.
kdx_expect_eq "$(printf '%s\n' "$RC" | grep -B2 '^1 11 /\* RT_MESSAGETABLE \*/' | grep '^LANGUAGE')" "LANGUAGE 0, 0" \
    "language of the message table"
MESSAGES=$(printf '%s\n' "$RC" | awk '/MC syntax dump/ { dump = 1; next } dump && /\*\// { dump = 0 }
    dump && /MessageId = / { id = $3; next } dump && id != "" { sub(/^   /, ""); print id " " $0; id = "" }')
kdx_expect_eq "$MESSAGES" $'0x2 Orvant Clone MAC Address Service%0\\n\\000\n0xffffffff %1%0\\000\\000' \
    "messages of the table"

# The version block.
for pair in "CompanyName|Orvant" "ProductName|Orvant Clone MAC Address Service" \
    "FileDescription|Orvant Clone MAC Address Service" "FileVersion|1.0.0.0" "ProductVersion|1.0.0.0" \
    "InternalName|$NAME.exe" "OriginalFilename|$NAME.exe"; do
    key=${pair%%|*}
    kdx_expect_eq "$(printf '%s\n' "$RC" | sed -n "s/^ *VALUE \"$key\", \"\(.*\)\"\$/\1/p")" "${pair#*|}" "$key"
done
kdx_expect_eq "$(printf '%s\n' "$RC" | sed -n 's/^ *FILEVERSION //p')" "1, 0, 0, 0" "FILEVERSION"

# The manifest: no elevation asked, and the systems from Vista to 10 declared.
MANIFEST=$(printf '%s\n' "$RC" | sed -n '/^1 24 /,/^END/p')
grep -q 'requestedExecutionLevel level=""asInvoker""' <<<"$MANIFEST" ||
    kdx_fail "the manifest does not run the program as its invoker"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
    8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "supportedOS Id=\"\"{$os}\"\"" <<<"$MANIFEST" || kdx_fail "the manifest lacks system {$os}"
done
echo "PASS: $NAME resources"
