#!/usr/bin/env bash
# Makes a fresh Debian 12 (bookworm) or 13 (trixie) x86-64 machine ready to build
# and test vorn. Idempotent: a second run on a ready machine only checks.
# Run as root (the README's commands call it through sudo when needed).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps_dir="$here/.deps"
stamp="$deps_dir/install.stamp"
stamp_version=4   # bump when the package list below changes

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_version" ] && [ "${VORN_FORCE_INSTALL:-0}" != 1 ]; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null; then exec sudo -E "$0" "$@"; fi
    echo "install-deps: must run as root" >&2
    exit 1
fi

debian_major="$(cut -d. -f1 /etc/debian_version)"
case "$debian_major" in
    12|13) ;;
    *) echo "install-deps: unsupported Debian version '$(cat /etc/debian_version)'" >&2; exit 1 ;;
esac

export DEBIAN_FRONTEND=noninteractive

common_pkgs=(
    cmake ninja-build ccache g++ pkg-config
    glslc glslang-tools spirv-tools
    libspirv-cross-c-shared-dev spirv-cross
    libglfw3-dev libimgui-dev rapidjson-dev
    libtinygltf-dev libtinyobjloader-dev libtinyexr-dev libstb-dev librapidxml-dev
    zlib1g-dev libgtest-dev libgmock-dev python3-dev
    xvfb libxtst-dev libxrandr-dev vulkan-tools vulkan-validationlayers libvulkan-dev libvulkan1
    ffmpeg
)

if [ "$debian_major" = 12 ]; then
    # lavapipe with Vulkan 1.4 and ray tracing only exists in backports.
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        cat > /etc/apt/sources.list.d/vorn-bookworm-backports.sources <<SRC
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    # trixie is listed only to download its Vulkan headers; priority -1 keeps
    # apt from ever installing a trixie package on this system.
    if [ ! -f /etc/apt/sources.list.d/vorn-trixie-headers.sources ]; then
        cat > /etc/apt/sources.list.d/vorn-trixie-headers.sources <<SRC
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        cat > /etc/apt/preferences.d/vorn-trixie-headers <<PIN
Package: *
Pin: release n=trixie
Pin-Priority: -1
PIN
    fi
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${common_pkgs[@]}"
    apt-get install -y -q --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
    # Vulkan 1.4 headers (compute shader derivatives, ratified H.264 encode):
    # headers only, the binaries keep linking against bookworm's loader.
    if [ ! -f "$deps_dir/vulkan-headers/usr/include/vulkan/vulkan_core.h" ] ||
       ! grep -q 'VK_KHR_compute_shader_derivatives' "$deps_dir/vulkan-headers/usr/include/vulkan/vulkan_core.h"; then
        tmp="$(mktemp -d)"
        (cd "$tmp" && apt-get download -q libvulkan-dev/trixie)
        rm -rf "$deps_dir/vulkan-headers"
        mkdir -p "$deps_dir/vulkan-headers"
        dpkg -x "$tmp"/libvulkan-dev_*.deb "$deps_dir/vulkan-headers"
        rm -rf "$tmp"
    fi
else
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${common_pkgs[@]}" mesa-vulkan-drivers
fi

# Python side: the interpreter the build and tests use is whatever python3 is first on PATH.
py="${VORN_PYTHON:-python3}"
pip_flags=()
if "$py" -m pip install --help 2>/dev/null | grep -q -- '--break-system-packages'; then
    # Debian's own python refuses pip without this; a pyenv or venv python ignores it.
    if [ "$("$py" -c 'import sys; print(sys.prefix)')" = /usr ]; then pip_flags+=(--break-system-packages); fi
fi
"$py" -m pip install -q "${pip_flags[@]}" 'nanobind>=2.4,<3' pytest numpy 'scikit-build-core>=0.10'

mkdir -p "$deps_dir"
echo "$stamp_version" > "$stamp"
echo "install-deps: machine ready (Debian $debian_major)"
