#!/usr/bin/env bash
# Crawl benchmark: a generated site (pages and real JPEGs, four levels deep)
# served by nginx on loopback, crawled by CrawlBench (5 connections, simple
# parser, default filters) and by wget2 with the same depth, threads and
# filters. Prints time, pages/s, files/s, MB/s and peak memory side by side,
# for each site size in SIZES (pages:pictures), to show memory staying flat.
#
#   bench/crawl.sh                 # SIZES="500:5000 2000:20000" RUNS=3
#   SIZES=2000:20000 RUNS=5 BUILD_DIR=build-x bench/crawl.sh
#
# Needs nginx, wget2, python3 (scripts/install-deps). Not run in CI.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
SIZES=${SIZES:-"500:5000 2000:20000"}
RUNS=${RUNS:-3}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-crawlbench-XXXXXX")
chmod 755 "$WORK" # nginx workers run as another user when started by root
NGINX_PID=

cleanup() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  if [ -z "${KEEP:-}" ]; then
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

for tool in nginx wget2 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps)" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target CrawlBench >/dev/null
BENCH="$BUILD/bench/CrawlBench"

median() { python3 -c "import statistics, sys; print(statistics.median(map(float, sys.argv[1:])))" "$@"; }

# Runs a command (its output into $OUT when set); prints "<seconds> <peak RSS
# in MB> <exit code> <seconds until the last file below $DEST was put in
# place>" of that child (a file's change time is when it got its name).
measure() {
  python3 - "$@" <<'EOF'
import os, resource, subprocess, sys, time
out = open(os.environ["OUT"], "w") if os.environ.get("OUT") else subprocess.DEVNULL
start = time.time()
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=out, stderr=subprocess.DEVNULL)
elapsed = time.monotonic() - t
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
last = start
for d, _, names in os.walk(os.environ["DEST"]):
    for n in names:
        last = max(last, os.stat(os.path.join(d, n)).st_ctime)
print(f"{elapsed:.2f} {peak:.1f} {r.returncode} {last - start:.2f}")
EOF
}

# "<pages> <files> <MB>" downloaded below a folder.
tally() {
  python3 - "$1" <<'EOF'
import os, sys
pages = files = size = 0
for d, _, names in os.walk(sys.argv[1]):
    for n in names:
        p = os.path.join(d, n)
        size += os.path.getsize(p)
        if n.endswith(".html"):
            pages += 1
        elif n.endswith(".jpg"):
            files += 1
print(pages, files, f"{size / 1048576:.1f}")
EOF
}

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"

printf "%-14s %-8s %8s %7s %7s %9s %9s %8s %10s\n" site tool seconds pages files pages/s files/s MB/s "peak MB"
for size in $SIZES; do
  pages=${size%%:*}
  images=${size##*:}
  site="$WORK/site-$pages"
  "$BENCH" --generate-site "$site" --pages "$pages" --images "$images" >/dev/null

  cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 2;
error_log $WORK/nginx/logs/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  types { text/html html; image/jpeg jpg; }
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$PORT;
    root $site;
  }
}
EOF
  nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null && break
    sleep 0.05
  done
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/index.html')" ||
    { echo "nginx does not serve the site:" >&2; cat "$WORK/nginx/logs/error.log" >&2; exit 1; }

  url="http://127.0.0.1:$PORT/index.html"
  # The tools take turns, RUNS times each, each run on an empty destination
  # with the disk cache written back first; the median time and the largest
  # peak memory are shown (a shared machine makes single runs unreliable).
  times1=() times2=() last1=() last2=() m1=0 m2=0 rc1=0 rc2=0
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out-pelmora" "$WORK/out-wget2"
    sync
    read -r t m rc l < <(OUT="$WORK/pelmora.out" DEST="$WORK/out-pelmora" measure "$BENCH" --url "$url" \
      --dest "$WORK/out-pelmora" --depth 4 --connections 5)
    times1+=("$t"); last1+=("$l"); m1=$(python3 -c "print(max($m1, $m))"); [ "$rc" = 0 ] || rc1=$rc
    rm -rf "$WORK/out-wget2"
    sync
    read -r t m rc l < <(DEST="$WORK/out-wget2" measure wget2 -r -l 4 --max-threads=5 --robots=off -nv \
      --no-host-directories --reject-regex='thumb|banner' -P "$WORK/out-wget2" "$url")
    times2+=("$t"); last2+=("$l"); m2=$(python3 -c "print(max($m2, $m))"); [ "$rc" = 0 ] || rc2=$rc
  done
  t1=$(median "${times1[@]}")
  t2=$(median "${times2[@]}")
  read -r _ f1 mb1 < <(tally "$WORK/out-pelmora")
  # Pages are read in memory, not saved: the crawler's own count.
  p1=$(sed -n 's/^crawl: \([0-9]*\) pages.*/\1/p' "$WORK/pelmora.out")
  p1=${p1:-0}
  read -r p2 f2 mb2 < <(tally "$WORK/out-wget2")
  echo "  times pelmora: ${times1[*]}   wget2: ${times2[*]}" >&2
  # The time until the last file was in place leaves out each tool's own
  # start-up and wind-down.
  echo "  last file in place after (median): pelmora $(median "${last1[@]}") s, wget2 $(median "${last2[@]}") s" >&2

  for row in "pelmora $t1 $p1 $f1 $mb1 $m1 $rc1" "wget2 $t2 $p2 $f2 $mb2 $m2 $rc2"; do
    set -- $row
    python3 -c "
import sys
tool, t, p, f, mb, m, rc = sys.argv[1:]
t = float(t)
print(f'{\"$pages/$images\":<14} {tool:<8} {t:8.2f} {p:>7} {f:>7} {int(p)/t:9.1f} {int(f)/t:9.1f} {float(mb)/t:8.1f} {float(m):10.1f}' + ('' if rc == '0' else f'  (exit {rc})'))
" "$@"
  done

  kill "$NGINX_PID"
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
  rm -rf "$site" "$WORK/out-pelmora" "$WORK/out-wget2"
done
