#!/usr/bin/env bash
# The administrator's properties: each given property is written as the Parameters value the service reads
# (SOURCETYPE in any letter case), each one not given is not written; a bad value stops the install with exit
# code 1603 before anything is changed.
source "$(dirname "$0")/msi_lib.sh"
kdx_msi_init "$@"
kdx_session_start

# Properties | the Parameters values they leave
while IFS='|' read -r properties expected; do
    read -ra arguments <<<"$properties"
    kdx_msi_install install "$KDX_MSI" "${arguments[@]}"
    kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /i /qn $properties"
    kdx_expect_eq "$(kdx_msi_parameters)" "$expected" "Parameters after $properties"
    kdx_msi_remove remove "$KDX_MSI"
    kdx_expect_eq "$KDX_EXIT" 0 "exit code of msiexec /x /qn after $properties"
done <<'CASES'
SOURCETYPE=bluetooth ENABLED=0 VERBOSE=1 TRAYOFF=1 UPDATE=1|Enabled=0x0,SourceType=0xa,TrayOff=0x1,UpdateEnabled=0x1,Verbose=0x1
SOURCETYPE=WIRED ENABLED=1 VERBOSE=0 TRAYOFF=0 UPDATE=0|Enabled=0x1,SourceType=0xe,TrayOff=0x0,UpdateEnabled=0x0,Verbose=0x0
|
CASES

# Bad values: the install stops before it changes anything. The reason is the launch condition's message, which
# Wine neither shows nor logs under /qn: the package must carry one that names the property, the value given
# and the values it takes.
CONDITIONS=$(msiinfo export "$KDX_MSI" LaunchCondition | tr -d '\r')
for properties in SOURCETYPE=ethernet SOURCETYPE=wire ENABLED=yes VERBOSE=2 TRAYOFF=on UPDATE=-1 \
    "SOURCETYPE=wired ENABLED=true"; do
    read -ra arguments <<<"$properties"
    kdx_msi_install bad "$KDX_MSI" "${arguments[@]}"
    kdx_expect_eq "$KDX_EXIT" 1603 "exit code of msiexec /i /qn $properties"
    kdx_msi_expect_nothing_installed "after $properties"
    name=${arguments[-1]%%=*}
    grep -q "^NOT $name OR .*	$name is \"\[$name\]\"; it takes " <<<"$CONDITIONS" ||
        kdx_fail "no launch condition explains a bad $name"
done
kdx_session_end
echo "PASS: $(basename "$KDX_MSI") writes the properties given as Parameters values and refuses bad ones"
