#!/usr/bin/env bash
# Builds the Debian packages of the system into build-deb/: installs the build
# dependencies, copies the checkout (the files git tracks or would track, as
# they are on disk) to build-deb/src/gatesrv, runs dpkg-buildpackage -us -uc -b
# there (niced, at most two jobs), moves the packages to build-deb/ and runs
# lintian on them, failing on any error or warning.
# ULM_DEB_VERSION=<version> builds the same tree as another version (a
# changelog entry is added to the copy), for upgrade tests; ULM_DEB_LINTIAN=0
# leaves lintian out.
# Needs root (or sudo) for the package installs only.
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir="build-deb"
src_dir="$out_dir/src/gatesrv"

build_deps=(build-essential dpkg-dev debhelper fakeroot lintian git
            cmake pkgconf libsystemd-dev scdoc unixodbc-dev)
missing=()
for package in "${build_deps[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A fresh copy of the tree: nothing of an earlier build or of build/ leaks in.
rm -rf "$out_dir/src"
rm -f "$out_dir"/*.deb "$out_dir"/*.changes "$out_dir"/*.buildinfo
mkdir -p "$src_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar --null -T - -cf - | tar -xf - -C "$src_dir"
else
  tar --exclude='./build*' --exclude='./demo' -cf - . | tar -xf - -C "$src_dir"
fi

if [ -n "${ULM_DEB_VERSION:-}" ]; then
  maintainer="$(cd "$src_dir" && dpkg-parsechangelog -S Maintainer)"
  {
    printf 'gatesrv (%s) unstable; urgency=medium\n\n' "$ULM_DEB_VERSION"
    printf '  * Rebuild of the same tree as version %s.\n\n' "$ULM_DEB_VERSION"
    printf ' -- %s  %s\n\n' "$maintainer" "$(date -R)"
    cat "$src_dir/debian/changelog"
  } > "$src_dir/debian/changelog.new"
  mv "$src_dir/debian/changelog.new" "$src_dir/debian/changelog"
fi

# The whole tree compiles here: share the machine (nice, two jobs).
(cd "$src_dir" && nice -n 10 dpkg-buildpackage -us -uc -b -j2)
mv "$out_dir"/src/*.deb "$out_dir"/src/*.changes "$out_dir"/src/*.buildinfo "$out_dir"/

if [ "${ULM_DEB_LINTIAN:-1}" != "0" ]; then
  changes=("$out_dir"/*.changes)
  lintian --info --display-info --fail-on error,warning "${changes[@]}"
fi
echo "packages in $out_dir/:"
ls -1 "$out_dir"/*.deb
