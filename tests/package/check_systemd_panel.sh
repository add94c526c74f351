#!/usr/bin/env bash
# The device run by systemd: a real systemd as PID 1 in PID, mount, IPC and network namespaces of
# its own, with the installed device tree at /home/omu and /var/www, the package's units, and
# the device's web server (lighttpd with the pages' backend that hands the query's words to
# satpanel.cgi) as a unit of its own. A pty stands in for the bus port /dev/ttyS0; no satellite
# answers. A panel new_connect over HTTP stops the daemon of omu-sat.service and starts it again
# through that unit, not as a child of the web server: restarting the web server leaves sat.out
# running.
#   check_systemd_panel.sh DEVICE_TREE UNIT_DIR LIGHTTPD_CONF
set -euo pipefail
tree=$1
unit_src=$2
web_conf=$3
skip=77

for tool in unshare nsenter ip lighttpd curl python3; do
  command -v "$tool" >/dev/null || {
    echo "SKIPPED: $tool missing"
    exit $skip
  }
done
if [ "$(id -u)" -ne 0 ] || [ ! -x /lib/systemd/systemd ] || [ ! -e /dev/ttyS0 ]; then
  echo "SKIPPED: a systemd of its own as PID 1 needs root, /lib/systemd/systemd and a" \
    "/dev/ttyS0 to put the pty on"
  exit $skip
fi

work=$(mktemp -d)
holder=
init=
cleanup() {
  [ -n "$init" ] && kill -KILL "$init" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# The scratch device: the installed tree, empty settings files, a settled line case (no GPIO
# driver, autosensing transceiver), the pages' backend.
cp -a "$tree" "$work/tree"
omu=$work/tree/home/omu
head -c 2576 /dev/zero >"$omu/sat.omu"
head -c 2576 /dev/zero >"$omu/sat_user.omu"
head -c 221 /dev/zero >"$omu/sat_f_r.omu"
printf 'VERSION = "1.0";\nGPIO_EXIST = 0;\nAUTOSENSING = 1;\n' >"$omu/sat_gpio.prop"
printf '1\n2\n3\n4\n5\n6\n7\nOMU-TEST\n' >"$omu/core.cfg"
cat >"$work/tree/var/www/cgi/panel_request.cgi" <<'EOF'
#!/bin/sh
set -f
IFS='&'
set -- $QUERY_STRING
printf 'Content-type: text/html\n\n'
exec /var/www/cgi/satpanel.cgi "$@"
EOF
chmod 755 "$work/tree/var/www/cgi/panel_request.cgi"

mkdir "$work/units"
cp "$unit_src"/*.service "$unit_src"/*.target "$work/units/"
cp "$web_conf" "$work/lighttpd.conf"
# The web configuration takes the package's site from the installed tree beside it, behind its
# login (omu, password "secret").
ln -s tree "$work/root"
printf 'omu:ZT-OMU:a89f3364da6600f4abfc77d38c8c0bb6\n' >"$omu/web-users.htdigest"
cat >"$work/units/omu-web.service" <<'EOF'
[Unit]
Description=the device's web server
[Service]
Type=exec
Environment=OMU_WEB_PORT=8080
ExecStart=/usr/sbin/lighttpd -D -f /run/check/lighttpd.conf
EOF
cat >"$work/units/check.target" <<'EOF'
[Unit]
Description=the check's boot target: nothing started
EOF
# The targets that services are ordered after by default, empty: nothing else of the machine runs.
for t in sysinit basic shutdown sockets paths timers slices local-fs network multi-user; do
  printf '[Unit]\nDescription=%s\n' "$t" >"$work/units/$t.target"
done

# The bus port: a pty whose other end nobody answers.
python3 -c '
import os, pty, sys, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
time.sleep(3600)' >"$work/pty" &
holder=$!
for _ in $(seq 100); do [ -s "$work/pty" ] && break; sleep 0.05; done
port=$(cat "$work/pty")

cat >"$work/boot.sh" <<'EOF'
set -e
work=$1
port=$2
mount -t tmpfs tmpfs /run
mkdir /run/check
mount --bind "$work" /run/check
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /home
mkdir /home/omu
mount --bind /run/check/tree/home/omu /home/omu
mkdir -p /var/www
mount --bind /run/check/tree/var/www /var/www
mount --bind "$port" /dev/ttyS0
ip link set lo up
export SYSTEMD_UNIT_PATH=/run/check/units container=other
exec /lib/systemd/systemd --system --unit=check.target
EOF
unshare --pid --fork --mount --ipc --net --mount-proc --propagation private \
  bash "$work/boot.sh" "$work" "$port" >"$work/boot.log" 2>&1 &
# The namespace's PID 1 (the child of unshare).
for _ in $(seq 100); do
  init=$(pgrep -P $! -x systemd || true)
  [ -n "$init" ] && break
  sleep 0.05
done
if [ -z "$init" ]; then
  cat "$work/boot.log"
  echo "FAILED: no systemd as PID 1"
  exit 1
fi
inside() { nsenter -t "$init" -m -p -i -n -- "$@"; }
for _ in $(seq 200); do
  state=$(inside /bin/systemctl is-system-running 2>/dev/null || true)
  [ "$state" = running ] && break
  sleep 0.05
done
[ "$state" = running ] || fail "systemd not running: $state"
((failed == 0)) || exit 1

inside /bin/systemctl start omu-web.service omu-sat.service || fail "units not started"
daemon_pid() { inside /usr/bin/pgrep -x sat.out || true; }
web_up() { inside curl -s -o /dev/null --digest -u omu:secret http://127.0.0.1:8080/ 2>/dev/null; }
for _ in $(seq 200); do web_up && [ -n "$(daemon_pid)" ] && break; sleep 0.05; done
first=$(daemon_pid)
[ -n "$first" ] || fail "omu-sat.service started no sat.out"

page=$(inside curl -s -m 60 --digest -u omu:secret 'http://127.0.0.1:8080/cgi/panel_request.cgi?0&new_connect')
grep -q 'Communication Problems with satellite ID:1' <<<"$page" ||
  fail "new_connect page: $page"
for _ in $(seq 200); do
  second=$(daemon_pid)
  [ -n "$second" ] && [ "$second" != "$first" ] && break
  sleep 0.05
done
{ [ -n "$second" ] && [ "$second" != "$first" ]; } || fail "sat.out not started again"
unit=$(inside /bin/systemctl show -P MainPID omu-sat.service)
[ "$unit" = "$second" ] || fail "sat.out ($second) is not omu-sat.service's ($unit)"

inside /bin/systemctl restart omu-web.service || fail "web server not restarted"
for _ in $(seq 200); do web_up && break; sleep 0.05; done
[ "$(daemon_pid)" = "$second" ] || fail "sat.out did not survive the web server's restart"
[ "$(inside /bin/systemctl is-active omu-sat.service)" = active ] ||
  fail "omu-sat.service not active after the web server's restart"

if ((failed)); then
  exit 1
fi
echo "under systemd: sat.out $second of omu-sat.service survived the web server's restart"
