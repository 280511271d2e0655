# Shared set-up for scripts/run and scripts/test: install what is missing, configure, build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
# Compiles take more memory than tests (under the sanitizers, sources that
# include JUCE's headers take 0.5-1.2 GB each, JUCE's largest module sources,
# pooled by the build, over 3 GB): one compile job per core, but no more than
# one per GB of available memory.
_available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)"
_memory_jobs=$(( ${_available_kb:-0} / 1000000 ))
[ "$_memory_jobs" -ge 2 ] || _memory_jobs=2
BUILD_JOBS="${BUILD_JOBS:-$(( JOBS < _memory_jobs ? JOBS : _memory_jobs ))}"

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# A line "a|b" names alternatives (packages that conflict, such as the two
# JACK servers): any one installed will do, else the first is installed.
install_missing() {
  local missing=()
  while read -r line; do
    case "$line" in ''|'#'*) continue ;; esac
    local found="" pkg
    local -a choices
    IFS='|' read -r -a choices <<< "$line"
    for pkg in "${choices[@]}"; do
      if installed "$pkg"; then found=1; break; fi
    done
    [ -n "$found" ] || missing+=("${choices[0]}")
  done < "$ROOT/scripts/packages.txt"
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# configure_build DIR BUILD_TYPE [extra cmake args...]
configure_build() {
  local dir="$1" type="$2"; shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  fi
}

build_release() {
  configure_build build/release Release
  cmake --build build/release -j "$BUILD_JOBS"
}

build_asan() {
  configure_build build/asan RelWithDebInfo -DSTRELO_SANITIZE=ON -DSTRELO_BUILD_BENCH=OFF
  cmake --build build/asan -j "$BUILD_JOBS"
}

# ThreadSanitizer: only the executables of the tests labelled tsan (the
# processor's among them, so the plug-in's libraries are built too).
build_tsan() {
  configure_build build/tsan RelWithDebInfo -DSTRELO_TSAN=ON -DSTRELO_BUILD_BENCH=OFF
  cmake --build build/tsan -j "$BUILD_JOBS" --target tsan_tests
}

build_fuzz() {
  [ -f "$ROOT/fuzz/CMakeLists.txt" ] || return 0
  configure_build build/fuzz RelWithDebInfo -DSTRELO_FUZZ=ON -DSTRELO_BUILD_TESTS=OFF \
    -DSTRELO_BUILD_BENCH=OFF -DSTRELO_BUILD_PLUGIN=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build/fuzz -j "$BUILD_JOBS" --target fuzz_all
}
