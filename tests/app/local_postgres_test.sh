#!/usr/bin/env bash
# Sets up the local default server in a temporary home folder, as scripts/run does on a first
# start, checks the profile it writes by connecting through it, and removes everything again.
# Usage: local_postgres_test.sh SOURCE_DIR CHECK_PROGRAM
set -euo pipefail
source_dir=$1
check=$2

if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
    echo "SKIPPED: no PostgreSQL server is installed on this machine (package postgresql)"
    exit 77
fi

home=$(mktemp -d)
# As root the server runs as the postgres user, which must reach the data folder.
chmod 755 "$home"
cleanup() {
    HOME=$home "$source_dir/scripts/local-postgres" stop >/dev/null 2>&1 || true
    rm -rf "$home"
}
trap cleanup EXIT

unset XDG_DATA_HOME PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PGSYSCONFDIR
HOME=$home "$source_dir/scripts/local-postgres" start "$home/bin"
grep -q '^descr,host,port,user,pass,database,dbtype' "$home/bin/servers.csv"

# A second start leaves the written profile file alone and finds the server running.
before=$(cksum <"$home/bin/servers.csv")
HOME=$home "$source_dir/scripts/local-postgres" start "$home/bin"
[ "$before" = "$(cksum <"$home/bin/servers.csv")" ]

ROWFERRY_PROFILE_FILE=$home/bin/servers.csv "$check"

# Stopped, then started again by a later run.
HOME=$home "$source_dir/scripts/local-postgres" stop
HOME=$home "$source_dir/scripts/local-postgres" start
ROWFERRY_PROFILE_FILE=$home/bin/servers.csv "$check"
