# Shared set-up of run.sh and test.sh: Debian packages, configure.
# What building and running the program needs (./run.sh), and what only the
# tests, the sanitizer builds and the fuzz targets add (./test.sh): the test
# framework, the assembler of the test programs, GTK, which the window tests
# call themselves, the X server, its tools and a window manager, clang with
# its sanitizer runtime and llvm's symbolizer.
ZELMO_PACKAGES="build-essential cmake pkg-config liballegro4-dev libwxgtk3.2-dev libminizip-dev zlib1g-dev libx11-dev"
ZELMO_TEST_PACKAGES="libgtest-dev cc65 libgtk-3-dev xvfb xauth xdotool openbox clang
  libclang-rt-14-dev llvm"

# Installs those of the packages named that are missing.
zelmo_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
}

zelmo_install_packages() { zelmo_install $ZELMO_PACKAGES; }
zelmo_install_test_packages() { zelmo_install $ZELMO_PACKAGES $ZELMO_TEST_PACKAGES; }

zelmo_jobs() { nproc 2>/dev/null || echo 2; }

zelmo_configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
}

# The palette of a run folder: copied where there is none, and put in place
# of one that an earlier build copied there, which a player who never chose a
# palette still has; a palette that is anything else (the player's own, a
# link) is kept. The sums are those of the earlier generated palettes.
ZELMO_EARLIER_PALETTES="85dce8e47004b0881754ac6de37ac1a1a929d54fd9284dfe021527aaa7da1855"

zelmo_place_palette() {
  local palette=$1 target=$2/Corvane.pal sum
  [ -f "$palette" ] || return 0
  if [ -e "$target" ] || [ -L "$target" ]; then
    { [ -f "$target" ] && [ ! -L "$target" ]; } || return 0
    sum=$(sha256sum < "$target")
    case " $ZELMO_EARLIER_PALETTES " in
      *" ${sum%% *} "*) ;;
      *) return 0 ;;
    esac
  fi
  cp "$palette" "$target"
}
