#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config ninja-build
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins zlib1g-dev libgl-dev fonts-liberation xvfb x11-utils
  unixodbc-dev odbcinst tdsodbc
  python3 python3-pyftpdlib python3-aiosmtpd nginx-light curl time locales binutils
  qt6-translations-l10n
  zlib1g-dev libssl-dev openssl python3-openssl
  libzstd-dev zstd age
  libssh2-1-dev openssh-server openssh-client libnss-wrapper
  clang libclang-rt-dev clang-format
  librsvg2-bin desktop-file-utils dpkg-dev util-linux lintian
)

# One query for all of them: the run command should start at once.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '/ install ok installed$/ { print $1 }' | tr '\n' ' ' || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The FreeTDS ODBC driver must be registered under the name the program asks for.
if ! odbcinst -q -d 2>/dev/null | grep -q '^\[FreeTDS\]'; then
  lib=$(find /usr/lib -name libtdsodbc.so | head -n 1)
  printf '[FreeTDS]\nDescription=FreeTDS\nDriver=%s\n' "$lib" > /tmp/ridola-freetds.ini
  odbcinst -i -d -f /tmp/ridola-freetds.ini
  rm -f /tmp/ridola-freetds.ini
fi
