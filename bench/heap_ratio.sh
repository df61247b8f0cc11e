#!/usr/bin/env bash
# Times the labelling benchmarks of modes 0, 1 and 2 on tarnic's own heap and on the C runtime
# heap and prints, per benchmark, the ratio own heap / C runtime (target: at most 1.10).
#
# usage: bench/heap_ratio.sh [extra benchmark flags]
#   BENCH_FILTER  benchmarks to compare (default: the mode 0, 1 and 2 labellers on every class)
#   ROUNDS        alternating runs per heap, the best of which counts (default 2)
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
filter="${BENCH_FILTER:-^(ls_cc4|ls_cc8|bin_2_ls_cc4|bin_2_ls_cc8|statbig_cc8)/}"
rounds="${ROUNDS:-2}"
jobs="$(nproc 2>/dev/null || echo 4)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for heap in own crt; do
  dir="$src/build-bench-$heap"
  onoff=OFF
  [ "$heap" = own ] && onoff=ON
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARNIC_TESTS=OFF -DTARNIC_BENCH=ON \
    -DTARNIC_OWN_HEAP="$onoff" >"$out/cmake-$heap.log" ||
    { cat "$out/cmake-$heap.log"; exit 1; }
  cmake --build "$dir" -j "$jobs" --target bench_label2d >"$out/build-$heap.log" 2>&1 ||
    { tail -40 "$out/build-$heap.log"; exit 1; }
done

# The heaps take turns, so that a slow spell of the machine does not fall on one of them only.
for ((round = 1; round <= rounds; round++)); do
  for heap in crt own; do
    echo "round $round: $heap heap" >&2
    "$src/build-bench-$heap/bench/bench_label2d" --benchmark_filter="$filter" \
      --benchmark_format=json "$@" >"$out/$heap-$round.json" 2>/dev/null
  done
done

# name and CPU time in ms of every run (or its "min" statistic), the best of all rounds.
best() {
  jq -r '.benchmarks[] | select(.run_type == "iteration" or .aggregate_name == "min")
         | [.run_name, (.cpu_time * (if .time_unit == "ns" then 1e-6 elif .time_unit == "us"
                                  then 1e-3 elif .time_unit == "s" then 1e3 else 1 end))]
         | @tsv' "$out"/"$1"-*.json |
    awk -F'\t' '!($1 in t) || $2 < t[$1] { t[$1] = $2 } END { for (n in t) print n "\t" t[n] }' |
    sort
}
best crt >"$out/crt.tsv"
best own >"$out/own.tsv"

join -t $'\t' "$out/crt.tsv" "$out/own.tsv" | awk -F'\t' '
  BEGIN { printf "%-32s %12s %12s %8s\n", "benchmark", "C runtime ms", "own heap ms", "ratio"
          worst = 0 }
  { r = $3 / $2; if (r > worst) worst = r
    printf "%-32s %12.3f %12.3f %8.3f%s\n", $1, $2, $3, r, (r <= 1.10 ? "" : "  MISSED (<= 1.10)") }
  END { printf "worst ratio %.3f: target <= 1.10 %s\n", worst, (worst <= 1.10 ? "met" : "missed") }'
