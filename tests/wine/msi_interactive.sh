#!/usr/bin/env bash
# An install with a user interface (msiexec /qb, on a virtual display) starts the tray application in the
# installing user's session at its end; the removal ends it before its file goes.
source "$(dirname "$0")/msi_lib.sh"
source "$(dirname "$0")/tray_lib.sh"
kdx_msi_init "$@"
kdx_display_start
kdx_session_start

kdx_msiexec install /i "$(kdx_winpath "$KDX_MSI")" /qb
kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /i /qb"
kdx_msi_wait_tray running
kdx_msi_remove remove "$KDX_MSI"
kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /x /qn"
kdx_msi_wait_tray ended
kdx_session_end
kdx_msi_expect_nothing_installed "after msiexec /x"
echo "PASS: $(basename "$KDX_MSI") starts the tray application at an interactive install and ends it at removal"
