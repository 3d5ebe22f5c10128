#!/usr/bin/env bash
# Relay benchmark: 100-byte frames through the host's WebSocket relay against
# the same echo core simulator reached directly over TCP, both measured in this
# one invocation on loopback. Prints round trips, frames per second, the host's
# CPU time per frame and its memory. Not a test.
#
#   bench/relay.sh                 from the repository root
#   FRAMES=50000 WINDOWS="1 4 16" bench/relay.sh
#
# Environment: BUILD_DIR (build), FRAMES (20000), WARMUP (2000), WINDOWS ("1 16"),
# REPEAT (3 runs of each kind per window; the table shows medians), KEEP=1 keeps
# the temporary folder with the logs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
frames=${FRAMES:-20000}
warmup=${WARMUP:-2000}
windows=${WINDOWS:-1 16}
repeat=${REPEAT:-3}

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 2 --target telvohost TELVOCore relay_bench >/dev/null

bench=$build/bench/relay_bench
host_bin=$build/telvohost
sim_dir=$build/sim-bin

work=$(mktemp -d "${TMPDIR:-/tmp}/relay_bench.XXXXXX")
sim_pid=""
host_pid=""
failed=0

# Ends a process group we started (its leader is the pid): SIGTERM, up to
# five seconds, then SIGKILL. Sets stop_status to the leader's exit status.
stop_status=""
stop_group() {
  local pid=$1 i
  [[ -n $pid ]] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    alive "$pid" || break
    sleep 0.05
  done
  if alive "$pid"; then
    echo "warning: pid $pid still running 5 s after SIGTERM; sending SIGKILL" >&2
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  stop_status=0
  wait "$pid" 2>/dev/null || stop_status=$?
}

# True while the process runs (a zombie counts as ended).
alive() {
  local state
  state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  [[ -n $host_pid ]] && stop_group "$host_pid"
  [[ -n $sim_pid ]] && stop_group "$sim_pid"
  if [[ ${KEEP:-0} == 1 || $failed != 0 || $rc != 0 ]]; then
    echo "logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to ten seconds for a listener on the loopback port.
wait_listen() {
  local port=$1 pid=$2 i
  for ((i = 0; i < 200; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    alive "$pid" || { echo "process $pid ended before listening on $port" >&2; return 1; }
    sleep 0.05
  done
  echo "nothing listens on $port after 10 s" >&2
  return 1
}

# A field of /proc/PID/status in KiB.
mem_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# utime + stime of the whole process in clock ticks.
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# On-CPU nanoseconds summed over the process's threads (finer than ticks); empty when unavailable.
cpu_ns() {
  local sum=0 f v
  for f in /proc/"$1"/task/*/schedstat; do
    read -r v _ <"$f" 2>/dev/null || return 0
    sum=$((sum + v))
  done
  echo "$sum"
}

# A key=value figure from a relay_bench line.
field() { grep -o " $1=[^ ]*" <<<"$2" | cut -d= -f2 | tr -d '"'; }

# Runs relay_bench; its line goes to stdout (ok=0 in it on failure).
run_bench() {
  local line
  line=$("$bench" "$@" -n "$frames" --warmup "$warmup") || true
  echo "$line" >>"$work/bench.txt"
  echo "${line:-relay_bench $* ok=0 error=\"no output\"}"
}

clk_tck=$(getconf CLK_TCK)
echo "relay benchmark: $frames frames of 100 bytes (+$warmup warm-up), windows: $windows, $repeat run(s) each"
echo "machine: $(nproc) CPU(s), load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"

# The baseline: the echo simulator straight over TCP.
sim_port=$("$bench" --free-port)
TELVOCORE_MODE=echo TELVOCORE_PORT=$sim_port setsid "$sim_dir/TELVOCore" >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!
wait_listen "$sim_port" "$sim_pid"

# The host, with the same simulator on PATH listening on a port of its own.
host_port=$("$bench" --free-port)
core_port=$("$bench" --free-port)
while [[ $core_port == "$sim_port" || $core_port == "$host_port" ]]; do core_port=$("$bench" --free-port); done
PATH="$sim_dir:$PATH" TELVOCORE_MODE=echo TELVOCORE_PORT=$core_port \
  setsid "$host_bin" --autostart -p "$host_port" -t "$core_port" -c "$work/telvohost.json" \
  -x "$work/telvohost.secrets" -s http://127.0.0.1:1/telvohost/ >"$work/host.out" 2>"$work/host.err" </dev/null &
host_pid=$!
wait_listen "$host_port" "$host_pid"
sleep 0.5
rss_idle=$(mem_kib "$host_pid" VmRSS)
hwm_idle=$(mem_kib "$host_pid" VmHWM)
anon_idle=$(mem_kib "$host_pid" RssAnon)
file_idle=$(mem_kib "$host_pid" RssFile)

declare -A res
# Keeps the largest VmRSS of the host in $work/rss_max_$1 until killed.
sample_rss() {
  local max=0 v
  [[ -f $work/rss_max_$1 ]] && max=$(<"$work/rss_max_$1")
  while alive "$host_pid"; do
    v=$(mem_kib "$host_pid" VmRSS 2>/dev/null) || break
    if ((v > max)); then
      max=$v
      echo "$max" >"$work/rss_max_$1"
    fi
    sleep 0.02
  done
}

for w in $windows; do
  host_ticks=0 host_ns=0 sim_ns=0
  # Direct and relayed runs alternate, so a change in the machine's load
  # falls on both alike.
  for ((r = 1; r <= repeat; r++)); do
    s0=$(cpu_ns "$sim_pid")
    direct=$(run_bench --tcp "$sim_port" -w "$w")
    s1=$(cpu_ns "$sim_pid")
    echo "  $direct"
    [[ $(field ok "$direct") == 1 ]] || failed=1
    [[ -n $s0 && -n $s1 ]] && sim_ns=$((sim_ns + s1 - s0))

    ticks0=$(cpu_ticks "$host_pid")
    ns0=$(cpu_ns "$host_pid")
    sample_rss "$w" &
    sampler=$!
    relay=$(run_bench --ws "$host_port" -w "$w")
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    ticks1=$(cpu_ticks "$host_pid")
    ns1=$(cpu_ns "$host_pid")
    echo "  $relay"
    [[ $(field ok "$relay") == 1 ]] || failed=1
    host_ticks=$((host_ticks + ticks1 - ticks0))
    [[ -n $ns0 && -n $ns1 ]] && host_ns=$((host_ns + ns1 - ns0))

    for k in p50_us p99_us fps client_cpu_us; do
      res[$w.d.$k]+=" $(field $k "$direct")"
      res[$w.r.$k]+=" $(field $k "$relay")"
    done
  done

  n=$((repeat * (frames + warmup)))
  res[$w.cpu]=$(awk -v d=$host_ticks -v t="$clk_tck" -v n=$n 'BEGIN { printf "%.1f", d / t * 1e6 / n }')
  res[$w.cpuns]=$(awk -v d=$host_ns -v n=$n 'BEGIN { printf "%.1f", d / 1e3 / n }')
  res[$w.simns]=$(awk -v d=$sim_ns -v n=$n 'BEGIN { printf "%.1f", d / 1e3 / n }')
  res[$w.rss_during]=$(cat "$work/rss_max_$w" 2>/dev/null || echo "?")
done

rss_after=$(mem_kib "$host_pid" VmRSS)
hwm_after=$(mem_kib "$host_pid" VmHWM)
anon_after=$(mem_kib "$host_pid" RssAnon)
stop_group "$host_pid"
host_status=$stop_status
host_pid=""
stop_group "$sim_pid"
sim_status=$stop_status
sim_pid=""
leftover=$(grep -c -E ' (ERROR|WARN) ' "$work/host.err" || true)

# The middle value of a list of numbers ("-" when none).
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { print NR ? a[int((NR + 1) / 2)] : "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

echo
echo "medians of $repeat run(s) each; CPU = host utime+stime per relayed frame (schedstat sum of live threads in brackets)"
printf '%-6s | %-25s | %-25s | %-9s | %-9s | %s\n' window "direct p50/p99 us, fps" "host p50/p99 us, fps" \
  "p50 h/d" "fps h/d" "host CPU us/frame"
for w in $windows; do
  dp50=$(median "${res[$w.d.p50_us]}") dp99=$(median "${res[$w.d.p99_us]}") dfps=$(median "${res[$w.d.fps]}")
  rp50=$(median "${res[$w.r.p50_us]}") rp99=$(median "${res[$w.r.p99_us]}") rfps=$(median "${res[$w.r.fps]}")
  printf '%-6s | %-25s | %-25s | %-9s | %-9s | %s [%s]\n' "$w" "$dp50/$dp99, $dfps" "$rp50/$rp99, $rfps" \
    "$(ratio "$rp50" "$dp50")" "$(ratio "$rfps" "$dfps")" "${res[$w.cpu]}" "${res[$w.cpuns]}"
done
echo
sim_cpu=""
for w in $windows; do sim_cpu+=" w$w:${res[$w.simns]}"; done
echo "direct echo simulator CPU us/frame (schedstat), for reference:$sim_cpu"
client_cpu=""
for w in $windows; do
  client_cpu+=" w$w: direct $(median "${res[$w.d.client_cpu_us]}"), host $(median "${res[$w.r.client_cpu_us]}");"
done
echo "benchmark client CPU us/frame (medians):${client_cpu%;}"
rss_during=""
for w in $windows; do rss_during+=" w$w:${res[$w.rss_during]}"; done
echo "host memory KiB: idle VmRSS $rss_idle (RssAnon $anon_idle, RssFile $file_idle), max VmRSS sampled during runs:$rss_during,"
echo "  VmRSS after $rss_after (RssAnon $anon_after), peak VmHWM $hwm_after (VmHWM at idle $hwm_idle)"
echo "host exit status after SIGTERM: $host_status; direct simulator: $sim_status; warnings/errors in host log: $leftover"
if ((failed)); then
  echo "FAILED: at least one run did not return every frame intact (see lines above)" >&2
  exit 1
fi
