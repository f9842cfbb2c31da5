#!/usr/bin/env bash
# The download thread over a delayed link against curl with eight parallel
# transfers. Two network namespaces are joined through two vde_switch hubs
# (each with a tap, one tap per namespace; the hubs and the filter run in a
# third) and a wirefilter between them that delays each direction by half
# the round trip; nginx with the project's configuration serves the
# download_many data set (fewer files, so that a run takes a few minutes)
# in the server namespace. At each round-trip time, 7 runs of each after a
# warm-up, alternating; medians, each run's time and the segments the
# server had to send again.
# KESTREL_LATENCY_FILES, _RUNS and _RTTS (milliseconds, "0 20 100") change
# the file count, the runs and the round-trip times.
# Needs root, iproute2, vde2 (vde_switch, wirefilter), nginx and curl.
# Everything made here (namespaces, switches, the filter, nginx) is removed
# by the trap, whatever way the script ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-download_latency}
build=$work/build
files=${KESTREL_LATENCY_FILES:-240}
runs=${KESTREL_LATENCY_RUNS:-7}
rtts=(${KESTREL_LATENCY_RTTS:-0 20 100})
tag=kdl$$
ns_srv=${tag}srv ns_cli=${tag}cli ns_link=${tag}link
srv_ip=10.231.7.1 cli_ip=10.231.7.2
mkdir -p "$work/nginx" "$work/vde"

for tool in ip vde_switch wirefilter curl; do
  command -v "$tool" >/dev/null || { echo "download_latency: $tool is missing" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "download_latency: needs root (network namespaces)" >&2; exit 1; }

. "$root/bench/lib.sh"
. "$root/scripts/lib/nginx.sh"

# With 8 processors or more, the link's three processes and nginx get one
# each and both clients share the rest. The link is carried by those
# processes: when a client's threads share their processors, they drop
# packets, and the run measures the losses rather than the client.
mapfile -t cpus < <(bench_cpus)
if [ "${#cpus[@]}" -ge 8 ]; then
  n=${#cpus[@]}
  cpu_a=${cpus[n - 1]} cpu_b=${cpus[n - 2]} cpu_filter=${cpus[n - 3]} cpu_nginx=${cpus[n - 4]}
  cpu_clients=$(IFS=,; echo "${cpus[*]:0:n-4}")
  on() { local where=$1; shift; taskset -c "$where" "$@"; }
else
  cpu_a="" cpu_b="" cpu_filter="" cpu_nginx="" cpu_clients=""
  on() { shift; "$@"; }
fi
bench_build "$build" bench_download_many
ours=$build/bench/download_many/bench_download_many

stamp="$files v1"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating $files files under $work/www"
  rm -rf "$work/www" "$work/host"
  "$ours" generate "$work/www" "$work/host" "$files"
  echo "$stamp" >"$work/stamp"
fi

pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do nginx_end "$pid"; done
  for f in "$work"/vde/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  for ns in "$ns_srv" "$ns_cli" "$ns_link"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work/vde" "$work/curl"
}
trap cleanup EXIT INT TERM

# The link: tap A on hub A, tap B on hub B, wirefilter joining the hubs.
# The switches and the filter pass frames to each other as datagrams on
# local sockets, which queue only 10 of them by default, fewer than a burst
# of eight connections brings. They run in a namespace of their own whose
# queues are longer (the setting is per namespace; the machine's stays as
# it is). The link still loses frames when its processes fall behind, as a
# full router would: the segments resent are counted and printed.
for ns in "$ns_srv" "$ns_cli" "$ns_link"; do ip netns add "$ns"; done
ip netns exec "$ns_link" sysctl -qw net.unix.max_dgram_qlen=1024
in_link() { local where=$1; shift; on "$where" ip netns exec "$ns_link" "$@"; }
for side in a b; do
  cpu=$cpu_a
  [ "$side" = b ] && cpu=$cpu_b
  in_link "$cpu" vde_switch --daemon --hub --tap "${tag}$side" --sock "$work/vde/$side.ctl" \
    --pidfile "$work/vde/$side.pid" --mgmt "$work/vde/$side.mgmt"
done
for i in $(seq 50); do ip -n "$ns_link" link show "${tag}b" >/dev/null 2>&1 && break; sleep 0.05; done
ip -n "$ns_link" link set "${tag}a" netns "$ns_srv"
ip -n "$ns_link" link set "${tag}b" netns "$ns_cli"
ip -n "$ns_srv" addr add "$srv_ip/24" dev "${tag}a"
ip -n "$ns_cli" addr add "$cli_ip/24" dev "${tag}b"
# Each run starts from a fresh connection state: the kernel otherwise keeps
# what it learnt of the peer (the slow-start threshold after a loss, the
# round-trip time) from the run before, so that one client's losses would
# slow the next client's start.
for ns in "$ns_srv" "$ns_cli"; do
  ip -n "$ns" link set lo up
  ip netns exec "$ns" sysctl -qw net.ipv4.tcp_no_metrics_save=1
done
ip -n "$ns_srv" link set "${tag}a" up
ip -n "$ns_cli" link set "${tag}b" up

# nginx with the project's configuration, listening on the server's side.
port=8080
nginx_write_conf "$work/nginx" "$work/www" "$port" off
sed -i "s|listen 127.0.0.1:$port|listen $srv_ip:$port|" "$work/nginx/nginx.conf"
# Started as a plain command, not through the function `on`: in the
# background a function runs in a subshell of its own, and $! would name
# that subshell instead of nginx, which the trap would then miss.
pin=()
[ -z "$cpu_nginx" ] || pin=(taskset -c "$cpu_nginx")
"${pin[@]}" ip netns exec "$ns_srv" /usr/sbin/nginx -e "$work/nginx/error.log" -p "$work/nginx/" \
  -c "$work/nginx/nginx.conf" &
pids+=($!)
filter_pid=""
answers() { ip netns exec "$ns_cli" bash -c "exec 3<>/dev/tcp/$srv_ip/$port" 2>/dev/null; }
set_rtt() {  # milliseconds; wirefilter delays each direction by half
  if [ -n "$filter_pid" ]; then
    kill "$filter_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$filter_pid" 2>/dev/null || break; sleep 0.02; done
  fi
  rm -f "$work/vde/filter.pid"
  in_link "$cpu_filter" wirefilter -v "$work/vde/a.ctl:$work/vde/b.ctl" -d "$(($1 / 2))+0" \
    --daemon --pidfile "$work/vde/filter.pid"
  for _ in $(seq 100); do [ -s "$work/vde/filter.pid" ] && break; sleep 0.02; done
  filter_pid=$(cat "$work/vde/filter.pid")
  for _ in $(seq 100); do answers && return 0; sleep 0.05; done
  echo "download_latency: the link does not carry packets" >&2
  exit 1
}

ms() { local t; for t in "$@"; do printf ' %d' $((t / 1000000)); done; }
# Segments the server's side has sent again (lost on the link, or late).
resent() { ip netns exec "$ns_srv" awk '$1 == "Tcp:" && $2 ~ /^[0-9]/ { print $13 }' /proc/net/snmp; }

base_url="http://$srv_ip:$port/"
sed "s|^|$base_url|" "$work/www/paths.txt" >"$work/urls.txt"

run_ours() {
  rm -rf "$work/host/UpdateTemp/update"
  on "$cpu_clients" ip netns exec "$ns_cli" "$ours" run "$work/host" "$base_url" "$files"
}
run_curl() {
  rm -rf "$work/curl"
  mkdir -p "$work/curl"
  (cd "$work/curl" && on "$cpu_clients" ip netns exec "$ns_cli" curl -s --fail --parallel --parallel-max 8 \
    --remote-name-all $(cat "$work/urls.txt") 2>/dev/null)
  [ "$(find "$work/curl" -type f | wc -l)" -ge "$((files - files / 10))" ] ||
    { echo "curl fetched too few" >&2; exit 1; }
}

results=()
for rtt in "${rtts[@]}"; do
  set_rtt "$rtt"
  run_ours >/dev/null
  run_curl
  t_ours=() t_curl=() resent_ours=0 resent_curl=0
  for ((i = 0; i < runs; i++)); do
    r0=$(resent)
    t_curl+=("$(time_ns run_curl)")
    r1=$(resent)
    t_ours+=("$(time_ns run_ours)")
    r2=$(resent)
    resent_curl=$((resent_curl + r1 - r0)) resent_ours=$((resent_ours + r2 - r1))
  done
  echo "rtt $rtt ms, each run (ms): curl-8 $(ms "${t_curl[@]}"); ours $(ms "${t_ours[@]}")" >&2
  m() { printf '%s\n' "$@" | median; }
  results+=("$rtt $(m "${t_ours[@]}") $(m "${t_curl[@]}")")
  echo "rtt $rtt ms: ours $(m "${t_ours[@]}") ns, curl-8 $(m "${t_curl[@]}") ns;" \
    "segments the server resent, per run: ours $((resent_ours / runs)), curl $((resent_curl / runs))" >&2
done

bytes=$(du -sb "$work/www/rel/update" | cut -f1)
printf '%d files, %.1f MiB\n' "$files" "$(echo "$bytes / 1048576" | bc -l)"
for r in "${results[@]}"; do
  set -- $r
  awk -v rtt="$1" -v o="$2" -v c="$3" 'BEGIN {
    printf "rtt %d ms: ours %.2f s, curl --parallel-max 8 %.2f s\n", rtt, o / 1e9, c / 1e9 }'
done
for r in "${results[@]}"; do
  set -- $r
  awk -v rtt="$1" -v o="$2" -v c="$3" 'BEGIN {
    printf "download at rtt %d ms: ours/curl-parallel-8 = %.3f (goal <= 1.0)\n", rtt, o / c }'
done
