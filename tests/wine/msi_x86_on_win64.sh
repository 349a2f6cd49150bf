#!/usr/bin/env bash
# The x86 package on 64-bit Windows: the tray application would look for KDXSVC64 there, so the install stops
# (msiexec exits with 1603) and leaves nothing behind, in the 32-bit view where it would have written.
source "$(dirname "$0")/msi_lib.sh"
kdx_msi_init "$@"
[ ${#KDX_REG_VIEW[@]} -gt 0 ] || kdx_fail "$WINEPREFIX is a 32-bit prefix; this test needs a 64-bit one"
KDX_REG_VIEW=(/reg:32)
KDX_INSTALL_DIR='C:\Program Files (x86)\Orvant\CloneMAC'
KDX_INSTALL_UNIX="$WINEPREFIX/drive_c/Program Files (x86)/Orvant/CloneMAC"
kdx_session_start

kdx_msi_install install "$KDX_MSI"
kdx_expect_eq "$KDX_EXIT" 1603 "exit code of msiexec /i /qn on 64-bit Windows"
kdx_session_end
kdx_msi_expect_nothing_installed "after the refused install"
echo "PASS: $(basename "$KDX_MSI") refuses 64-bit Windows"
