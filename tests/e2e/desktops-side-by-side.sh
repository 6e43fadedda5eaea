#!/usr/bin/env bash
# Ten test desktops (scripts/with-desktop), started two at a time, each pair one in this mount
# namespace and one in a private one (a private /tmp, as containers and sandboxes run them),
# beside X servers that hold display numbers from private namespaces too: there only their
# abstract sockets show. The desktops are crowded into a few display numbers, so that they
# meet each other and the others. Every desktop must start, answer on its display, leave nothing
# behind, and leave the others' servers running.
#   tests/e2e/desktops-side-by-side.sh
# Exit status 77 (skipped) where mount namespaces cannot be made.
set -uo pipefail
# The physical path: through a link, the checkout could lie in a folder a private /tmp hides.
root=$(cd "$(dirname "$0")/../.." && pwd -P)
me=desktops-side-by-side

unshare -m --propagation private true 2>/dev/null || { echo "$me: skipped: no private mount namespace here"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/$me.XXXXXXXX")
others=()
cleanup() {
  local pid
  for pid in "${others[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${others[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# In a private mount namespace with an empty /tmp of its own (a command prefix: each step execs
# the next, so that $! is the program's own pid). A checkout under /tmp stays where it was, as a
# container shows the folder it runs from: it is held open before the empty /tmp hides it and
# bound back at its own path (by descriptor, uncanonicalised: by name it would be the new, empty
# folder). A TMPDIR the empty /tmp hides is dropped.
private_tmp=(unshare -m --propagation private sh -c '
  checkout=$1
  shift
  exec 9<"$checkout" || exit 1
  mount -t tmpfs tmpfs /tmp || exit 1
  if [ ! -d "$checkout/scripts" ]; then
    mkdir -p "$checkout" && mount -c --bind /proc/self/fd/9 "$checkout" || exit 1
  fi
  exec 9<&-
  [ -d "${TMPDIR:-/tmp}" ] || unset TMPDIR
  exec "$@"' private-tmp "$root")

abstract_named() { grep -q "@/tmp/.X11-unix/X$1\$" /proc/net/unix; }

# Six numbers, two of them held by the others; a random base keeps runs on one machine apart.
first=$((1000 + RANDOM % 8000))
export QUORLANE_DESKTOP_DISPLAYS=$first-$((first + 5))
for n in $first $((first + 3)); do
  if abstract_named "$n"; then continue; fi
  "${private_tmp[@]}" Xvfb ":$n" -nolisten tcp -screen 0 320x200x24 >"$work/other-$n.log" 2>&1 </dev/null &
  others+=($!)
done
for ((i = 0; i < 100; i++)); do
  held=0
  for n in $first $((first + 3)); do abstract_named "$n" && held=$((held + 1)); done
  [ $held -eq 2 ] && break
  sleep 0.1
done
[ $held -eq 2 ] || { echo "$me: the other X servers did not start"; cat "$work"/other-*.log; exit 1; }

# What each desktop checks: its X server answers, and its sound server too.
probe='xdpyinfo >/dev/null && pactl info >/dev/null && echo "$DISPLAY"'
failed=0
for ((pair = 0; pair < 5; pair++)); do
  "$root/scripts/with-desktop" sh -c "$probe" >"$work/$pair-shared.out" 2>"$work/$pair-shared.err" &
  a=$!
  "${private_tmp[@]}" "$root/scripts/with-desktop" sh -c "$probe" >"$work/$pair-private.out" 2>"$work/$pair-private.err" &
  b=$!
  for job in "$a:shared" "$b:private"; do
    pid=${job%%:*} where=${job#*:}
    wait "$pid"
    status=$?
    out=$work/$pair-$where
    display=$(cat "$out.out")
    retries=$(grep -c 'trying another display number' "$out.err")
    echo "$me: pair $pair, $where mount namespace: status $status, display ${display:-none}, $retries retries"
    if [ $status -ne 0 ] || [ -z "$display" ]; then
      failed=1
      sed "s/^/$me:   /" "$out.err"
    fi
  done
done

# Nothing of the ten is left: no abstract socket in the range but the others'.
for ((n = first; n <= first + 5; n++)); do
  if [ $n -ne $first ] && [ $n -ne $((first + 3)) ] && abstract_named "$n"; then
    echo "$me: display :$n is still held after every desktop ended"
    failed=1
  fi
done
for pid in "${others[@]}"; do
  kill -0 "$pid" 2>/dev/null || { echo "$me: another desktop's X server ended meanwhile"; failed=1; }
done
exit $failed
