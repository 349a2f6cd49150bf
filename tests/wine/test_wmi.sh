#!/usr/bin/env bash
# WMI through the Windows platform, as the engine uses it: Wine's WMI answers Win32_NetworkAdapter with the
# host's network interfaces, which the test program's reads must match (name, MAC address, connection state).
# The program also checks failing queries and namespaces, the Thunderbolt check, and notification
# subscriptions with their cancel, references given back.
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_use_probe kdx_engine_probe

kdx_run wmi wmi
kdx_output wmi
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the WMI checks"
grep -qx '0 failed' <<<"$(kdx_output wmi)" || kdx_fail "the WMI checks did not run to their end"

# Every adapter WMI lists is a host interface with that MAC address; connected (2) exactly when it is up.
ADAPTERS=$(kdx_output wmi | grep $'^adapter\t' || true)
[ -n "$ADAPTERS" ] || kdx_fail "WMI listed no network adapter"
while IFS=$'\t' read -r _ name mac _ status _; do
    [ -d "/sys/class/net/$name" ] || kdx_fail "WMI lists $name, which the host does not have"
    if [ "$mac" != "(null)" ]; then
        kdx_expect_eq "$mac" "$(cat "/sys/class/net/$name/address")" "MAC address of $name"
    fi
    if [ "$(cat "/sys/class/net/$name/operstate")" = up ]; then
        kdx_expect_eq "$status" 2 "connection status of $name, which is up"
    elif [ "$status" = 2 ]; then
        kdx_fail "$name is not up, but WMI reports it connected"
    fi
done <<<"$ADAPTERS"
# Every Ethernet interface of the host is listed.
for device in /sys/class/net/*; do
    if [ "$(cat "$device/type")" = 1 ]; then
        cut -f2 <<<"$ADAPTERS" | grep -x "$(basename "$device")" >/dev/null ||
            kdx_fail "WMI does not list the host's $(basename "$device")"
    fi
done
echo "PASS: WMI through the platform of $KDX_NAME"
