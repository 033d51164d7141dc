# Shared by scripts/run, scripts/test and scripts/bench: package installation as root or
# through sudo, and the project's folders.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "This step needs root rights and sudo is not installed: $*" >&2
        return 1
    fi
}

# ensure_packages PKG...: installs the Debian packages that are not installed yet.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
    libgl-dev libpq-dev libpq5 freetds-dev libsybdb5 libsodium-dev zlib1g-dev ccache)
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-dev postgresql
    postgresql-common xvfb xauth desktop-file-utils appstream dpkg-dev file qt6-translations-l10n)
RUN_PACKAGES=(postgresql postgresql-common qt6-qpa-plugins qt6-translations-l10n)
# Building the Debian package: CPack runs dpkg-shlibdeps and file(1) on the program.
PACKAGE_PACKAGES=(dpkg-dev file)

# initdb's options for the throw-away test and benchmark clusters: UTF-8 databases whatever the
# locale of the login that starts them.
PG_TEST_INITDB="--encoding=UTF8 --locale=C.UTF-8"

# free_port: prints a TCP port on the loopback interface that nothing listens on.
free_port() {
    python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

jobs_count() { nproc 2>/dev/null || echo 2; }

# Compiler cache: paths below the checkout count relative to it, so that other checkouts of the
# project share the cached objects.
export CCACHE_BASEDIR="$ROOT"
