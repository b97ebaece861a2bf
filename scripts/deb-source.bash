# Sourced by scripts/libcurl and scripts/libzip: a library built for this program from Debian's
# own source of the installed version, configured with CMake by an options file of ours, built
# once into a cache folder outside the build tree (shared by every build and CI run on the
# machine) and linked statically by CMake.
#
# The sourcing script sets, then calls deb_source_main "$@":
#   name      the library and the cache folder's prefix (libcurl)
#   dev       the installed Debian package whose version is built (libcurl4-openssl-dev)
#   options   the CMake initial cache (cmake/libcurl-options.cmake)
#   archive   the installed file that marks a finished build (lib/libcurl.a)
#   deps      the Debian -dev packages whose headers it is compiled against and whose static
#             archives the program links with it (libssl-dev zlib1g-dev)
#   defines   optional: macros the configure step must have set in the build's config_header
#             (a path in the build folder), so that a dependency missing on the machine fails
#             the build instead of quietly dropping a feature
#
# The cache folder is <name>-<version>-<key>, the key a hash of the options file and of the
# installed versions of the deps: a Debian update of the library or of any dependency (a security
# update of libssl-dev, say), or a change of the options, makes a new folder, which the next
# scripts/setup builds and the next configure links.
#   scripts/<name> prefix   prints the cache folder of the installed versions and options
#   scripts/<name> build    builds it when missing (needs a deb-src entry; see scripts/setup)
#   scripts/<name> depends  prints dpkg's files of those packages, which an install rewrites (so
#                           that CMake configures again after a Debian update)
# The build never fails setup: without the source, CMake links the shared library and says so.

deb_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

deb_source_key() {
  {
    cat "$options"
    local d
    for d in "${deps[@]}"; do echo "$d=$(deb_version "$d")"; done
  } | sha256sum | cut -c1-12
}

deb_source_main() {
  local version srcpkg srcversion cache key prefix
  version=$(deb_version "$dev")
  cache=${TESSEL_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tessel}
  key=$(deb_source_key)
  prefix=$cache/$name-${version//[:~+]/_}-$key

  case "${1:-}" in
    prefix)
      [ -n "$version" ] && echo "$prefix"
      return 0 ;;
    depends)
      local p
      for p in "$dev" "${deps[@]}"; do dpkg-query --control-path "$p" md5sums 2>/dev/null || true; done
      return 0 ;;
    build) ;;
    *) echo "usage: scripts/$name prefix|build|depends" >&2; return 2 ;;
  esac

  [ -n "$version" ] || { echo "$name: $dev is not installed" >&2; return 1; }
  [ -f "$prefix/$archive" ] && return 0

  mkdir -p "$cache"
  exec 9>"$cache/.$name.lock"
  flock 9
  [ -f "$prefix/$archive" ] && return 0

  # A binary-only rebuild (1.7.3-1+b1) has the source of its source version (1.7.3-1).
  srcpkg=$(dpkg-query -W -f='${source:Package}' "$dev")
  srcversion=$(dpkg-query -W -f='${source:Version}' "$dev")
  work=$(mktemp -d "$cache/.$name-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  local start fetched configured end src jobs m
  start=$(date +%s)
  echo "$name: fetching Debian's source of $srcpkg $srcversion"
  # apt-get checks the source files against the signed index; a failure leaves the shared library.
  if ! (cd "$work" && apt-get source -qq "$srcpkg=$srcversion" >"$work/fetch.log" 2>&1); then
    echo "$name: the source of $srcpkg $srcversion cannot be had (see below); CMake will link the shared $name" >&2
    tail -n 5 "$work/fetch.log" >&2
    return 1
  fi
  fetched=$(date +%s)
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$srcpkg-*" | head -n 1)
  [ -n "$src" ] || { echo "$name: the source package did not unpack" >&2; return 1; }

  jobs=${TESSEL_JOBS:-$(nproc)}
  echo "$name: building with $jobs jobs"
  cmake -S "$src" -B "$work/build" -G Ninja -C "$options" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$work/install" -DCMAKE_INSTALL_LIBDIR=lib >"$work/configure.log" 2>&1 ||
    { tail -n 30 "$work/configure.log" >&2; return 1; }
  for m in "${defines[@]}"; do
    grep -Eq "^#define $m( |$)" "$work/build/$config_header" ||
      { echo "$name: the configure step did not set $m (see below)" >&2; grep -i warn -A2 "$work/configure.log" >&2; return 1; }
  done
  configured=$(date +%s)
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; return 1; }
  cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log" >&2; return 1; }
  cp "$options" "$work/install/options.cmake"
  {
    echo "$dev=$version"
    for m in "${deps[@]}"; do echo "$m=$(deb_version "$m")"; done
  } >"$work/install/versions"
  rm -rf "$prefix"
  mv "$work/install" "$prefix"
  end=$(date +%s)
  echo "$name: built into $prefix in $((end - start)) s" \
    "(fetch $((fetched - start)) s, configure $((configured - fetched)) s, compile $((end - configured)) s)"
}
