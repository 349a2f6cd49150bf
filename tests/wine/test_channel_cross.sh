#!/usr/bin/env bash
# The 32-bit client against the 64-bit service: the 32-bit build's kdxctl (the tray application is 32-bit too)
# reads the 64-bit service's state, switches cloning off and reads it again. Both speak NDR 2.0. Runs in the
# 64-bit build, with the 32-bit build beside it.
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
if [ -z "${KDX_KDXCTL32:-}" ]; then
    echo "SKIP: $KDX_NAME is the 32-bit service; the 32-bit kdxctl meets the 64-bit service in the win64 tests"
    exit 77
fi
if [ ! -f "$KDX_KDXCTL32" ]; then
    echo "SKIP: no 32-bit kdxctl at $KDX_KDXCTL32: build the win32 preset first (tools/test-all.sh does)"
    exit 77
fi
kdx_remove_leftovers
SERVICE_EXE=$KDX_EXE

export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
kdx_session_start
kdx_run install -i
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -i"
wine sc start "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc start $KDX_NAME failed"
kdx_wait_state RUNNING

kdx_use_program "$KDX_KDXCTL32"
kdx_wait_served status status --json
kdx_expect_eq "$(kdx_output status)" \
    '{"Enabled": 1, "Cloning": 0, "CableUnplugged": 0, "DockAdapterName": "", "SourceAdapterName": ""}' \
    "the 32-bit kdxctl's status"
kdx_run disable disable
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the 32-bit kdxctl disable ($(kdx_error_output disable))"
kdx_run after status --json
kdx_expect_eq "$(kdx_output after)" \
    '{"Enabled": 0, "Cloning": 0, "CableUnplugged": 0, "DockAdapterName": "", "SourceAdapterName": ""}' \
    "the 32-bit kdxctl's status after disable"

wine sc stop "$KDX_NAME" >/dev/null 2>&1 || kdx_fail "sc stop $KDX_NAME failed"
kdx_wait_state STOPPED
kdx_expect_unserved absent status
KDX_EXE=$SERVICE_EXE
kdx_run uninstall -u
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -u"
echo "PASS: the 32-bit kdxctl speaks with $KDX_NAME"
