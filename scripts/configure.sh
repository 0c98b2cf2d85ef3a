# Sourced by run.sh and test.sh: `configure DIR OPTION...` configures the build folder DIR
# from the top of the checkout, with Ninja where it is installed (the set-up installs it)
# unless DIR was already configured with another generator.
configure() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
}
