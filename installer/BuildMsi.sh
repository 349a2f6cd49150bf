#!/usr/bin/env bash
# Builds one Windows Installer package: wixl makes it from CloneMac.wxs with the files it carries, which it takes
# by name from a staging folder beside the package; msibuild then adds the rows of Tables.sql. Does nothing when
# the package is newer than everything it is made of.
# Usage: BuildMsi.sh OUTPUT ARCH SERVICE_NAME VERSION PRODUCT_CODE UPGRADE_CODE FILE...
# KDX_MSI_MISSING_HINT, when set, is said after the name of a file that is missing.
set -euo pipefail
[ $# -ge 7 ] || { echo "usage: $0 OUTPUT ARCH SERVICE_NAME VERSION PRODUCT_CODE UPGRADE_CODE FILE..." >&2; exit 2; }
output=$1 arch=$2 service=$3 version=$4 product_code=$5 upgrade_code=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
inputs=("$here/CloneMac.wxs" "$here/Tables.sql" "$0")

for file in "$@"; do
    if [ ! -f "$file" ]; then
        echo "error: $(basename "$output") carries $file, which does not exist${KDX_MSI_MISSING_HINT:+. $KDX_MSI_MISSING_HINT}" >&2
        exit 1
    fi
done

up_to_date=1
[ -f "$output" ] || up_to_date=0
for input in "${inputs[@]}" "$@"; do
    [ "$up_to_date" = 1 ] && [ "$input" -nt "$output" ] && up_to_date=0
done
[ "$up_to_date" = 0 ] || exit 0

staging="$output.files"
rm -rf "$staging"
mkdir -p "$staging"
cp "$@" "$staging/"
rm -f "$output.tmp"
# The product code and version reach the package through the definitions; the package's own code is new each build.
(cd "$staging" && wixl -a "$arch" -D Arch="$arch" -D ServiceName="$service" -D Version="$version" \
    -D ProductCode="$product_code" -D UpgradeCode="$upgrade_code" -o "$output.tmp" "$here/CloneMac.wxs")
while IFS= read -r statement; do
    case "$statement" in '' | --*) continue ;; esac
    msibuild "$output.tmp" -q "${statement//@SERVICE_NAME@/$service}" >/dev/null ||
        { echo "error: msibuild could not apply: $statement" >&2; exit 1; }
done <"$here/Tables.sql"
mv "$output.tmp" "$output"
echo "Built $output ($arch, $version)"
