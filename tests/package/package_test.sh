#!/usr/bin/env bash
# Builds the Debian package from the build tree the tests run from, checks its dependencies and
# contents, unpacks it into a scratch root and starts the program found there: as a user who
# cannot write the program's folder (the profiles then go to ~/.config/rowferry), beside a
# profile file an administrator put there, as the folder's owner, and once with a window.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

for tool in cpack dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done

scratch=$(mktemp -d)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
# Another user must reach the unpacked program and a home folder below this one.
chmod 755 "$scratch"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The package, from what is already built here.
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack could not build the package"
fi
deb=$(ls "$scratch"/pkg/rowferry_"$version"_*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins qt6-translations-l10n \
    libpq5 libsybdb5 libsodium23; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "the package does not depend on $needed"
done

# Nothing but the program, its menu entry, its AppStream file, its icons and its documents.
id=example.zolt.Rowferry
expected="./usr/bin/rowferry
./usr/share/applications/$id.desktop
./usr/share/metainfo/$id.metainfo.xml
./usr/share/doc/rowferry/copyright
./usr/share/doc/rowferry/changelog.Debian.gz"
for size in 16 32 48 64 128 256 512; do
    expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
contents=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $NF }' | sort)
if [ "$contents" != "$(sort <<<"$expected")" ]; then
    diff <(sort <<<"$expected") <(echo "$contents") >&2 || true
    fail "the package holds other files than expected (< expected, > found)"
fi

# The documents as Debian expects them: a machine-readable copyright, a changelog that
# dpkg-parsechangelog reads, naming this version.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/rowferry/copyright |
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable format"
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/rowferry/changelog.Debian.gz |
    gzip -dc | dpkg-parsechangelog -l- -S Version) || fail "the changelog cannot be read"
[ "$changelog_version" = "$version" ] ||
    fail "the changelog's last entry is $changelog_version, the package $version"

# Installable here as it is: every dependency is known to apt.
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -s -qq "$deb" >"$scratch/apt.log" 2>&1 || {
        cat "$scratch/apt.log" >&2
        fail "apt-get cannot install the package"
    }
fi

root=$scratch/root
dpkg -x "$deb" "$root"
program=$root/usr/bin/rowferry
home=$scratch/home
mkdir -p "$home"

# as_user CMD...: runs a command as a user who may not write the program's folder: nobody when
# the test runs as root, otherwise this user once the folder's write bits are off.
if [ "$(id -u)" = 0 ]; then
    chown nobody "$home"
    as_user() {
        setpriv --reuid=nobody --regid=nogroup --clear-groups \
            env -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR HOME="$home" "$@"
    }
    as_owner() { env -u XDG_CONFIG_HOME HOME="$home" "$@"; }
else
    as_user() {
        chmod a-w "$root/usr/bin"
        env -u XDG_CONFIG_HOME HOME="$home" "$@"
        local rc=$?
        chmod u+w "$root/usr/bin"
        return $rc
    }
    as_owner() { env -u XDG_CONFIG_HOME HOME="$home" "$@"; }
fi

# expect_version WHO PROFILE_FILE: rowferry --version, run by WHO, names that profile file.
expect_version() {
    local out
    out=$("$1" "$program" --version) || fail "rowferry --version ended with an error"
    local want="ZOLT Rowferry $version"$'\n'"Profili: $2"
    [ "$out" = "$want" ] || fail "rowferry --version printed '$out', expected '$want'"
}

# A user who cannot write the program's folder: the profiles go to the configuration folder.
# Asking creates nothing there.
expect_version as_user "$home/.config/rowferry/servers.csv"
[ ! -e "$home/.config/rowferry" ] || fail "rowferry --version created $home/.config/rowferry"

# A profile file beside the program is used even where the user may not write.
printf 'descr,host,port,user,pass,database,dbtype\r\n' >"$root/usr/bin/servers.csv"
expect_version as_user "$root/usr/bin/servers.csv"
rm "$root/usr/bin/servers.csv"

# Whoever may write the folder keeps the profiles there (a portable copy).
expect_version as_owner "$root/usr/bin/servers.csv"

# The window comes up on the installed libraries and platform plugins and keeps running until
# it is stopped: timeout's 124.
set +e
as_user timeout 5 "$program" >"$scratch/gui.log" 2>&1
rc=$?
set -e
if [ $rc != 124 ]; then
    cat "$scratch/gui.log" >&2
    fail "the installed program ended on its own with exit code $rc"
fi
# The window made the configuration folder for the user alone, with a profile file that lists
# no profile yet.
[ "$(stat -c %a "$home/.config/rowferry")" = 700 ] ||
    fail "$home/.config/rowferry is not readable by its owner only"
[ "$(cat "$home/.config/rowferry/servers.csv")" = $'descr,host,port,user,pass,database,dbtype\r' ] ||
    fail "the new profile file does not hold just the line of column names"
echo "the installed program starts; profiles in the user's configuration folder"
