#!/usr/bin/env bash
# The device package of this build tree: cpack builds it into a scratch directory; it must hold
# the programs, the systemd units and the maintainer scripts. When it is for this machine's
# architecture, dpkg installs, reinstalls and removes it in a sandbox: a copy of the dpkg
# database; an empty /home, /var, /etc/systemd, /lib/systemd/system and /usr/local; and an empty
# /run, so that no systemd runs there, as in a chroot; copies of /etc/lighttpd and /usr/sbin. Installing enables omu.target, a
# reinstallation keeps it disabled when the administrator disabled it, removing takes the
# programs and the boot link away. Installing also enables the web pages' site in lighttpd and
# says that no password is set yet; removing disables the site.
#   check_deb.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack"
  exit 1
fi
debs=("$work"/pkg/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAILED: cpack made no single package"
  exit 1
fi
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }')
for f in home/omu/sat.out home/omu/adc8.out home/omu/server.out home/omu/evcollect \
  var/www/plug-in/ai/linear.cgi; do
  grep -qxF -- "-rwxr-xr-x ./$f" <<<"$contents" || fail "$f missing or not executable"
done
for u in omu.target omu-evcollect.service omu-adc8.service omu-sat.service \
  omu-sat-pt100.service omu-plugin.service omu-server.service; do
  grep -qxF -- "-rw-r--r-- ./lib/systemd/system/$u" <<<"$contents" || fail "unit $u missing"
done
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '{ print $1 " " $6 }')
for s in postinst prerm postrm; do
  grep -qxF -- "-rwxr-xr-x ./$s" <<<"$control" || fail "maintainer script $s missing"
done
((failed == 0)) || exit 1

arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "package for $arch: contents checked, not installed on this machine"
  exit 0
fi
if ! command -v bwrap >/dev/null || [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package needs root and bubblewrap; contents checked"
  exit 77
fi

# Inside the sandbox: one line per check that failed.
cat >"$work/inside.sh" <<'EOF'
set -u
deb=$1
link=/etc/systemd/system/multi-user.target.wants/omu.target
site=/etc/lighttpd/conf-enabled/50-omu-web.conf
say() { echo "FAILED: $*"; }
dpkg() { command dpkg --log=/dev/null "$@" >>/tmp/dpkg.log 2>&1 || say "dpkg $*"; }

# A machine that has the package already: start from none.
command dpkg --log=/dev/null --purge omu >/dev/null 2>&1
dpkg -i "$deb"
[ -x /home/omu/sat.out ] && [ -x /var/www/plug-in/ai/linear.cgi ] || say "programs not installed"
[ -f /lib/systemd/system/omu-sat.service ] || say "units not installed"
[ "$(readlink "$link")" = /lib/systemd/system/omu.target ] || say "omu.target not enabled"
[ "$(readlink "$site")" = ../conf-available/50-omu-web.conf ] || say "web site not enabled"
[ -x /usr/sbin/omu-web-password ] || say "omu-web-password not installed"
grep -q 'no password is set.*every page answers 401' /tmp/dpkg.log &&
  grep -q 'set one with: omu-web-password omu' /tmp/dpkg.log || say "no word of the missing password"

if command -v systemctl >/dev/null; then
  systemctl disable omu.target >>/tmp/dpkg.log 2>&1 || say "systemctl disable"
else
  deb-systemd-helper disable omu.target >>/tmp/dpkg.log 2>&1 || say "deb-systemd-helper disable"
fi
dpkg -i "$deb"
[ ! -e "$link" ] || say "a reinstallation enabled omu.target again"

dpkg -r omu
[ ! -e /home/omu/sat.out ] && [ ! -e /lib/systemd/system/omu.target ] || say "files left"
[ ! -L "$link" ] || say "boot link left"
[ ! -L "$site" ] || say "web site left enabled"
[ ! -e /usr/sbin/omu-web-password ] || say "omu-web-password left"
echo "sandbox checks done"
EOF

for p in lighttpd libjs-jquery; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "SKIPPED: installing the package needs its dependency $p (scripts/deps.sh); contents checked"
    exit 77
  }
done
mkdir -p "$work/dpkg"
cp -a /var/lib/dpkg/. "$work/dpkg/"
# What a real installation writes besides the device's own trees: lighttpd's site directories
# and /usr/sbin, as copies the sandbox may change.
mkdir -p "$work/etc-lighttpd" "$work/usr-sbin"
cp -a /etc/lighttpd/. "$work/etc-lighttpd/"
cp -a /usr/sbin/. "$work/usr-sbin/"
# shellcheck disable=SC2016 # the inner shell expands its own arguments
out=$(bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --tmpfs /run --tmpfs /home \
  --tmpfs /var --bind "$work/dpkg" /var/lib/dpkg --tmpfs /etc/systemd \
  --tmpfs /usr/lib/systemd/system --tmpfs /usr/local --bind "$work/etc-lighttpd" /etc/lighttpd \
  --bind "$work/usr-sbin" /usr/sbin --bind "$work" "$work" \
  --unshare-ipc --unshare-pid --unshare-net --die-with-parent \
  -- bash -c 'export PATH=/usr/sbin:/usr/bin:/sbin:/bin
              bash "$1" "$2"; [ -s /tmp/dpkg.log ] && sed "s/^/  dpkg: /" /tmp/dpkg.log' \
  inside "$work/inside.sh" "$deb" 2>&1) || true
echo "$out"
if grep -q '^FAILED' <<<"$out" || ! grep -qx 'sandbox checks done' <<<"$out"; then
  exit 1
fi
echo "package $(basename "$deb") installed, reinstalled and removed"
