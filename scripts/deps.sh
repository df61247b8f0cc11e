#!/usr/bin/env bash
# Installs the Debian packages that tarnic builds and tests with, if any is missing.
set -e
pkgs="cmake make g++ libpng-dev zlib1g-dev libgtest-dev libbenchmark-dev libdsfmt-dev libxml2-utils valgrind"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi
