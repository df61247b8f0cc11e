#!/usr/bin/env bash
# Installs the Debian packages that tarnic builds and tests with, if any is missing.
set -e
pkgs="cmake make g++ libpng-dev zlib1g-dev libgtest-dev libbenchmark-dev libdsfmt-dev libxml2-utils valgrind"
# VTK for the region export (tarnic::vtk); without its recommends it stays a headers-and-libraries
# install.
lean="libvtk9-dev"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=""
for p in $pkgs; do
  installed "$p" || missing="$missing $p"
done
missing_lean=""
for p in $lean; do
  installed "$p" || missing_lean="$missing_lean $p"
done
if [ -n "$missing$missing_lean" ]; then
  apt-get update
fi
if [ -n "$missing" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi
if [ -n "$missing_lean" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing_lean
fi
