#!/bin/sh
# Fails when two objects of our libraries define the same strong symbol: a static link keeps
# whichever comes first, so the other definition is silently dropped.
# Usage: check-symbols.sh NM ARCHIVE...
set -eu
nm=$1
shift
for archive in "$@"; do
  "$nm" -g --defined-only -P "$archive" | awk -v library="$(basename "$archive")" '
    /\[[^]]+\]:$/ { object = $0; sub(/^.*\[/, "", object); sub(/\]:$/, "", object); next }
    $2 ~ /^[TDBRG]$/ { print $1 " " library "(" object ")" }'
done | LC_ALL=C sort | awk '
  $1 == previous { duplicates = duplicates "  " $1 ": " where " and " $2 "\n" }
  { previous = $1; where = $2; count++ }
  END {
    if (duplicates != "") { printf "Strong symbols defined more than once:\n%s", duplicates; exit 1 }
    print count " strong symbols, each defined once"
  }'
