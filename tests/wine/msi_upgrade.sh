#!/usr/bin/env bash
# Upgrades: the package installed over one of a lower version (KDX_MSI_LOWER) replaces it, which leaves one
# product, one running service and its files; the settings the lower version had stay, but for the properties
# the upgrade gives; the lower package over it is refused and changes nothing.
source "$(dirname "$0")/msi_lib.sh"
kdx_msi_init "$@"
[ -n "${KDX_MSI_LOWER:-}" ] && [ -f "$KDX_MSI_LOWER" ] || kdx_fail "KDX_MSI_LOWER names no package"
LOWER_CODE=$(kdx_msi_property "$KDX_MSI_LOWER" ProductCode)
[ "$LOWER_CODE" != "$KDX_PRODUCT_CODE" ] || kdx_fail "the lower package has the same product code"
kdx_session_start

kdx_msi_install lower "$KDX_MSI_LOWER" SOURCETYPE=bluetooth VERBOSE=1
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the lower package's install"
kdx_wait_state RUNNING
kdx_msi_product_registered "$LOWER_CODE" || kdx_fail "the lower package's product is not in the programs list"
# A setting made after the install, as the service's start-parameter commands write one.
wine reg add "$KDX_PARAMETERS" /v Enabled /t REG_DWORD /d 0 /f >/dev/null 2>&1 || kdx_fail "cannot write Enabled"

kdx_msi_install upgrade "$KDX_MSI" SOURCETYPE=wireless
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the upgrade"
kdx_msi_product_registered "$LOWER_CODE" && kdx_fail "the lower package's product is still in the programs list"
kdx_msi_product_registered "$KDX_PRODUCT_CODE" || kdx_fail "the product is not in the programs list"
kdx_wait_state RUNNING
kdx_expect_eq "$(kdx_msi_files)" "$KDX_MSI_FILES" "files after the upgrade"
kdx_expect_eq "$(kdx_msi_parameters)" "Enabled=0x0,SourceType=0x9,Verbose=0x1" "Parameters after the upgrade"

kdx_msi_install downgrade "$KDX_MSI_LOWER"
kdx_expect_eq "$KDX_EXIT" 1603 "exit code of the lower package over the higher"
kdx_msi_product_registered "$LOWER_CODE" && kdx_fail "the refused lower package is in the programs list"
kdx_msi_product_registered "$KDX_PRODUCT_CODE" || kdx_fail "the refused downgrade removed the product"
kdx_wait_state RUNNING

kdx_msi_remove remove "$KDX_MSI"
kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /x /qn"
kdx_session_end
kdx_msi_expect_nothing_installed "after msiexec /x"
echo "PASS: $(basename "$KDX_MSI") replaces a lower version and refuses to be replaced by one"
