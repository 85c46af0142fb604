#!/bin/sh
# The four speed ratios of the codec and the scan, each beside its goal, in one run:
#
#   1. pack    the default packer against the exhaustive search on the eight hardest 64 KiB
#              inputs (korvane_pack_ratio): the ratio in sum, the slowest input, the slowest
#              --best (goals: >= 1000 times, <= 1 ms, <= 5 ms); one thread, so run once
#   2. scan    `korvane scan` of an image against `openssl dgst -sha256` of the same file, wall
#              time, on every core and on two (`taskset -c 0,1`) (goals: below 1.0, <= 1.0)
#   3. orders  `scan --order both` against one order, unaligned, from a file (goal: <= 1.3)
#   4. unpack  the unpacker against the bit-by-bit reference reader on each real input
#              (korvane_unpack_ratio) (goals: >= 4 times on each, licence text >= 1.5 GB/s);
#              one thread, run on every core and on two
#
# It builds nothing:
#
#   bench/ratios.sh [BUILD_DIR [WORK_DIR [RUNS]]]
#
# BUILD_DIR (default build/release) holds the release build; WORK_DIR (default a new folder
# under /tmp, removed at the end) the 128 MiB image, written there by korvane_make_image (500
# blocks among noise, zeros and text) and read once before the runs, so that every command reads
# it from the page cache. The command-line ratios take the median of RUNS (default 7) runs of each
# command in turn, A B A B..., each ratio pair by pair. The machine's model and cores, and the
# load average before and after, come first and last: on a shared machine, run it when the load
# is low and more than once. It takes about two minutes.
set -eu

build=${1:-build/release}
work=${2:-$(mktemp -d)}
runs=${3:-7}
korvane=$(realpath "$build/cli/korvane")
make_image=$(realpath "$build/bench/korvane_make_image")
pack_ratio=$(realpath "$build/bench/korvane_pack_ratio")
unpack_ratio=$(realpath "$build/bench/korvane_unpack_ratio")
image=$work/ratios.img

mkdir -p "$work"
trap 'rm -f "$image"; rmdir "$work" 2>/dev/null || true' EXIT

machine() {
    model=$(lscpu | sed -n 's/^Model name: *//p')
    echo "machine: $model, $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# seconds COMMAND...: the wall time of one run, in seconds; the command's output is dropped.
seconds() {
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || {
        echo "failed: $*" >&2
        exit 1
    }
    end=$(date +%s%N)
    echo "$(((end - start) / 1000))"
}

# ratio NAME GOAL 'COMMAND A' 'COMMAND B': A and B in turn, RUNS times; prints the medians of A's
# and B's wall times and of A/B pair by pair, beside the goal.
ratio() {
    name=$1
    goal=$2
    a=$3
    b=$4
    pairs=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        # shellcheck disable=SC2086 # each command is one string of words
        ta=$(seconds $a)
        # shellcheck disable=SC2086
        tb=$(seconds $b)
        pairs="$pairs$ta $tb
"
        i=$((i + 1))
    done
    printf '%s' "$pairs" | awk -v name="$name" -v goal="$goal" '
        function median(v, n,   i, j, t) {
            for (i = 2; i <= n; i++) {
                t = v[i]
                for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]
                v[j + 1] = t
            }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        { a[NR] = $1 / 1e6; b[NR] = $2 / 1e6; r[NR] = $1 / $2 }
        END {
            printf "%-34s %6.3f s vs %6.3f s  ratio %5.2f (%5.2f to %5.2f)  goal %s\n",
                name, median(a, NR), median(b, NR), median(r, NR), min(r, NR), max(r, NR), goal
        }
        function min(v, n,   i, m) { m = v[1]; for (i = 2; i <= n; i++) if (v[i] < m) m = v[i]; return m }
        function max(v, n,   i, m) { m = v[1]; for (i = 2; i <= n; i++) if (v[i] > m) m = v[i]; return m }'
}

machine
echo

echo "== 1. pack: the default packer against the exhaustive search, one thread"
"$pack_ratio" --benchmark_enable_random_interleaving=true >"$work/pack.txt" 2>&1
sed -n '/^input /,$p' "$work/pack.txt"
echo

"$make_image" "$image" 128 500 >/dev/null
cat "$image" >/dev/null
echo "== 2. scan: korvane scan against openssl dgst -sha256 of the same 128 MiB image"
ratio "scan / sha256, every core" "below 1.0" \
    "$korvane scan $image" "openssl dgst -sha256 $image"
ratio "scan / sha256, taskset -c 0,1" "<= 1.0" \
    "taskset -c 0,1 $korvane scan $image" "taskset -c 0,1 openssl dgst -sha256 $image"
echo

echo "== 3. orders: scan --order both against one order, unaligned, from the file"
ratio "both / one order, every core" "<= 1.3" \
    "$korvane scan --order both $image" "$korvane scan $image"
ratio "both / one order, taskset -c 0,1" "<= 1.3" \
    "taskset -c 0,1 $korvane scan --order both $image" "taskset -c 0,1 $korvane scan $image"
echo

echo "== 4. unpack: the unpacker against the bit-by-bit reference reader, one thread"
"$unpack_ratio" --benchmark_enable_random_interleaving=true >"$work/unpack.txt" 2>&1
sed -n '/^input /,$p' "$work/unpack.txt"
echo "-- the same on taskset -c 0,1"
taskset -c 0,1 "$unpack_ratio" --benchmark_enable_random_interleaving=true >"$work/unpack.txt" 2>&1
sed -n '/^least /,$p' "$work/unpack.txt"
echo

machine
rm -f "$work/pack.txt" "$work/unpack.txt"
