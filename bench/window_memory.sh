#!/usr/bin/env bash
# Memory of the idle window beside WebKitGTK's own MiniBrowser showing a blank page, under the
# same Xvfb in one run: the proportional set size (PSS) of each whole process tree (the program
# and every WebKit helper it starts: web, network and GPU processes), read from
# /proc/<pid>/smaps_rollup once the window has shown its page and the tree has been idle ~5 s.
#   idle window (build/bin/yorl, fresh home)  vs  MiniBrowser about:blank  (goal: at most 1.25x)
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/bin/yorl
# The blank page of the same web view: the MiniBrowser of the WebKitGTK the program links.
browser=/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser
[ -x "$app" ] || { echo "build first: $app is missing"; exit 1; }
[ -x "$browser" ] || { echo "missing $browser (package libwebkitgtk-6.0-4)"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" bash "$0" "$@"
fi

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill_tree "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

# Every process below $1, and $1 itself.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do tree "$child"; done
}

kill_tree() {
  local pids
  pids=$(tree "$1")
  # shellcheck disable=SC2086
  kill -9 $pids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# CPU ticks the whole tree has used so far.
ticks() {
  local total=0 pid fields
  for pid in $(tree "$1"); do
    fields=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    # after the command: state is field 1, utime field 12, stime field 13
    total=$((total + $(awk '{ print $12 + $13 }' <<< "$fields")))
  done
  echo "$total"
}

has_web_process() {
  local pid
  for pid in $(tree "$1"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = WebKitWebProces ] && return 0
  done
  return 1
}

# Waits until the tree has a web process and has used under 3 ticks (30 ms of CPU) in a
# second, then idles 5 s more: the page is shown and nothing is left running at start.
settle() {
  local pid=$1 before after waited=0
  until has_web_process "$pid"; do
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -lt 300 ] || { echo "no web process after 60 s" >&2; exit 1; }
  done
  before=$(ticks "$pid")
  for _ in $(seq 60); do
    sleep 1
    after=$(ticks "$pid")
    [ $((after - before)) -lt 3 ] && break
    before=$after
  done
  sleep 5
}

# Prints the tree's total in KiB; each process's share goes to $work/shares.
pss_of() {
  local total=0 pid kb
  for pid in $(tree "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    [ -n "$kb" ] || continue
    printf '    %-18s %7.1f MiB\n' "$(cat "/proc/$pid/comm")" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" >> "$work/shares"
    total=$((total + kb))
  done
  echo "$total"
}

# Starts "$@" in a fresh home, waits for it to idle and prints its tree's PSS in KiB.
measure() {
  local home pid
  home=$(mktemp -d "$work/home.XXXX")
  mkdir -p "$home/data" "$home/cache" "$home/config"
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
    "$@" > "$home/log" 2>&1 &
  pid=$!
  started+=("$pid")
  settle "$pid"
  pss_of "$pid"
  kill_tree "$pid"
}

ours=$(measure "$app")
echo "  idle window:" && cat "$work/shares" && rm "$work/shares"
theirs=$(measure "$browser" about:blank)
echo "  MiniBrowser about:blank:" && cat "$work/shares"
awk -v a="$ours" -v b="$theirs" 'BEGIN {
  printf "%-30s ours %6.0f MiB | %-16s %6.0f MiB | ratio %.2fx (goal <= 1.25x)\n",
         "idle window tree PSS", a / 1024, "MiniBrowser", b / 1024, a / b }'
