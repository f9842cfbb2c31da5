# Shell helpers shared by the benchmarks. Source this file.
#   bench_build BUILD_DIR TARGET   configures (no UI, no tests) and builds
#                                  one target of this checkout
#   now                            nanoseconds since the epoch
#   median                         the median of the numbers on stdin
#   time_ns COMMAND...             runs COMMAND (its output dropped) and
#                                  prints its wall time in nanoseconds; the
#                                  script ends when COMMAND fails
#   bench_cpus                     the processors this process may run on,
#                                  one a line (from its affinity list)
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_build() {
  cmake -S "$bench_root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$1" --target "$2" >/dev/null
}

now() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

time_ns() {
  local s e
  s=$(now)
  "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  e=$(now)
  echo $((e - s))
}

bench_cpus() {
  local part
  for part in $(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status | tr ',' ' '); do
    seq "${part%-*}" "${part#*-}"
  done
}
