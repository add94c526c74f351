#!/usr/bin/env bash
# The device's systemd units as installed, seen by systemd itself:
#  1. systemd-analyze verify, in a virtual device, so that every program a unit starts is checked
#     at its device path (/home/omu, /var/www);
#  2. the start-up transaction of omu.target (systemd --test): every unit it names is found and
#     pulled in, and each daemon is ordered after the ones before it in the device's start order.
#     A misspelt unit name in Wants= or After= is no error for systemd-analyze: only this shows it.
#     And which daemons systemd restarts after a crash;
#  3. the PT100 mode's unit, which the service console starts: never at boot, and starting it
#     stops the normal daemon.
#   check_units.sh OMU_VDEV DEVICE_TREE
set -euo pipefail
vdev=$1
tree=$2
skip=77

if ! command -v systemd-analyze >/dev/null || [ ! -x /lib/systemd/systemd ]; then
  echo "SKIPPED: systemd-analyze or /lib/systemd/systemd missing (Debian package systemd," \
    "installed by scripts/deps.sh): the units are not verified"
  exit $skip
fi

unit_dir=$tree/lib/systemd/system
# The device's start order.
order=(omu-evcollect.service omu-adc8.service omu-sat.service omu-plugin.service
  omu-server.service)
pt100=omu-sat-pt100.service
units=(omu.target "${order[@]}" "$pt100")
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

paths=()
for u in "${units[@]}"; do
  [ -f "$unit_dir/$u" ] || fail "$u is not installed in $unit_dir"
  paths+=("$unit_dir/$u")
done
((failed == 0)) || exit 1

# 1. Any message of systemd-analyze is a fault (unknown keys are only warnings to it).
analyze=$(command -v systemd-analyze)
if ! out=$("$vdev" run --tree "$tree" -- "$analyze" verify "${paths[@]}" 2>&1); then
  fail "systemd-analyze verify"
fi
if [ -n "$out" ]; then
  echo "$out"
  fail "systemd-analyze verify printed messages"
fi

# 2. systemd refuses its test mode to root; the units are copied where any user can read them.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "${paths[@]}" "$work/"
chmod 644 "$work"/*
if ! setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" \
  SYSTEMD_UNIT_PATH="$work:" /lib/systemd/systemd --test --system --unit=omu.target --no-pager \
  >"$work/dump" 2>"$work/errors"; then
  cat "$work/errors"
  fail "systemd --test on omu.target"
fi

# The dump: "\t-> Unit NAME:" opens a unit, "\t\tKey: value (origins)" are its properties,
# "\t\t\tAction: NAME -> start" its jobs. Prints "NAME<TAB>Key<TAB>value" lines.
properties() {
  awk -F'\t' '
    /^\t-> Unit / { unit = substr($2, 9); sub(/:$/, "", unit); next }
    /^\t\t[^\t]/ { split($3, kv, ": "); v = kv[2]; sub(/ \(.*$/, "", v); print unit "\t" kv[1] "\t" v }
    /^\t\t\tAction: / { split($4, a, ": "); print "job\t" a[2] "\t" }
  ' "$1"
}
props=$(properties "$work/dump")
has() { grep -qxF "$1" <<<"$props"; }

# Every unit named by one of the device's units is found (a not-found name is a misspelling).
while IFS=$'\t' read -r unit state; do
  case $unit in omu*) [ "$state" = loaded ] || fail "$unit: load state $state" ;; esac
done < <(awk -F'\t' '$2 == "Unit Load State" { print $1 "\t" $3 }' <<<"$props")
for ((i = 0; i < ${#order[@]}; i++)); do
  u=${order[i]}
  has "omu.target	Wants	$u" || fail "omu.target does not want $u"
  has "job	$u -> start	" || fail "starting omu.target does not start $u"
  has "$u	PartOf	omu.target" || fail "$u does not stop and restart with omu.target"
  for ((j = 0; j < i; j++)); do
    has "$u	After	${order[j]}" || fail "$u does not start after ${order[j]}"
  done
done

# adc8 and server come back after a crash; sat and the plug-in are restarted by the programs that
# stop them.
for expected in "omu-adc8.service	Restart	on-failure" "omu-server.service	Restart	on-failure" \
  "omu-sat.service	Restart	no" "omu-plugin.service	Restart	no"; do
  has "$expected" || fail "expected ${expected//$'\t'/ }"
done

# 3. Only the console starts the PT100 mode: omu.target neither wants nor starts it.
has "omu.target	Wants	$pt100" && fail "omu.target wants $pt100"
has "job	$pt100 -> start	" && fail "starting omu.target starts $pt100"
if ! setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" \
  SYSTEMD_UNIT_PATH="$work:" /lib/systemd/systemd --test --system --unit="$pt100" --no-pager \
  >"$work/dump_pt100" 2>"$work/errors"; then
  cat "$work/errors"
  fail "systemd --test on $pt100"
fi
props=$(properties "$work/dump_pt100")
for expected in "$pt100	Conflicts	omu-sat.service" "$pt100	PartOf	omu.target" \
  "$pt100	Restart	no" "job	$pt100 -> start	"; do
  has "$expected" || fail "expected ${expected//$'\t'/ }"
done

if ((failed)); then
  exit 1
fi
echo "units verified: ${units[*]}"
