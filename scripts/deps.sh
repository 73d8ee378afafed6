# Sourced by the other scripts: installs the Debian packages the project needs
# when any is missing (a fresh Debian 12 machine has none of Qt).
FWS_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core openbox xdotool x11-utils
  python3 python3-matplotlib
  dpkg-dev file lintian man-db bash-completion
  libcli11-dev nlohmann-json3-dev nettle-dev libvterm-dev
  minicom picocom socat tesseract-ocr tesseract-ocr-rus
  g++-mingw-w64-x86-64-posix googletest wine64 nsis python3-pefile imagemagick
  stress-ng
)

fws_install_deps() {
  local missing=()
  local p
  for p in "${FWS_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

fws_build() {
  # $1: build folder, rest: extra CMake options
  local dir="$1"; shift
  local launcher=()
  # A developer's machine that has ccache rebuilds the several build folders
  # from one cache; a fresh machine simply compiles.
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$FWS_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
