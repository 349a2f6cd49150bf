# Helpers of the installer package's Wine tests, on top of lib.sh: msiexec with its whole exit code, the
# installed files and registry values, and the state an install leaves.
#
# A test script gets the service executable of the package and the prefix folder:
#   bash msi_x.sh <path/KDXSVCnn.exe> <wineprefix>
# with KDX_MSI naming the package; WINEARCH=win32 makes (and asks for) a 32-bit prefix.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

kdx_msi_init() {
    kdx_init "$@"
    [ -n "${KDX_MSI:-}" ] && [ -f "$KDX_MSI" ] || kdx_fail "KDX_MSI names no package (${KDX_MSI:-unset})"
    KDX_MSI=$(realpath "$KDX_MSI")
    if grep -q '^#arch=win32' "$WINEPREFIX/system.reg"; then
        KDX_REG_VIEW=()
    else
        [ "${WINEARCH:-win64}" != win32 ] || kdx_fail "$WINEPREFIX is a 64-bit prefix; a 32-bit one is asked for"
        # The x64 package writes the Run value in the 64-bit view; Wine's reg is a 32-bit program.
        KDX_REG_VIEW=(/reg:64)
    fi
    KDX_PRODUCT_CODE=$(kdx_msi_property "$KDX_MSI" ProductCode)
    KDX_INSTALL_DIR='C:\Program Files\Orvant\CloneMAC'
    # What the package puts there, as kdx_msi_files lists it.
    KDX_MSI_FILES="KDXAPP32.exe,$KDX_NAME.exe,kdxctl.exe"
    KDX_INSTALL_UNIX="$WINEPREFIX/drive_c/Program Files/Orvant/CloneMAC"
    KDX_RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
    KDX_RUN_NAME='Orvant Clone MAC Address'
    KDX_PARAMETERS="HKLM\\SYSTEM\\CurrentControlSet\\services\\$KDX_NAME\\Parameters"
    kdx_msi_remove_leftovers
}

# kdx_msi_property PACKAGE NAME: a property of a package, read from its Property table.
kdx_msi_property() {
    msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"
}

# kdx_msiexec STEP ARGUMENTS...: runs msiexec through cmd, which reports the whole exit code (into KDX_EXIT). The
# 64-bit msiexec where the prefix has one, as the Windows Installer service runs an x64 package: Wine marks a
# service that a 32-bit process registers as one of its own kind.
kdx_msiexec() {
    local step=$1
    shift
    local batch="$KDX_WORK/$step.cmd"
    rm -f "$KDX_WORK/$step.exit"
    {
        printf '@set msiexec=msiexec\r\n'
        printf '@if exist %%SystemRoot%%\\sysnative\\msiexec.exe set msiexec=%%SystemRoot%%\\sysnative\\msiexec.exe\r\n'
        printf '@start "" /wait %%msiexec%% %s\r\n' "$*"
        printf '@>"%s" echo %%ERRORLEVEL%%\r\n' "$(kdx_winpath "$KDX_WORK/$step.exit")"
    } >"$batch"
    wine cmd /c "$(kdx_winpath "$batch")" >"$KDX_WORK/$step.out" 2>"$KDX_WORK/$step.err" || true
    [ -f "$KDX_WORK/$step.exit" ] || kdx_fail "$step: cmd did not report msiexec's exit code"
    KDX_EXIT=$(tr -d '\r\n ' <"$KDX_WORK/$step.exit")
}

# kdx_msi_install STEP PACKAGE ARGUMENTS...: msiexec /i PACKAGE /qn ARGUMENTS; kdx_msi_remove STEP PACKAGE: /x.
kdx_msi_install() {
    local step=$1 package=$2
    shift 2
    kdx_msiexec "$step" /i "$(kdx_winpath "$package")" /qn "$@"
}
kdx_msi_remove() {
    kdx_msiexec "$1" /x "$(kdx_winpath "$2")" /qn
}

# Removes what an earlier, failed run may have left: the product, the service, the files.
kdx_msi_remove_leftovers() {
    kdx_msi_remove leftovers "$KDX_MSI"
    kdx_remove_leftovers
    rm -rf "$KDX_INSTALL_UNIX"
}

# The files in the product's folder, sorted, comma-separated.
kdx_msi_files() {
    if [ -d "$KDX_INSTALL_UNIX" ]; then
        find "$KDX_INSTALL_UNIX" -mindepth 1 -printf '%P\n' | sort | paste -sd,
    fi
}

# The Run value as "TYPE DATA"; empty when it is missing.
kdx_msi_run_value() {
    wine reg query "$KDX_RUN_KEY" /v "$KDX_RUN_NAME" "${KDX_REG_VIEW[@]}" 2>/dev/null | tr -d '\r' |
        sed -n "s/^    $KDX_RUN_NAME    \(REG_[A-Z_]*\)    \(.*\)\$/\1 \2/p"
}

# The values of the Parameters key as NAME=DATA, sorted, comma-separated; empty when the key is missing.
kdx_msi_parameters() {
    { wine reg query "$KDX_PARAMETERS" 2>/dev/null || true; } | tr -d '\r' |
        sed -n 's/^    \([A-Za-z]*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p' | sort | paste -sd,
}

# kdx_msi_product_registered CODE: exit status 0 when the product of that code is in the programs list.
kdx_msi_product_registered() {
    wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" "${KDX_REG_VIEW[@]}" \
        >/dev/null 2>&1
}

# kdx_reg_section KEY: the values of one key (not its subkeys) exactly as reg export writes them.
kdx_reg_section() {
    local file="$KDX_WORK/section.reg"
    local section="${1/#HKLM\\/HKEY_LOCAL_MACHINE\\}"
    rm -f "$file"
    wine reg export "$1" "$(kdx_winpath "$file")" /y >/dev/null 2>&1 || kdx_fail "cannot export $1"
    iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r' |
        awk -v key="[$section]" '/^\[/ { inside = (toupper($0) == toupper(key)); next } inside && NF { print }'
}

# Nothing of the product is left: no service, event source, Run value, Parameters, files or programs-list entry.
kdx_msi_expect_nothing_installed() {
    local when=$1
    wine sc query "$KDX_NAME" >/dev/null 2>&1 && kdx_fail "$when: the service control manager knows $KDX_NAME"
    kdx_reg_key_exists "$(kdx_service_key)" && kdx_fail "$when: the service's key is there"
    kdx_reg_key_exists "$KDX_APPLICATION_LOG\\$KDX_NAME" && kdx_fail "$when: the event source is there"
    kdx_expect_eq "$(kdx_msi_run_value)" "" "$when: the Run value"
    kdx_expect_eq "$(kdx_msi_files)" "" "$when: files in $KDX_INSTALL_DIR"
    [ -d "$KDX_INSTALL_UNIX" ] && kdx_fail "$when: $KDX_INSTALL_DIR is there"
    kdx_msi_product_registered "$KDX_PRODUCT_CODE" && kdx_fail "$when: the product is in the programs list"
    return 0
}

# Exit status 0 when the installed tray application runs in this prefix (a Wine process of ours whose command
# line names it; one that has ended, or another prefix's, does not count).
kdx_msi_tray_running() {
    local pid
    for pid in $(pgrep -f 'Orvant.CloneMAC.KDXAPP32\.exe' || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

# kdx_msi_wait_tray running|ended: waits (30 s at most) until the installed tray application is in that state.
kdx_msi_wait_tray() {
    for _ in $(seq 300); do
        if kdx_msi_tray_running; then [ "$1" = running ] && return 0; else [ "$1" = ended ] && return 0; fi
        sleep 0.1
    done
    kdx_fail "the tray application is not $1 after 30 s"
}
