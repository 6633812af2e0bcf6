#!/usr/bin/env bash
# Memory of the idle window beside WebKitGTK's own MiniBrowser showing a blank page, under the
# same Xvfb in one run: the proportional set size (PSS) of each whole process tree (the program
# and every WebKit helper it starts: web, network and GPU processes), read from
# /proc/<pid>/smaps_rollup once the window has shown its page, the tree has been idle 5 s and
# 15 s have passed since the launch (median of ROUNDS alternating rounds, 5 unless set), with
# the memory no other process shares beside it.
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
# second, then idles 5 s more, and at least until 15 s after the launch: the page is shown,
# nothing is left running at start, and the script engine has collected the start's garbage,
# which it does on a timer of its own about 10 s after the page's load (the window's web
# process then shrinks by some 12 MiB; the blank page has nothing to collect).
settle() {
  local pid=$1 before after waited=0 launched=$SECONDS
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
  while [ $((SECONDS - launched)) -lt 15 ]; do sleep 1; done
}

# Prints the tree's PSS and private (unshared) memory in KiB; each process's share goes to
# $work/shares.
pss_of() {
  local total=0 private=0 pid kb own
  : > "$work/shares"
  for pid in $(tree "$1"); do
    read -r kb own < <(awk '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { o += $2 } END { print p, o }' \
      "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    [ -n "$kb" ] || continue
    printf '    %-18s PSS %6.1f MiB  private %6.1f MiB\n' "$(cat "/proc/$pid/comm")" \
      "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(awk -v k="$own" 'BEGIN { print k / 1024 }')" >> "$work/shares"
    total=$((total + kb))
    private=$((private + own))
  done
  echo "$total $private"
}

# Starts "$@" in a fresh home, waits for it to idle and prints its tree's PSS and private KiB.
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

# PSS splits a shared library's pages among every process mapping it, other programs' too, so a
# busy machine moves both figures; alternating rounds and their medians steady them.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$work/ours"
: > "$work/theirs"
rounds=${ROUNDS:-5}
for _ in $(seq "$rounds"); do
  measure "$app" >> "$work/ours"
  cp "$work/shares" "$work/ours-shares"
  measure "$browser" about:blank >> "$work/theirs"
done
echo "  idle window (last round):" && cat "$work/ours-shares"
echo "  MiniBrowser about:blank (last round):" && cat "$work/shares"
ours=$(cut -d' ' -f1 "$work/ours" | median)
theirs=$(cut -d' ' -f1 "$work/theirs" | median)
ours_private=$(cut -d' ' -f2 "$work/ours" | median)
theirs_private=$(cut -d' ' -f2 "$work/theirs" | median)
awk -v a="$ours_private" -v b="$theirs_private" -v rounds="$rounds" 'BEGIN {
  printf "%-30s ours %6.0f MiB | %-16s %6.0f MiB | ratio %.2fx\n",
         "idle tree private, median of " rounds, a / 1024, "MiniBrowser", b / 1024, a / b }'
awk -v a="$ours" -v b="$theirs" -v rounds="$rounds" 'BEGIN {
  printf "%-30s ours %6.0f MiB | %-16s %6.0f MiB | ratio %.2fx (goal <= 1.25x)\n",
         "idle tree PSS, median of " rounds, a / 1024, "MiniBrowser", b / 1024, a / b }'
