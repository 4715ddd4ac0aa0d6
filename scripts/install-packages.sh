#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not
# installed yet, without starting or enabling any service of this machine:
# while apt runs, /usr/sbin/policy-rc.d answers 101 ("action forbidden"), so
# no maintainer script starts a service, and every unit link that the
# installation added under /etc/systemd/system (a service, socket or timer
# enabled at boot) is removed again afterwards. A policy-rc.d already in
# place is put back as it was. Does nothing (and needs no root) when every
# package is installed; otherwise runs itself again through sudo when not
# root.
#
#   scripts/install-packages.sh PACKAGE...
set -euo pipefail

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then exec sudo bash "$0" "${missing[@]}"; fi

policy=/usr/sbin/policy-rc.d
saved=""
links_before="$(mktemp)"
cleanup() {
  rm -f "$policy"
  if [ -n "$saved" ]; then mv "$saved" "$policy"; fi
  rm -f "$links_before"
}
trap cleanup EXIT
if [ -e "$policy" ] || [ -L "$policy" ]; then
  saved="$(mktemp /usr/sbin/.policy-rc.d.saved.XXXXXX)"
  mv "$policy" "$saved"
fi
printf '#!/bin/sh\n# No service starts while the project installs packages.\nexit 101\n' > "$policy"
chmod 755 "$policy"

unit_links() { find /etc/systemd/system -type l 2>/dev/null | sort; }
unit_links > "$links_before"

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

# Links the installation added: the units it enabled. Removing them is what
# "systemctl disable" does; the package keeps them disabled on upgrades.
while IFS= read -r link; do
  echo "not enabling $(basename "$link") (link $link removed)"
  rm -f "$link"
done < <(unit_links | comm -13 "$links_before" -)
