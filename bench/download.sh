#!/usr/bin/env bash
# Generates a local site (many small files and a few large ones), serves it on
# loopback and downloads it with the engine and with curl at the same
# parallelism; then checks the speed limit: 1 and 4 downloads at once under
# 1 MiB/s and 20 MiB/s with 5 connections, each run about 5 s long.
# Usage: bench/download.sh [BUILD_DIR] [CONNECTIONS] [SMALL_FILES] [LARGE_MB]
set -euo pipefail

BUILD=${1:-build}
CONN=${2:-5}
SMALL=${3:-2000}
LARGE_MB=${4:-64}
BENCH="$BUILD/bench/DownloadBench"
[ -x "$BENCH" ] || { echo "build the DownloadBench target first ($BENCH)"; exit 2; }

WORK=$(mktemp -d)
cleanup() {
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/site/small" "$WORK/site/large"
head -c 10240 /dev/urandom >"$WORK/seed.bin"
for i in $(seq 1 "$SMALL"); do cp "$WORK/seed.bin" "$WORK/site/small/f$i.bin"; done
for i in 1 2 3 4; do head -c $((LARGE_MB * 1048576 / 4)) /dev/urandom >"$WORK/site/large/big$i.bin"; done
LIMIT_SECONDS=5
for rate in 1048576 20971520; do
  for n in 1 4; do
    mkdir -p "$WORK/site/limit-$rate-$n"
    for i in $(seq 1 "$n"); do
      head -c $((rate * LIMIT_SECONDS / n)) /dev/urandom >"$WORK/site/limit-$rate-$n/f$i.bin"
    done
  done
done

"$BENCH" --serve "$WORK/site" >"$WORK/port" &
SERVER_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(cat "$WORK/port")
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done

run_set() {
  local name=$1 list=$2 sub=$3
  echo "== $name ($CONN connections)"
  rm -rf "$WORK/out-engine" "$WORK/out-curl"; mkdir -p "$WORK/out-engine" "$WORK/out-curl"
  echo -n "engine: "
  "$BENCH" --list "$list" --out "$WORK/out-engine" --connections "$CONN"
  diff -rq "$WORK/out-engine" "$WORK/site/$sub" >/dev/null || echo "engine: files differ from the site!"
  awk -v dir="$WORK/out-curl" '{ n = split($0, p, "/"); printf "url = \"%s\"\noutput = \"%s/%s\"\n", $0, dir, p[n] }' "$list" >"$WORK/curl.cfg"
  local start end
  start=$(date +%s.%N)
  curl -s --parallel --parallel-max "$CONN" -H "Connection: close" -K "$WORK/curl.cfg"
  end=$(date +%s.%N)
  local files bytes
  files=$(ls "$WORK/out-curl" | wc -l)
  bytes=$(du -sb "$WORK/out-curl" | cut -f1)
  python3 -c "s=$end-$start; print(f'curl:   files {$files} seconds {s:.3f} files/s {$files/s:.1f} MB/s {$bytes/s/1e6:.1f}')"
}

for i in $(seq 1 "$SMALL"); do echo "http://127.0.0.1:$PORT/small/f$i.bin"; done >"$WORK/small.txt"
for i in 1 2 3 4; do echo "http://127.0.0.1:$PORT/large/big$i.bin"; done >"$WORK/large.txt"
run_set "small files ($SMALL x 10 KiB)" "$WORK/small.txt" small
run_set "large files (4 x $((LARGE_MB / 4)) MiB)" "$WORK/large.txt" large

echo "== speed limit (5 connections, about $LIMIT_SECONDS s per run)"
for rate in 1048576 20971520; do
  for n in 1 4; do
    for i in $(seq 1 "$n"); do echo "http://127.0.0.1:$PORT/limit-$rate-$n/f$i.bin"; done >"$WORK/limit.txt"
    rm -rf "$WORK/out-limit"; mkdir -p "$WORK/out-limit"
    line=$("$BENCH" --list "$WORK/limit.txt" --out "$WORK/out-limit" --connections 5 --limit "$rate")
    python3 -c "
import sys
f = sys.argv[1].split()
v = dict(zip(f[0::2], f[1::2]))
got = int(v['bytes']) / float(v['seconds'])
rate = int(sys.argv[2])
print(f'limit {rate / 1048576:g} MiB/s, {sys.argv[3]} download(s): {got / 1048576:.3f} MiB/s = {100 * got / rate:.1f} % of the limit')
" "$line" "$rate" "$n"
  done
done
