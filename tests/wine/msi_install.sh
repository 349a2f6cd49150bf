#!/usr/bin/env bash
# The package installed silently: msiexec /i /qn exits with 0; the files are in Program Files; the service runs,
# registered with the record and event source that its own -i writes (both registry exports compared); the Run
# value names the tray application; the installed kdxctl reaches the service; the properties given, and only
# those, are the Parameters values. A second install over the first repairs what is missing and registers no
# second service; msiexec /x removes the service, the event source, the Run value and the files.
source "$(dirname "$0")/msi_lib.sh"
kdx_msi_init "$@"

# A crash ends the process instead of waiting in the debugger.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe=d"
SERVICE_EXE=$KDX_EXE
SERVICE_KEY=$(kdx_service_key)
SOURCE_KEY="$KDX_APPLICATION_LOG\\$KDX_NAME"
TRAY_RUN="REG_SZ \"$KDX_INSTALL_DIR\\KDXAPP32.exe\""
kdx_session_start

kdx_msi_install install "$KDX_MSI" SOURCETYPE=wireless VERBOSE=1
kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /i /qn"
kdx_expect_eq "$(kdx_msi_files)" "$KDX_MSI_FILES" "files in $KDX_INSTALL_DIR"
cmp -s "$KDX_EXE" "$KDX_INSTALL_UNIX/$KDX_NAME.exe" || kdx_fail "the installed $KDX_NAME.exe is not the one built"
kdx_wait_state RUNNING
kdx_expect_eq "$(kdx_msi_run_value)" "$TRAY_RUN" "the Run value"
# The installed kdxctl reaches the installed service (which reports running before it serves: poll, bounded).
kdx_use_program "$KDX_INSTALL_UNIX/kdxctl.exe"
kdx_wait_served status status
kdx_expect_eq "$(kdx_output status | sed -n 1p)" "Enabled: 1" "the first line of the installed kdxctl's status"
kdx_use_program "$SERVICE_EXE"
kdx_expect_eq "$(kdx_msi_parameters)" "SourceType=0x9,Verbose=0x1" "Parameters after SOURCETYPE=wireless VERBOSE=1"
kdx_msi_product_registered "$KDX_PRODUCT_CODE" || kdx_fail "the product is not in the programs list"
RECORD=$(kdx_reg_section "$SERVICE_KEY")
SOURCE=$(kdx_reg_section "$SOURCE_KEY")

# A second install over the first puts back a missing file and the Run value, and leaves one service as it was.
rm "$KDX_INSTALL_UNIX/KDXAPP32.exe"
wine reg delete "$KDX_RUN_KEY" /v "$KDX_RUN_NAME" /f "${KDX_REG_VIEW[@]}" >/dev/null 2>&1 ||
    kdx_fail "cannot delete the Run value"
kdx_msi_install again "$KDX_MSI"
kdx_expect_eq "$KDX_EXIT" 0 "exit code of a second msiexec /i /qn"
kdx_expect_eq "$(kdx_msi_files)" "$KDX_MSI_FILES" "files after a second install"
kdx_expect_eq "$(kdx_msi_run_value)" "$TRAY_RUN" "the Run value after a second install"
kdx_wait_state RUNNING
kdx_expect_eq "$(kdx_reg_section "$SERVICE_KEY")" "$RECORD" "the service record after a second install"
kdx_expect_eq "$(kdx_msi_parameters)" "SourceType=0x9,Verbose=0x1" "Parameters after a second install"

kdx_msi_remove remove "$KDX_MSI"
kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /x /qn"
kdx_session_end
kdx_msi_expect_nothing_installed "after msiexec /x"

# The same executable at the same place, installed by its own -i: the same record and event source.
kdx_session_start
mkdir -p "$KDX_INSTALL_UNIX"
cp "$KDX_EXE" "$KDX_INSTALL_UNIX/"
KDX_EXE="$KDX_INSTALL_UNIX/$KDX_NAME.exe"
kdx_run install-i -i
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -i"
# -i quotes its path, so that a folder with a blank cannot start another program; Wine's installer writes the
# package's path unquoted. Otherwise the records are the same.
kdx_expect_eq "$(kdx_reg_section "$SERVICE_KEY" | sed 's/^"ImagePath"="\\"\(.*\)\\""$/"ImagePath"="\1"/')" "$RECORD" \
    "the service record of -i (path unquoted) against the package's"
kdx_reg_section "$SERVICE_KEY" | grep -q '^"ImagePath"="\\"C:' || kdx_fail "-i's ImagePath is not quoted"
kdx_expect_eq "$(kdx_reg_section "$SOURCE_KEY")" "$SOURCE" "the event source of -i against the package's"
kdx_run uninstall-u -u
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -u"
kdx_session_end
rm -rf "$WINEPREFIX/drive_c/Program Files/Orvant"
echo "PASS: $(basename "$KDX_MSI") installs, repairs and removes $KDX_NAME as its -i and -u do"
