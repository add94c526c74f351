#!/bin/sh
# Start time of the web programs through the device's lighttpd (the package's site, digest
# login) and started directly, for one or more builds in alternating rounds, each build's
# stripped device tree in a private device view (own network, PID and IPC namespaces; the
# sample scenario's files in /home/omu). Then the dynamic loader's work in a start: its statistics
# (LD_DEBUG), and its instructions counted by callgrind where valgrind is installed.
#   bench/web/run.sh [--runs N] [--rounds R] BUILD_DIR... [-- CGI[?QUERY]...]
# Root, for the private views. Short rounds, many of them, so that the load of the machine falls
# on every build alike. Default: 20 requests a round, 20 rounds, config.cgi and
# satpanel.cgi.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
runs=20
rounds=20
builds=
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --) shift; break ;;
        *) builds="$builds $(cd "$1" && pwd)"; shift ;;
    esac
done
[ -n "$builds" ] || { echo "usage: run.sh [--runs N] [--rounds R] BUILD_DIR... [-- CGI...]" >&2; exit 2; }
[ $# -gt 0 ] || set -- config.cgi satpanel.cgi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
user=omu
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_indexfile", "mod_access")
include "$src/packaging/lighttpd/50-omu-web.conf"
server.modules += ("mod_staticfile")
server.bind = "127.0.0.1"
server.port = 8080
server.upload-dirs = ("/var/tmp")
server.errorlog = "/tmp/lighttpd.log"
CONF

n=0
for b in $builds; do
    n=$((n + 1))
    tree=$work/tree$n
    cmake --install "$b" --prefix "$tree" --strip >"$work/install$n.log"
    mkdir -p "$tree/home/omu"
    cp -r "$src/sim/scenarios/sample/." "$tree/home/omu/"
    OMU_WEB_USERS=$tree/home/omu/web-users.htdigest \
        "$src/packaging/lighttpd/omu-web-password" "$user" <<PASS
$password
PASS
    echo "tree$n: $b"
done

# in_view TREE COMMAND...: runs COMMAND in the device view of TREE.
in_view() {
    tree=$1; shift
    bwrap --ro-bind / / --tmpfs /home --bind "$tree/home/omu" /home/omu --tmpfs /var \
        --bind "$tree/var/www" /var/www --dir /var/tmp --dev /dev --proc /proc --tmpfs /tmp \
        --ro-bind "$work" "$work" --ro-bind "$src" "$src" \
        --unshare-ipc --unshare-pid --unshare-net --die-with-parent -- "$@"
}

round=1
while [ $round -le "$rounds" ]; do
    n=0
    for b in $builds; do
        n=$((n + 1))
        echo "round $round, tree$n"
        in_view "$work/tree$n" /bin/bash -c '
            set -eu
            ip link set lo up
            lighttpd -D -f "$1" &
            web=$!
            tries=0
            until (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; do
                tries=$((tries + 1))
                [ $tries -lt 500 ] || { echo "lighttpd did not start" >&2; exit 1; }
                sleep 0.01
            done
            shift
            rc=0
            python3 "$@" || rc=$?
            kill $web
            exit $rc' sh "$work/lighttpd.conf" "$src/bench/web/cgi_start.py" measure 8080 \
            "$user" "$password" "$runs" "$@" >>"$work/samples$n"
    done
    round=$((round + 1))
done

echo
labels=
n=0
for b in $builds; do
    n=$((n + 1))
    labels="$labels tree$n=$work/samples$n"
done
# shellcheck disable=SC2086
python3 "$src/bench/web/cgi_start.py" summary $labels

echo
echo "Dynamic loader, direct starts:"
n=0
for b in $builds; do
    n=$((n + 1))
    echo "tree$n:"
    for page in "$@"; do
        in_view "$work/tree$n" python3 "$src/bench/web/cgi_start.py" loader 50 "$page"
    done
done
