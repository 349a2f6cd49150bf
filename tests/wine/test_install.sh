#!/usr/bin/env bash
# Installing and removing the service: the service record, the console texts and exit codes, the event source
# and the Application log's Sources list (extended once, kept byte for byte by a failed second install, and
# restored by the removal).
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_remove_leftovers

SERVICE_KEY=$(kdx_service_key)
SOURCE_KEY="$KDX_APPLICATION_LOG\\$KDX_NAME"
DISPLAY_NAME="Orvant Clone MAC Address Service"
EXE_WINPATH=$(kdx_winpath "$KDX_EXE")

kdx_session_start

# A Sources list as Windows keeps one (Wine has none until one is written).
wine reg add "$KDX_APPLICATION_LOG" /v Sources /t REG_MULTI_SZ /d 'KdxTestAlpha\0KdxTestBeta' /f >/dev/null
kdx_expect_eq "$(kdx_reg_multi_sz "$KDX_APPLICATION_LOG" Sources | paste -sd,)" "KdxTestAlpha,KdxTestBeta" \
    "seeded Sources"

# First install.
kdx_run install -i
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -i"
kdx_expect_eq "$(kdx_output install)" "$DISPLAY_NAME installed." "console text of -i"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" Type)" "REG_DWORD 0x110" "Type"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" Start)" "REG_DWORD 0x2" "Start"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" ErrorControl)" "REG_DWORD 0x1" "ErrorControl"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" DependOnService)" "REG_MULTI_SZ RPCSS" "DependOnService"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" ObjectName)" "REG_SZ LocalSystem" "ObjectName"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" DisplayName)" "REG_SZ $DISPLAY_NAME" "DisplayName"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" ImagePath)" "REG_SZ \"$EXE_WINPATH\"" "ImagePath (quoted)"
kdx_expect_eq "$(kdx_reg_value "$SOURCE_KEY" EventMessageFile)" "REG_EXPAND_SZ $EXE_WINPATH" "EventMessageFile"
kdx_expect_eq "$(kdx_reg_value "$SOURCE_KEY" TypesSupported)" "REG_DWORD 0x7" "TypesSupported"
kdx_expect_eq "$(kdx_reg_multi_sz "$KDX_APPLICATION_LOG" Sources | paste -sd,)" \
    "KdxTestAlpha,KdxTestBeta,$KDX_NAME" "Sources after -i"
SOURCES_INSTALLED=$(kdx_reg_export_value "$KDX_APPLICATION_LOG" Sources)

# Second install: the service exists; nothing changes.
kdx_run install-again -i
kdx_expect_eq "$KDX_EXIT" 1073 "exit code of a second -i"
kdx_expect_eq "$(kdx_output install-again)" "CreateService failed - $(kdx_wine_error_text 1073)" \
    "console text of a second -i"
kdx_expect_eq "$(kdx_reg_export_value "$KDX_APPLICATION_LOG" Sources)" "$SOURCES_INSTALLED" \
    "Sources (stored bytes) after a second -i"
kdx_expect_eq "$(kdx_reg_value "$SERVICE_KEY" DisplayName)" "REG_SZ $DISPLAY_NAME" "DisplayName after a second -i"

# Removal.
kdx_run uninstall -u
kdx_expect_eq "$KDX_EXIT" 0 "exit code of -u"
kdx_expect_eq "$(kdx_output uninstall | od -c)" "$(printf '\n%s removed.\n' "$DISPLAY_NAME" | od -c)" \
    "console text of -u"
kdx_reg_key_exists "$SOURCE_KEY" && kdx_fail "the event source key is still there after -u"
kdx_expect_eq "$(kdx_reg_multi_sz "$KDX_APPLICATION_LOG" Sources | paste -sd,)" "KdxTestAlpha,KdxTestBeta" \
    "Sources after -u"
wine sc query "$KDX_NAME" >/dev/null 2>&1 && kdx_fail "the service control manager still knows $KDX_NAME"

# Removing what is not installed fails with the system's error.
kdx_run uninstall-again -u
kdx_expect_eq "$KDX_EXIT" 1060 "exit code of a second -u"
kdx_expect_eq "$(kdx_output uninstall-again)" "OpenService() failed - $(kdx_wine_error_text 1060)" \
    "console text of a second -u"

kdx_session_end
# The record goes once the service control manager has let go of the service.
kdx_reg_key_exists "$SERVICE_KEY" && kdx_fail "the service key is still there after -u"
wine reg delete "$KDX_APPLICATION_LOG" /v Sources /f >/dev/null
echo "PASS: $KDX_NAME install and removal"
