#!/bin/bash
# Installs what is missing (Debian 12, as root), builds, and then either
# starts the service (run) or runs every test (test).
#   bash scripts/setup.sh run
#   bash scripts/setup.sh test
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libboost1.81-dev libcurl4-openssl-dev
    nlohmann-json3-dev libssl-dev libqrencode-dev libpng-dev ca-certificates)
RUNTIME_PACKAGES=(xdg-utils python3 python3-tk libnotify-bin xclip)
TEST_PACKAGES=(libgtest-dev libgmock-dev curl iproute2 util-linux openssl zbar-tools python3)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

build() {
    local tests=$1
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_TESTS="$tests" >/dev/null
    cmake --build build -j "$(nproc)"
}

case "$mode" in
    run)
        install_missing "${BUILD_PACKAGES[@]}" "${RUNTIME_PACKAGES[@]}"
        build OFF
        exec ./build/ferrolink
        ;;
    test)
        install_missing "${BUILD_PACKAGES[@]}" "${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
        build ON
        cd build
        ctest --output-on-failure --timeout 1200
        ;;
    *)
        echo "usage: $0 run|test" >&2
        exit 2
        ;;
esac
