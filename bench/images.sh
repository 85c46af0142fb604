#!/bin/sh
# The whole-image commands on large images, beside the programs that only read or copy one:
# times and peak memory of `openssl dgst -sha256`, `cp`, `korvane scan`, `korvane extract`, and
# `korvane rebuild` without edits and with 30 blocks edited (made smaller, so they go back in
# place), on images of 1 GiB and 4 GiB (dense) and of 4 GiB (sparse), each with 1000 blocks.
# Every command runs once after one read of the image, so that the page cache holds it for all
# alike. On the sparse image the scan passes over the holes, which the SHA-256 that extract and
# rebuild record of the image must still take: the dense images are the fair comparison of
# extract with scan, the sparse one shows that holes stay holes.
# Run by hand, not by ctest:
#
#   bench/images.sh [BUILD_DIR [WORK_DIR [SIZES]]]
#
# BUILD_DIR is build/release by default; WORK_DIR (default /work/tmp/korvane-images) holds the
# images and outputs while the script runs and is removed at its end; SIZES lists the images as
# MIB:KIND (default "1024:dense 4096:dense 4096:sparse"). It needs /usr/bin/time and about 3 times
# the dense images' size free on the disk; `df -h` first. The passes over the image alone follow
# each table, from korvane_bench (ImagePass).
set -eu

build=${1:-build/release}
work=${2:-/work/tmp/korvane-images}
sizes=${3:-"1024:dense 4096:dense 4096:sparse"}
korvane=$(realpath "$build/cli/korvane")
make_image=$(realpath "$build/bench/korvane_make_image")
blocks=1000
edits=30

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: one line of the table, elapsed seconds and peak resident memory.
run() {
    name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/errors" || {
        cat "$work/errors" >&2
        exit 1
    }
    read -r seconds kilobytes <"$work/time"
    printf '%-22s %9s s %9s MB\n' "$name" "$seconds" "$((kilobytes / 1000))"
}

for size in $sizes; do
    mib=${size%%:*}
    kind=${size#*:}
    image=$work/image.img
    rm -rf "$work/blocks" "$work"/*.img
    if [ "$kind" = sparse ]; then
        "$make_image" "$image" "$mib" "$blocks" --sparse
    else
        "$make_image" "$image" "$mib" "$blocks"
    fi
    echo "== $mib MiB $kind image, $blocks blocks ($(du -h "$image" | cut -f1) on disk)"
    # On the disk before anything is timed, as an image to extract from has long been: else the
    # one sync of extract's folder would write the new image's pages out too.
    sync
    cat "$image" >/dev/null
    run "openssl dgst -sha256" openssl dgst -sha256 "$image"
    run "cp" cp "$image" "$work/copy.img"
    rm -f "$work/copy.img"
    run "korvane scan" "$korvane" scan "$image"
    run "korvane extract" "$korvane" extract "$image" -d "$work/blocks"
    run "rebuild, no edits" "$korvane" rebuild "$image" "$work/blocks" -o "$work/same.img"
    cmp "$image" "$work/same.img"
    echo "   (identical; $(du -h "$work/same.img" | cut -f1) on disk)"
    rm -f "$work/same.img"
    # Each edited block's file cut to half its length packs smaller: back in place.
    for file in $(ls "$work/blocks" | grep '\.bin$' | head -n "$edits"); do
        length=$(stat -c %s "$work/blocks/$file")
        head -c "$((length / 2 + 1))" "$work/blocks/$file" >"$work/edited"
        mv "$work/edited" "$work/blocks/$file"
    done
    run "rebuild, $edits edits" "$korvane" rebuild "$image" "$work/blocks" -o "$work/edited.img"
    echo "   ($(cmp -l "$image" "$work/edited.img" | wc -l) bytes differ)"
    rm -rf "$work/blocks" "$work/edited.img"
    # The passes alone, without the folder or the output written (bench/ImagesBench.cpp).
    KORVANE_BENCH_IMAGE=$image "$build/bench/korvane_bench" --benchmark_filter=ImagePass
done
