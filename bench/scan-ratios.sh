#!/bin/sh
# The scan's speed as ratios measured side by side in one run: `korvane scan` of an image file
# against `openssl dgst -sha256` of the same file, and `scan --order both` against one order,
# unaligned, on every core and on two (`taskset -c 0,1`). Each command runs ROUNDS times in turn
# with the others, the image in the page cache, and the median of its wall times is taken, so
# that what other work does to the machine falls on all of them alike; their processor time too.
# Run by hand, not by ctest:
#
#   bench/scan-ratios.sh [BUILD_DIR [MIB [ROUNDS [OTHER_KORVANE]]]]
#
# BUILD_DIR is build/release by default; MIB (default 128) the size of the image that
# korvane_make_image writes (MIB / 4 blocks among noise, zeros and text); ROUNDS (default 9).
# With OTHER_KORVANE, another build of the program (an older one) is timed in the same rounds,
# and its lines follow, so that before and after come from one run. Needs /usr/bin/time and bc.
set -eu

build=${1:-build/release}
mib=${2:-128}
rounds=${3:-9}
other=${4:-}
korvane=$(realpath "$build/cli/korvane")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT
image=$work/image.img
"$(realpath "$build/bench/korvane_make_image")" "$image" "$mib" "$((mib / 4))"
cat "$image" >/dev/null

# seconds NAME COMMAND...: appends the wall time of one run to $work/NAME and its processor time
# (user and system, all threads) to $work/NAME.cpu.
seconds() {
    name=$1
    shift
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
    read -r wall user system <"$work/time"
    echo "$wall" >>"$work/$name"
    echo "$user + $system" | bc >>"$work/$name.cpu"
}

# median FILE: the median of the times in $work/FILE.
median() {
    sort -n "$work/$1" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

programs="new"
[ -n "$other" ] && programs="new other"
for i in $(seq "$rounds"); do
    for cores in all two; do
        pin=""
        [ "$cores" = two ] && pin="taskset -c 0,1"
        seconds "sha-$cores" $pin openssl dgst -sha256 "$image"
        for program in $programs; do
            binary=$korvane
            [ "$program" = other ] && binary=$other
            seconds "one-$program-$cores" $pin "$binary" scan "$image"
            seconds "both-$program-$cores" $pin "$binary" scan --order both "$image"
        done
    done
done

# The processor time is what a busy machine changes least: a scan on two idle cores takes at
# least half of it.
echo "$mib MiB image, $rounds rounds, medians; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for cores in all two; do
    for kind in "" .cpu; do
        sha=$(median "sha-$cores$kind")
        for program in $programs; do
            one=$(median "one-$program-$cores$kind")
            both=$(median "both-$program-$cores$kind")
            printf '%-5s %-3s cores %-4s sha256 %6.3f s  scan %6.3f s (%5.2f x sha256)  both %6.3f s (%5.2f x one order)\n' \
                "$program" "$cores" "${kind:-wall}" "$sha" "$one" "$(echo "$one / $sha" | bc -l)" \
                "$both" "$(echo "$both / $one" | bc -l)"
        done
    done
done
