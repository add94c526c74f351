#!/bin/sh
# Side-by-side benchmark of server.out and a libmodbus reference server, both inside one private
# device view (own IPC, PID and network namespaces, so port 502 and the image keys are free).
# Then server.out alone in the states a device is often in (no serial image: no drivers; no
# images at all: no plug-in yet), and its start-up with 10,000 events in the list.
#   bench/server/run.sh [BUILD_DIR] [--one-core] [--spinning-clients] [--baseline SERVER]
#                       [load generator options, e.g. --seconds 3]
# --one-core pins the servers to core 0 and the load generator to the other cores: what the
# board's single core can answer. On loopback a server's send wakes the client that sleeps for
# the answer, and that wake-up is charged to the server's core (about half of its CPU per request
# at 10 clients); on the board the clients are other machines. --spinning-clients makes the
# clients wait by polling their sockets without sleeping, for both servers alike, so that the
# server's core carries only the server's own work. --baseline adds another server.out (an earlier build), in a
# network namespace of its own for its port 502, to the same alternating rounds.
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
cores=all
spinning=
baseline=
while [ $# -gt 0 ]; do
    case $1 in
        --one-core) cores=one; shift ;;
        --spinning-clients) spinning=--spinning; shift ;;
        --baseline) baseline=$(realpath "$2"); shift 2 ;;
        *) break ;;
    esac
done
exec bwrap --ro-bind / / --tmpfs /home --dir /home/omu --tmpfs /var --dir /var/www \
    --dev /dev --proc /proc --tmpfs /tmp --ro-bind "$build" "$build" \
    ${baseline:+--ro-bind "$baseline" "$baseline"} --unshare-ipc --unshare-pid --unshare-net \
    --die-with-parent -- /bin/sh -c '
set -eu
b=$1; cores=$2; baseline=$3; spinning=$4; shift 4
load=$b/bench/server/bench_server_load
server=$b/server/server.out
on_server=
on_load=
if [ "$cores" = one ]; then
    last=$(($(nproc) - 1))
    [ "$last" -ge 1 ] || { echo "--one-core needs at least two cores" >&2; exit 2; }
    on_server="taskset -c 0"
    on_load="taskset -c 1-$last"
    echo "servers on core 0, load generator on cores 1-$last"
fi
ip link set lo up 2>/dev/null || true
"$load" setup
$on_server "$server" >/tmp/server.log 2>&1 &
omu=$!
$on_server "$b/bench/server/bench_server_reference" 1502 &
ref=$!
targets="omu=$omu:502 libmodbus=$ref:1502"
if [ -n "$baseline" ]; then
    $on_server unshare --net sh -c "ip link set lo up && exec \"\$0\"" "$baseline" \
        >/tmp/baseline.log 2>&1 &
    base=$!
    targets="$targets baseline=$base:502"
fi
rc=0
$on_load "$load" run $targets $spinning "$@" || rc=$?
kill "$ref" "$omu" ${base:+"$base"}
wait "$omu" 2>/dev/null || true
[ -z "$baseline" ] || wait "$base" 2>/dev/null || true

echo
echo "| server.out state | idle CPU, 100 connections | wake-ups/s |"
echo "|---|---|---|"
ipcrm -M 5679
"$server" >/tmp/server-noserial.log 2>&1 &
omu=$!
"$load" idle "no serial image=$omu:502" | tail -n 1
kill "$omu"; wait "$omu" 2>/dev/null || true
ipcrm -M 5678
"$server" >/tmp/server-noimages.log 2>&1 &
omu=$!
"$load" idle "no serial image, no server image=$omu:502" | tail -n 1
kill "$omu"; wait "$omu" 2>/dev/null || true
echo "lines printed in 10 s without images: $(grep -c "Memory error uknw" /tmp/server-noimages.log)"

echo
echo "10,000 events of server.out in the list:"
mkdir -p /var/www/plug-in/others
cat >/var/www/plug-in/others/many_events <<EOS
#!/bin/sh
[ "\$1" = "-e" ] || exit 0
awk "BEGIN { for (i = 0; i < 10000; i++) printf \"%d,server.out,REG%d,%d,1,server.out_REG%d\\\\n\", i, i, i, i }" >> /home/omu/events
printf 10000 > /home/omu/events_next_id
EOS
chmod +x /var/www/plug-in/others/many_events
"$b/events/evcollect" >/dev/null
"$load" startup "$server" 502
exit $rc' sh "$build" "$cores" "$baseline" "$spinning" "$@"
