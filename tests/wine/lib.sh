# Helpers of the Wine tests, sourced by tests/wine/test_*.sh: the prefix, one Wine session per test, running
# the executable with its whole exit code, and reading the registry.
#
# A test script gets the executable and the prefix folder: bash test_x.sh <path/KDXSVCnn.exe> <wineprefix>.
set -euo pipefail

kdx_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# kdx_expect_eq ACTUAL EXPECTED WHAT
kdx_expect_eq() {
    if [ "$1" != "$2" ]; then
        kdx_fail "$3: expected [$2], got [$1]"
    fi
}

# Sets up the prefix (made when missing) and ends any Wine session left in it, so that the test starts its own.
kdx_init() {
    [ $# -eq 2 ] || kdx_fail "usage: $0 <executable> <wineprefix>"
    KDX_EXE=$(realpath "$1")
    [ -f "$KDX_EXE" ] || kdx_fail "no executable at $1"
    KDX_NAME=$(basename "$KDX_EXE" .exe)
    export WINEPREFIX
    WINEPREFIX=$(realpath -m "$2")
    # No debug output unless a test asks for it; no prompts for Mono or Gecko; English system texts.
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C
    unset DISPLAY WAYLAND_DISPLAY
    KDX_WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdx-wine.XXXXXX")
    KDX_KEEPER=""
    trap kdx_finish EXIT

    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >"$KDX_WORK/wineboot.log" 2>&1 || kdx_fail "wineboot could not make $WINEPREFIX"
        wineserver -w
    fi
    kdx_end_wine
}

# kdx_use_probe NAME: the test program NAME (built next to these scripts' CMakeLists) becomes the executable that
# kdx_run starts, in place of the service.
kdx_use_probe() {
    [ -n "${KDX_WINE_PROBES:-}" ] || kdx_fail "KDX_WINE_PROBES names no folder of test programs"
    KDX_EXE=$(realpath "$KDX_WINE_PROBES/$1.exe")
    [ -f "$KDX_EXE" ] || kdx_fail "no test program $1.exe in $KDX_WINE_PROBES"
}

# kdx_use_program PATH: the Windows program at PATH (another build's, say) becomes the executable that kdx_run
# starts.
kdx_use_program() {
    KDX_EXE=$(realpath "$1")
    [ -f "$KDX_EXE" ] || kdx_fail "no program at $1"
}

kdx_finish() {
    kdx_session_end
    rm -rf "$KDX_WORK"
}

# Ends every Wine process of this prefix and waits until its server has gone.
kdx_end_wine() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
}

# The Windows path of a Unix path: drive C: is the prefix's drive_c, Z: the root in a fresh prefix.
kdx_winpath() {
    case "$1" in
    "$WINEPREFIX/drive_c/"*)
        local path=${1#"$WINEPREFIX/drive_c/"}
        printf 'C:\\%s' "${path//\//\\}"
        ;;
    *) printf 'Z:%s' "${1//\//\\}" ;;
    esac
}

# A Wine session lasts while one of its programs runs. Between two steps of a test the session would end, and
# the next one would start every installed auto-start service, the one under test too. A program waiting on
# standard input holds the session open; its input is a pipe whose only writer is a sleeping process of ours,
# so that no Wine process inherits the writing end and ending the sleeper ends the session. Wine's debug output
# of the session's services (started by the service control manager) lands in $KDX_WORK/session.err.
kdx_session_start() {
    rm -f "$KDX_WORK/keeper"
    mkfifo "$KDX_WORK/keeper"
    wine cmd /c "echo ready& set /p line=" <"$KDX_WORK/keeper" >"$KDX_WORK/keeper.out" 2>"$KDX_WORK/session.err" &
    KDX_KEEPER=$!
    sleep 86400 >"$KDX_WORK/keeper" &
    KDX_KEEPER_INPUT=$!
    # The keeper must be the session's first program: the session's services write where it writes.
    for _ in $(seq 600); do
        grep -q ready "$KDX_WORK/keeper.out" 2>/dev/null && return 0
        sleep 0.1
    done
    kdx_fail "the Wine session did not start"
}

kdx_session_end() {
    if [ -n "${KDX_KEEPER:-}" ]; then
        kill "$KDX_KEEPER_INPUT" 2>/dev/null || true
        wait "$KDX_KEEPER_INPUT" "$KDX_KEEPER" 2>/dev/null || true
        KDX_KEEPER=""
        wineserver -w
    fi
}

# kdx_run STEP [ARGUMENTS...]: runs the executable through cmd, which reports the whole exit code (Wine's own
# exit status keeps only its low 8 bits). Leaves standard output in $KDX_WORK/STEP.out, standard error (and
# Wine's debug output) in STEP.err, and the exit code in KDX_EXIT.
kdx_run() {
    local step=$1
    shift
    local batch="$KDX_WORK/$step.cmd"
    printf '@"%s" %s\r\n@>"%s" echo %%ERRORLEVEL%%\r\n' "$(kdx_winpath "$KDX_EXE")" "$*" \
        "$(kdx_winpath "$KDX_WORK/$step.exit")" >"$batch"
    wine cmd /c "$(kdx_winpath "$batch")" >"$KDX_WORK/$step.out" 2>"$KDX_WORK/$step.err" || true
    [ -f "$KDX_WORK/$step.exit" ] || kdx_fail "$step: cmd did not report an exit code"
    KDX_EXIT=$(tr -d '\r\n ' <"$KDX_WORK/$step.exit")
}

# Standard output of a step, without carriage returns.
kdx_output() {
    tr -d '\r' <"$KDX_WORK/$1.out"
}

# Standard error of a step (with Wine's own messages, if any), without carriage returns.
kdx_error_output() {
    tr -d '\r' <"$KDX_WORK/$1.err"
}

# kdx_reg_value KEY NAME: prints "TYPE DATA" of a value as reg query shows it; fails when it is missing.
kdx_reg_value() {
    local output
    output=$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || kdx_fail "no value $2 under $1"
    printf '%s\n' "$output" | sed -n "s/^    $2    \(REG_[A-Z_]*\)    \(.*\)\$/\1 \2/p"
}

# kdx_reg_key_exists KEY: exit status 0 when the key exists.
kdx_reg_key_exists() {
    wine reg query "$1" >/dev/null 2>&1
}

# kdx_reg_export_value KEY NAME: the value exactly as stored, as reg export writes it (hex(7) for a
# multi-string: every byte), on one line; empty when the value is missing.
kdx_reg_export_value() {
    local file="$KDX_WORK/export.reg"
    local section="${1/#HKLM\\/HKEY_LOCAL_MACHINE\\}"
    rm -f "$file"
    wine reg export "$1" "$(kdx_winpath "$file")" /y >/dev/null 2>&1 || kdx_fail "cannot export $1"
    # The export is UTF-16; a long value goes on over lines that end in a backslash. Only the key's own
    # section, up to the next key.
    iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r' | sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' |
        awk -v key="[$section]" -v name="\"$2\"=" '
            /^\[/ { inside = (toupper($0) == toupper(key)) ; next }
            inside && index($0, name) == 1 { print }'
}

# kdx_reg_multi_sz KEY NAME: the strings of a REG_MULTI_SZ value, one per line, read from its stored bytes.
kdx_reg_multi_sz() {
    local line hex
    line=$(kdx_reg_export_value "$1" "$2")
    [ -n "$line" ] || return 0
    case "$line" in
    *=hex\(7\):*) hex=${line#*=hex(7):} ;;
    *) kdx_fail "$2 under $1 is not a multi-string: $line" ;;
    esac
    printf '%b' "$(printf '%s' "$hex" | sed -e 's/,//g' -e 's/\(..\)/\\x\1/g')" |
        iconv -f UTF-16LE -t UTF-8 | tr '\0' '\n' | sed '/^$/d'
}

# The service record and the event source of the executable under test.
kdx_service_key() {
    printf 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s' "$KDX_NAME"
}
KDX_APPLICATION_LOG='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application'

# kdx_wait_state STATE: waits until the service control manager reports the service in STATE (RUNNING,
# STOPPED...); fails when it has not got there after a minute.
kdx_wait_state() {
    local state
    for _ in $(seq 120); do
        state=$(wine sc query "$KDX_NAME" 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: [0-9]*  *//p')
        if [ "$state" = "$1" ]; then
            return 0
        fi
        sleep 0.5
    done
    kdx_fail "$KDX_NAME did not reach $1 (last state: ${state:-none})"
}

# kdx_wait_served STEP ARGUMENTS...: runs the executable (a client of the service's control channel) until it
# exits 0, at most 60 times half a second apart: the service reports running before its server listens.
kdx_wait_served() {
    local step=$1
    for _ in $(seq 60); do
        kdx_run "$@"
        [ "$KDX_EXIT" = 0 ] && return 0
        sleep 0.5
    done
    kdx_fail "$step: no answer from the service's control channel (last exit code $KDX_EXIT)"
}

# kdx_expect_unserved STEP ARGUMENTS...: runs the executable (kdxctl) while no service serves the control
# channel: it must exit with 1753 (no endpoint) or 1722 (the server gone) and say so on standard error.
kdx_expect_unserved() {
    local step=$1
    kdx_run "$@"
    case "$KDX_EXIT" in
    1753 | 1722) ;;
    *) kdx_fail "$step: exit code $KDX_EXIT with no service; $(kdx_error_output "$step")" ;;
    esac
    kdx_error_output "$step" | grep -qxF "the service is not running or not reachable (status $KDX_EXIT)" ||
        kdx_fail "$step: the message with no service: $(kdx_error_output "$step")"
    kdx_expect_eq "$(kdx_output "$step")" "" "$step: standard output with no service"
}

# Removes what an earlier, failed run may have left: the service (stopped first) and its event source.
kdx_remove_leftovers() {
    wine sc stop "$KDX_NAME" >/dev/null 2>&1 || true
    wine sc delete "$KDX_NAME" >/dev/null 2>&1 || true
    wine reg delete "$KDX_APPLICATION_LOG\\$KDX_NAME" /f >/dev/null 2>&1 || true
    kdx_end_wine
}

# Wine's texts for the system errors the tests meet (kernelbase's message table, English).
kdx_wine_error_text() {
    case "$1" in
    1060) echo "Service does not exist." ;;
    1063) echo "Service controller connect failed." ;;
    1073) echo "Service exists." ;;
    *) kdx_fail "no known text for error $1" ;;
    esac
}
