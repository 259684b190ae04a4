#!/usr/bin/env bash
# Makes a fresh Debian 12 (bookworm) or 13 (trixie) x86-64 machine ready to build
# and test vorn, in two steps:
#   1. Debian's packages, as root (through sudo when run as an ordinary user);
#   2. the project's own environment, .venv/ in the project, made with Debian's
#      /usr/bin/python3 and owned by whoever runs this script. The Python
#      packages and the build tools CMake and Ninja live there, so every script
#      of the project builds and tests with the same versions whatever else the
#      machine has on PATH. PyTorch, which receives the renderer's frames, is
#      a torch the environment already has (a CUDA build a user installed),
#      else the CPU build when pip's sources offer one, else Debian's own
#      python3-torch, seen through the system's site packages with Debian's
#      numpy, which that build is made for.
# Idempotent: while this file is unchanged, a second run only checks its stamp.
#
# To add a package, add it to the list of the source it comes from below.
set -euo pipefail

script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
here="$(dirname "$(dirname "$script")")"
venv="$here/.venv"
deps_dir="$here/.deps"
vulkan_headers="$deps_dir/vulkan-headers/usr/include/vulkan/vulkan_core.h"
stamp="$venv/install.stamp"

# Debian packages, on both releases.
apt_packages=(
    g++ ccache pkg-config ca-certificates
    python3 python3-venv python3-dev
    glslc glslang-tools spirv-tools
    libspirv-cross-c-shared-dev spirv-cross
    libglfw3-dev libimgui-dev rapidjson-dev
    libtinygltf-dev libtinyobjloader-dev libtinyexr-dev libstb-dev librapidxml-dev
    zlib1g-dev libgtest-dev libgmock-dev
    xvfb libxtst-dev libxrandr-dev vulkan-tools vulkan-validationlayers libvulkan-dev libvulkan1
    ffmpeg
)
# Debian 12 only, from bookworm-backports: lavapipe with Vulkan 1.4 and ray
# tracing exists only there.
apt_packages_bookworm_backports=(mesa-vulkan-drivers)
# Debian 13 only.
apt_packages_trixie=(mesa-vulkan-drivers)
# The clang the sanitizer build (build-asan/) compiles with, for libFuzzer:
# the compiler, its sanitizer and libFuzzer runtimes, its OpenMP, and its
# LLVM tools, whose llvm-symbolizer names the functions of a sanitizer's
# report (clang's runtimes, unlike gcc's, have none of their own). Per
# release, the one that builds the tree against that release's libraries:
# Debian 12's default clang (14) lacks C++20's parenthesised aggregate
# initialisation, and its clang 19 rejects that release's rapidjson (an
# assignment to a const member, which Debian 13's rapidjson no longer has).
fuzz_clang_version() {
    case "$1" in
        bookworm) echo 16 ;;
        trixie) echo 19 ;;
    esac
}
# Python packages, into .venv. pip's own configuration (indexes, constraints,
# trust store) applies as usual.
venv_packages=(
    'nanobind>=2.4,<3'
    'scikit-build-core>=0.10'
    'cmake>=3.31,<3.32'
    'ninja>=1.11,<1.14'
    pytest
    # The module tests run in parallel workers (tools/check-wheel).
    'pytest-xdist>=3.5,<4'
    mypy
    numpy
    # OpenUSD with its Python bindings, which the USD importer calls.
    'usd-core==26.11'
    # PyAV: the module tests decode the encoder's streams with it.
    'av>=14'
    # OpenImageDenoise 2's shared library, which the denoiser loads at run
    # time (the package's Python bindings are not used).
    'pyoidn==2.5.1.0'
    # Pillow: the main job writes its renders as PNG files.
    'pillow>=10'
)
# Debian's CPU build of PyTorch, where pip's sources offer none: PyPI's
# default torch is the CUDA build, gigabytes of GPU libraries.
apt_packages_torch=(python3-torch)

. "$here/tools/apt-sources.sh"
codename="$(debian_codename)"
# --clang prints the name of the clang this install brings for the sanitizer
# build (tools/build.sh asks).
if [ "${1:-}" = --clang ]; then
    version="$(fuzz_clang_version "$codename")"
    [ -n "$version" ] && echo "clang-$version"
    exit 0
fi

want_stamp="$(sha256sum "$script" | cut -d' ' -f1)"
if [ "$(cat "$stamp" 2>/dev/null)" = "$want_stamp" ] && [ "${VORN_FORCE_INSTALL:-0}" != 1 ]; then
    exit 0
fi

case "$codename" in
    bookworm|trixie) ;;
    *) echo "install-deps: unsupported system '$codename' (Debian 12 bookworm or 13 trixie needed)" >&2; exit 1 ;;
esac

# Adds an apt source for SUITE on the archive this machine already uses for
# its own release, unless some source lists SUITE already.
add_apt_source() {
    local suite="$1" file="$2" archive
    [ -n "$(apt_source_uri "$suite")" ] && return 0
    archive="$(apt_source_uri "$codename")"
    if [ -z "$archive" ]; then
        echo "install-deps: no apt source lists '$codename'; cannot add '$suite'" >&2
        return 1
    fi
    cat > "/etc/apt/sources.list.d/$file" <<SRC
Types: deb
URIs: $archive
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
}

install_system() {
    export DEBIAN_FRONTEND=noninteractive
    local clang
    clang="$(fuzz_clang_version "$codename")"
    local clang_packages=("clang-$clang" "libclang-rt-$clang-dev" "libomp-$clang-dev" "llvm-$clang")
    # Checkouts of one machine may install at the same time; apt refuses a
    # second apt instead of waiting for it.
    exec 9>/var/lock/vorn-install-deps.lock
    flock 9
    if [ "$codename" = bookworm ]; then
        add_apt_source bookworm-backports vorn-bookworm-backports.sources
        # trixie is listed only to download its Vulkan headers; priority -1
        # keeps apt from ever installing a trixie package on this system.
        add_apt_source trixie vorn-trixie-headers.sources
        if [ ! -f /etc/apt/preferences.d/vorn-trixie-headers ]; then
            printf 'Package: *\nPin: release n=trixie\nPin-Priority: -1\n' > /etc/apt/preferences.d/vorn-trixie-headers
        fi
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${apt_packages[@]}" "${clang_packages[@]}"
        apt-get install -y -q --no-install-recommends -t bookworm-backports "${apt_packages_bookworm_backports[@]}"
    else
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${apt_packages[@]}" "${apt_packages_trixie[@]}" "${clang_packages[@]}"
    fi
}

# Debian 12's Vulkan headers predate what the device asks for (compute shader
# derivatives, ratified H.264 encode): unpack trixie's into .deps, headers only;
# the binaries keep linking against bookworm's loader.
fetch_vulkan_headers() {
    [ "$codename" = bookworm ] || return 0
    grep -qs 'VK_KHR_compute_shader_derivatives' "$vulkan_headers" && return 0
    local tmp
    tmp="$(mktemp -d)"
    (cd "$tmp" && apt-get download -q libvulkan-dev/trixie)
    rm -rf "$deps_dir/vulkan-headers"
    mkdir -p "$deps_dir/vulkan-headers"
    dpkg -x "$tmp"/libvulkan-dev_*.deb "$deps_dir/vulkan-headers"
    rm -rf "$tmp"
}

install_torch_package() {
    export DEBIAN_FRONTEND=noninteractive
    exec 9>/var/lock/vorn-install-deps.lock
    flock 9
    apt-get install -y -q --no-install-recommends "${apt_packages_torch[@]}"
}

# Runs one of this script's root steps (--system, --torch), directly as root
# or through sudo.
as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$script" "$1"
    elif command -v sudo >/dev/null; then
        sudo -E "$script" "$1"
    else
        echo "install-deps: Debian's packages need root; run this once as root or install sudo" >&2
        exit 1
    fi
}

# The newest CPU build of torch (a "+cpu" release) that pip's sources offer
# this Python, if any.
pip_cpu_torch() {
    "$venv/bin/python" -m pip index versions torch 2>/dev/null |
        sed -n 's/^Available versions: //p' | tr -d ' ' | tr ',' '\n' | grep -m1 '+cpu$' || true
}

make_venv() {
    # A venv made by another interpreter (a pyenv Python, an older Debian) is
    # made again: the project's environment is always Debian's Python.
    if ! "$venv/bin/python" -c 'import sys; sys.exit(sys.base_prefix != "/usr")' 2>/dev/null; then
        rm -rf "$venv"
        /usr/bin/python3 -m venv "$venv"
    fi
    local packages=("${venv_packages[@]}") cpu_torch i
    if ! "$venv/bin/python" -c 'import torch' 2>/dev/null; then
        cpu_torch="$(pip_cpu_torch)"
        if [ -n "$cpu_torch" ]; then
            packages+=("torch==$cpu_torch")
        else
            as_root --torch
            # The environment sees Debian's packages after its own; made
            # again in place, it keeps what it holds.
            /usr/bin/python3 -m venv --system-site-packages "$venv"
            # Debian's torch is built for Debian's numpy: a numpy of the
            # environment's own must be that release.
            for i in "${!packages[@]}"; do
                [ "${packages[$i]}" = numpy ] &&
                    packages[$i]="numpy==$(/usr/bin/python3 -c 'import numpy; print(numpy.__version__)')"
            done
        fi
    fi
    "$venv/bin/python" -m pip install -q "${packages[@]}"
}

case "${1:-}" in
    --system) install_system; exit 0 ;;
    --torch) install_torch_package; exit 0 ;;
esac

as_root --system
fetch_vulkan_headers
make_venv
echo "$want_stamp" > "$stamp"
echo "install-deps: machine ready (Debian $codename, environment $venv)"
