#!/usr/bin/env bash
# Dock discovery on the real platform: Wine's SetupAPI lists no network device interfaces, so the search for
# the dock adapter finds nothing and says so without failing; Wine has no Thunderbolt namespace, so the
# Thunderbolt check answers false. (The device paths themselves are proven on the simulated notebook.)
source "$(dirname "$0")/lib.sh"
kdx_init "$@"
kdx_use_probe kdx_engine_probe

kdx_run discovery discovery
kdx_output discovery
kdx_expect_eq "$KDX_EXIT" 0 "exit code of the discovery checks"
grep -qx '0 failed' <<<"$(kdx_output discovery)" || kdx_fail "the discovery checks did not run to their end"
echo "PASS: dock discovery through the platform of $KDX_NAME"
