#!/usr/bin/env bash
# Prints the installed size of every file of a device tree, of the whole tree, and of its ELF
# files (programs and libraries) against the board's flash budget for them.
#   scripts/size-report.sh ROOT
set -euo pipefail
root=${1:?usage: size-report.sh ROOT}
[ -d "$root" ] || { echo "size-report: no directory $root" >&2; exit 1; }
root=${root%/}

elf_limit=524288
machine=""
elf_total=0
elf_count=0
total=0
count=0
rows=()
while IFS= read -r -d '' file; do
  size=$(stat -c %s "$file")
  stripped="-"
  if readelf -h "$file" >/dev/null 2>&1; then
    [ -n "$machine" ] || machine=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
    if readelf -S "$file" | grep -q '\.symtab'; then stripped=no; else stripped=yes; fi
    elf_total=$((elf_total + size))
    elf_count=$((elf_count + 1))
  fi
  rows+=("$(printf '%10d  %-8s  %s' "$size" "$stripped" "${file#"$root"/}")")
  total=$((total + size))
  count=$((count + 1))
done < <(find "$root" -type f -print0 | sort -z)

echo "Installed sizes under $root${machine:+ ($machine)}"
printf '%10s  %-8s  %s\n' bytes stripped file
((count)) && printf '%s\n' "${rows[@]}"
printf '%10d  %-8s  %s\n' "$total" "" "total, $count files"
verdict="within"
((elf_total <= elf_limit)) || verdict="OVER"
printf '%10d  %-8s  %s\n' "$elf_total" "" \
  "ELF files ($elf_count), limit $elf_limit: $verdict by $((elf_total > elf_limit ? elf_total - elf_limit : elf_limit - elf_total))"
