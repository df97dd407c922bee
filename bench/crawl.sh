#!/usr/bin/env bash
# Crawl benchmark: a generated site (pages and JPEGs, four levels deep) served
# by nginx on loopback, crawled by CrawlBench (simple parser, default filters)
# and by wget2 with the same depth, parallelism and filters. The tools take
# turns (A B A B ...), each run on an empty destination on tmpfs; the script
# prints the median wall time, CPU time and the peak memory of each tool and
# the ratios Pelmora / wget2.
#
#   bench/crawl.sh                          # SIZES=2000:20000 CONNS="5 10 16" RUNS=5 TLS=1
#   SIZES="50000:500000:small" CONNS=5 RUNS=3 TLS=0 bench/crawl.sh
#
# SIZES: pages:pictures[:small] ... ("small": no picture files; nginx answers
#        every ".jpg" with one picture of about 2 KB)
# CONNS: connection counts (Pelmora's connections, wget2's --max-threads)
# TLS=1: the same runs over https (self-signed certificate) at TLS_CONNS (default 5)
# WORK:  a folder on tmpfs by default (/dev/shm when it exists)
# JOBS:  parallel compile jobs for building CrawlBench (default 3)
# CPUS:  a CPU list for taskset (for example 0-4): nginx and both tools run only there
# SAVE_EVERY: seconds between the running project's state saves (CrawlBench
#        --save-every; the program's own interval by default), so that a run
#        of any length pays for the same saves
# VERSUS: the CrawlBench of another build (for example the previous one, built
#        in a clone of its own): it takes wget2's turns, so that the figures
#        compare the two builds side by side
#
# Every figure is printed with the load average (1 minute) of the moment it
# was taken, and with the thread wake-ups per URL of each tool: the voluntary
# and involuntary context switches of all its threads (getrusage of the
# finished child), divided by the pages and files it fetched.
#
# Needs nginx, wget2, openssl, python3 (scripts/install-deps). Not run in CI.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
SIZES=${SIZES:-"2000:20000"}
CONNS=${CONNS:-"5 10 16"}
RUNS=${RUNS:-5}
TLS=${TLS:-1}
TLS_CONNS=${TLS_CONNS:-5}
TMPBASE=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && TMPBASE=/dev/shm
WORK=$(mktemp -d "$TMPBASE/pelmora-crawlbench-XXXXXX")
chmod 755 "$WORK" # nginx workers run as another user when started by root
NGINX_PID=
PIN=()
if [ -n "${CPUS:-}" ]; then
  command -v taskset >/dev/null || { echo "missing taskset" >&2; exit 1; }
  PIN=(taskset -c "$CPUS")
fi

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

OTHER=wget2
[ -n "${VERSUS:-}" ] && OTHER=previous
for tool in nginx python3 openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps)" >&2; exit 1; }
done
if [ -n "${VERSUS:-}" ]; then
  [ -x "$VERSUS" ] || { echo "VERSUS: $VERSUS is not a program" >&2; exit 1; }
else
  command -v wget2 >/dev/null || { echo "missing wget2 (see scripts/install-deps)" >&2; exit 1; }
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$BUILD" --target CrawlBench -j "${JOBS:-3}" >/dev/null
BENCH="$BUILD/bench/CrawlBench"

echo "load: $(cat /proc/loadavg)${CPUS:+ (bench on CPUs $CPUS)}"

# Runs a command (its output into $OUT when set); prints "<wall s> <peak RSS
# MB> <exit code> <CPU s (user + system)> <voluntary> <involuntary context
# switches of all its threads>" of that child.
measure() {
  python3 - "$@" <<'EOF'
import os, resource, subprocess, sys, time
out = open(os.environ["OUT"], "w") if os.environ.get("OUT") else subprocess.DEVNULL
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=out, stderr=subprocess.DEVNULL)
elapsed = time.monotonic() - t
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{elapsed:.3f} {u.ru_maxrss / 1024.0:.1f} {r.returncode} {u.ru_utime + u.ru_stime:.3f} "
      f"{u.ru_nvcsw} {u.ru_nivcsw}")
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
TLS_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/nginx/key.pem" -out "$WORK/nginx/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1

RESULTS="$WORK/results.txt"
: >"$RESULTS"

for size in $SIZES; do
  IFS=: read -r pages images kind <<<"$size"
  site="$WORK/site-$pages"
  rm -rf "$site"
  gen=()
  pelx=()
  [ -n "${SAVE_EVERY:-}" ] && pelx+=(--save-every "$SAVE_EVERY")
  picrule=
  if [ "${kind:-}" = small ]; then
    # One small picture for every ".jpg"; it is under the default 15 KB size
    # filter, which wget2 does not have, so Pelmora runs without it.
    gen=(--no-picture-files)
    pelx+=(--min-size 0)
    picrule="location ~ \\.jpg\$ { try_files /small.jpg =404; }"
  fi
  "$BENCH" --generate-site "$site" --pages "$pages" --images "$images" "${gen[@]}" >/dev/null

  # Two server processes share the connections; "reuseport" lets the kernel
  # deal them out, so that the split (which sets the pace over TLS, where the
  # server's encryption is the bottleneck) does not depend on how quickly a
  # tool opens its connections: without it, one process tends to take all
  # the connections a client opens at once.
  cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 2;
error_log $WORK/nginx/logs/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  types { text/html html; image/jpeg jpg; }
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$PORT reuseport;
    listen 127.0.0.1:$TLS_PORT ssl reuseport;
    ssl_certificate $WORK/nginx/cert.pem;
    ssl_certificate_key $WORK/nginx/key.pem;
    root $site;
    $picrule
  }
}
EOF
  "${PIN[@]}" nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null && break
    sleep 0.05
  done
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/index.html')" ||
    { echo "nginx does not serve the site:" >&2; cat "$WORK/nginx/logs/error.log" >&2; exit 1; }

  modes=()
  for c in $CONNS; do modes+=("http:$c"); done
  if [ "$TLS" = 1 ]; then
    for c in $TLS_CONNS; do modes+=("https:$c"); done
  fi
  for mode in "${modes[@]}"; do
    proto=${mode%%:*}
    conns=${mode##*:}
    if [ "$proto" = https ]; then
      url="https://127.0.0.1:$TLS_PORT/index.html"
      wgetx=(--no-check-certificate)
    else
      url="http://127.0.0.1:$PORT/index.html"
      wgetx=()
    fi
    for run in $(seq "$RUNS"); do
      for tool in pelmora "$OTHER"; do
        dest="$WORK/out-$tool"
        rm -rf "$WORK/out-pelmora" "$WORK/out-$OTHER"
        sync
        if [ "$tool" != wget2 ]; then
          bench=$BENCH
          [ "$tool" = previous ] && bench=$VERSUS
          read -r t m rc cpu vcs ics < <(OUT="$WORK/pelmora.out" measure "${PIN[@]}" "$bench" --url "$url" --dest "$dest" \
            --depth 4 --connections "$conns" "${pelx[@]}")
          p=$(sed -n 's/^crawl: \([0-9]*\) pages.*/\1/p' "$WORK/pelmora.out")
          # Pages are read in memory, not saved: the crawler's own count.
          read -r _ f mb < <(tally "$dest")
          detail=$(sed -n -e 's/^  main thread \(busy.*\)/main thread \1/p' -e 's/^  wake-ups per URL: /wake-ups per URL: /p' \
            -e 's/^  \(longest main-thread stall .*\)/\1/p' \
            "$WORK/pelmora.out" | paste -sd';' -)
          [ -n "$detail" ] && echo "    ($detail)" >&2
        else
          read -r t m rc cpu vcs ics < <(measure "${PIN[@]}" wget2 -r -l 4 --max-threads="$conns" --robots=off -nv \
            --no-host-directories --reject-regex='thumb|banner' "${wgetx[@]}" -P "$dest" "$url")
          read -r p f mb < <(tally "$dest")
        fi
        load=$(cut -d' ' -f1 /proc/loadavg)
        echo "$pages/$images${kind:+:$kind} $proto $conns $tool $run $t $cpu $m $rc ${p:-0} $f $mb $vcs $ics $load" |
          tee -a "$RESULTS" >&2
      done
    done
  done
  rm -rf "$WORK/out-pelmora" "$WORK/out-$OTHER"

  kill "$NGINX_PID"
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
  rm -rf "$site"
done

echo "load: $(cat /proc/loadavg)"
python3 - "$RESULTS" "$OTHER" <<'EOF'
import statistics, sys
from collections import defaultdict, OrderedDict
rows = defaultdict(list)
order = OrderedDict()
for line in open(sys.argv[1]):
    site, proto, conns, tool, run, t, cpu, mem, rc, p, f, mb, vcs, ics, load = line.split()
    key = (site, proto, int(conns))
    order[key] = True
    rows[key + (tool,)].append((float(t), float(cpu), float(mem), int(rc), int(p), int(f), float(mb),
                                (int(vcs) + int(ics)) / max(1, int(p) + int(f)), float(load)))
print(f"{'site':<20} {'run':<9} {'tool':<8} {'wall s':>7} {'CPU s':>7} {'peak MB':>8} {'pages':>6} {'files':>7} "
      f"{'MB/s':>7} {'us/URL':>7} {'wake/URL':>8}  load")
for key in order:
    med = {}
    loads = []
    for tool in ("pelmora", sys.argv[2]):
        r = rows[key + (tool,)]
        if not r:
            continue
        t = statistics.median(x[0] for x in r)
        cpu = statistics.median(x[1] for x in r)
        mem = statistics.median(x[2] for x in r)
        wake = statistics.median(x[7] for x in r)
        p, f, mb = r[-1][4], r[-1][5], r[-1][6]
        bad = [x[3] for x in r if x[3] != 0]
        med[tool] = (t, cpu, mem, wake)
        loads += [x[8] for x in r]
        lo, hi = min(x[8] for x in r), max(x[8] for x in r)
        print(f"{key[0]:<20} {key[1] + ' ' + str(key[2]):<9} {tool:<8} {t:7.2f} {cpu:7.2f} {mem:8.1f} {p:6} {f:7} "
              f"{mb / t:7.1f} {1e6 * t / max(1, p + f):7.1f} {wake:8.2f}  {lo:.2f}-{hi:.2f}"
              + (f"  (exit {bad[0]})" if bad else ""))
    if len(med) == 2:
        a, b = med["pelmora"], med[sys.argv[2]]
        print(f"{'':<20} {'':<9} ratio    wall {a[0] / b[0]:.2f}x  CPU {a[1] / b[1]:.2f}x  "
              f"memory {a[2] / b[2]:.2f}x  wake-ups {a[3] / max(1e-9, b[3]):.2f}x  "
              f"({len(rows[key + ('pelmora',)])} pairs, medians, load {min(loads):.2f}-{max(loads):.2f})")
EOF
