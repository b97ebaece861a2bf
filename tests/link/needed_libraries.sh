#!/usr/bin/env bash
# Fails when an ELF file would make the dynamic loader map an unwanted library: walks the NEEDED
# entries of its dynamic section and, through the loader cache, of every library they name.
# Prints the libraries found. Unwanted by default: libldap, librtmp, libgnutls and the shared
# libcurl; each --forbid <prefix> replaces that list with the prefixes given (a prefix of the
# soname: "libz.so" is zlib, not libzip).
#   needed_libraries.sh [--forbid <prefix>]... <file>            the file itself
#   needed_libraries.sh [--forbid <prefix>]... --soname <name>   a library of the loader cache
#                                                                (a control that must fail)
set -euo pipefail
forbid=()
while [ "${1:-}" = "--forbid" ]; do
  forbid+=("$2")
  shift 2
done
[ ${#forbid[@]} -gt 0 ] || forbid=(libldap librtmp libgnutls libcurl.so)
unwanted="^($(printf '%s\n' "${forbid[@]}" | sed 's/[.]/\\./g' | paste -sd'|'))"

machine() { readelf -h "$1" | awk -F: '/Machine:/ { gsub(/^ +/, "", $2); print $2 }'; }

declare -A seen
cache=$(ldconfig -p)
resolve() {  # soname -> path of the same machine as the start file
  local name=$1 path
  while read -r path; do
    [ -f "$path" ] && [ "$(machine "$path")" = "$want" ] && { echo "$path"; return; }
  done < <(awk -v n="$name" '$1 == n { print $NF }' <<<"$cache")
}

if [ "${1:-}" = "--soname" ]; then
  start=$(awk -v n="$2" '$1 == n { print $NF; exit }' <<<"$cache")
  [ -n "$start" ] || { echo "$2 is not in the loader cache" >&2; exit 2; }
else
  start=$1
fi
[ -f "$start" ] || { echo "no file $start" >&2; exit 2; }
want=$(machine "$start")

queue=("$start")
found=()
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r lib; do
    [ -n "$lib" ] && [ -z "${seen[$lib]:-}" ] || continue
    seen[$lib]=1
    found+=("$lib")
    path=$(resolve "$lib")
    [ -n "$path" ] && queue+=("$path")
  done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

echo "$start maps ${#found[@]} libraries: ${found[*]}"
bad=$(printf '%s\n' "${found[@]}" | grep -E "$unwanted" || true)
if [ -n "$bad" ]; then
  echo "unwanted: $(echo $bad)" >&2
  exit 1
fi
