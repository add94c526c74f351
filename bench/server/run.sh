#!/bin/sh
# Side-by-side benchmark of server.out and a libmodbus reference server, both inside one private
# device view (own IPC, PID and network namespaces, so port 502 and the image keys are free).
#   bench/server/run.sh [BUILD_DIR] [load generator options, e.g. --seconds 3 --requests 1000000]
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
exec bwrap --ro-bind / / --tmpfs /home --dir /home/omu --tmpfs /var --dir /var/www \
    --dev /dev --proc /proc --tmpfs /tmp --ro-bind "$build" "$build" --unshare-ipc --unshare-pid --unshare-net \
    --die-with-parent -- /bin/sh -c '
set -eu
b=$1; shift
"$b/bench/server/bench_server_load" setup
"$b/server/server.out" >/tmp/server.log 2>&1 &
omu=$!
"$b/bench/server/bench_server_reference" 1502 &
ref=$!
rc=0
"$b/bench/server/bench_server_load" run "omu=$omu:502" "libmodbus=$ref:1502" "$@" || rc=$?
kill "$omu" "$ref"
exit $rc' sh "$build" "$@"
