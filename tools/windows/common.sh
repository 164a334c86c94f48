# Shared by the Windows scripts (sourced, not run): where the cache lies and how sources are fetched.
#
# The cache holds what takes long to make and does not change with the program: Qt and libmdb built for
# Windows, and their sources. It lies outside the repository, one folder per version and option set, so a
# later run on the same machine reuses it. TESSARO_WINDOWS_CACHE moves it.

windows_cache=${TESSARO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaro-windows}
jobs=$(nproc)

die() {
    echo "tools/windows: $*" >&2
    exit 1
}

step() {
    echo "== $* ($(date +%T))" >&2
}

# A private apt set-up that knows source packages only, so the machine's own apt stays as it was. Its
# entries take the URIs and keys of the machine's own Debian sources; the host is never written here.
# $1: the suites to list, e.g. "bookworm" or "trixie".
apt_sources_dir() {
    local suites=$1 dir=$windows_cache/apt/${1// /-}
    local system=/etc/apt/sources.list.d/debian.sources
    [ -r "$system" ] || die "cannot read $system to learn where Debian's archive is"
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources.list.d"
    awk -v suites="$suites" '
        /^Types:/ { types = $0 }
        /^URIs:/ { uris = $2 }
        /^Signed-By:/ { key = $2 }
        /^$/ { flush() }
        END { flush() }
        function flush() {
            if (types ~ /deb/ && uris != "" && !seen[uris]++ && uris !~ /security/)
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n\n", uris, suites, key
            uris = ""; key = ""; types = ""
        }' "$system" >"$dir/sources.list.d/src.sources"
    grep -q '^URIs:' "$dir/sources.list.d/src.sources" || die "no Debian archive found in $system"
    echo "$dir"
}

# apt-get with the private set-up of apt_sources_dir.
private_apt() {
    local dir=$1
    shift
    apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/sources.list.d" \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache::Archives="$dir/archives" \
        -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" -o APT::Sandbox::User=root "$@"
}

# The project's version (CMakeLists.txt) as the build folder $1 was configured with it.
project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null
}

# The file name of the bridge of a driver kind ($1: Windows32, Windows64 or Native), from the one list of
# kinds the build reads (antenna/driverkinds.cmake: one record a line, fields separated by "|").
bridge_file() {
    sed -n "s/^ *\"$1|\([^|]*\)|.*/\1/p" "$(dirname "${BASH_SOURCE[0]}")/../../antenna/driverkinds.cmake"
}
