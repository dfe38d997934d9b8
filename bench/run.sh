#!/usr/bin/env bash
# The cost of d88cut beside the least work its job can take, on D88 files and on the 2HD disk
# as raw, FDI, NFD, IMD, TD0 (as stored and packed), HFE (versions 1 and 3), SCP, MFI files and
# a KryoFlux stream set (SCP also of 5 and 255 revolutions, each the same flux);
# of d88conv turning the 2HD disk as D88, raw, HFE and SCP into a D88 file, beside reading the
# input and writing a file of the output's size. Builds in build-bench (Release), makes the
# images with the tests' builder, measures d88cut, the floor program and cat on each (wall and
# processor time, system calls, peak memory; on SCP also d88cut bound to one processor), and
# d88ls -t on small hostile SCP and MFI files; prints the figures, the targets and the in-process
# readSectors benchmark. Exits 1 on a miss.
#
#     bench/run.sh                     RUNS (default 301) sets the timed runs per program;
#     D88CUT=/other/d88cut bench/run.sh  measures another build of d88cut against the same floor;
#     D88LS=/other/d88ls                 another build of d88ls.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${RUNS:-301}

for needed in strace /usr/bin/time taskset; do
    if ! command -v "$needed" >/dev/null; then
        echo "bench/run.sh needs strace, GNU time and taskset: apt-get install -y strace time" \
            "util-linux" >&2
        exit 1
    fi
done

mkdir -p "$build"
echo "building in $build (log: $build/bench-build.log)"
{
    cmake -S "$root" -B "$build" -DD88CUT_BENCH=ON -DD88CUT_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" &&
        cmake --build "$build" -j"$(nproc)" --target d88cut d88ls d88conv bench_floor \
            conv_floor bench_images wall_time read_sectors_bench
} >"$build/bench-build.log" 2>&1 || {
    tail -n 30 "$build/bench-build.log" >&2
    exit 1
}

d88cut=${D88CUT:-$build/d88cut}
d88ls=${D88LS:-$build/d88ls}
floor=$build/bench_floor
d88conv=${D88CONV:-$build/d88conv}
conv_floor=$build/conv_floor
cat=$(command -v cat)
taskset=$(command -v taskset)
data=$build/bench-data
work=$build/bench-work
out=$build/bench-out
rm -rf "$work" "$out"
mkdir -p "$data" "$work" "$out"
"$build/bench_images" "$data"
# Every conversion of the 2HD disk to D88 writes a file of the D88 form's size.
d88_size=$(stat -c %s "$data/standard_2hd.d88")

clean_work() {
    find "$work" -mindepth 1 -delete
}

# Total system calls of one run, counted over every process it starts.
count_syscalls() {
    local log=$1
    shift
    # @0 (bound to processor 0) as taskset does it.
    if [[ $1 == @0 ]]; then
        set -- "$taskset" -c 0 "${@:2}"
    fi
    clean_work
    (cd "$work" && strace -c -f -o "$log" "$@" >/dev/null 2>&1)
    awk '$NF == "total" { print $4 }' "$log"
}

# Peak resident memory of one run, in KiB.
peak_kib() {
    local log=$1
    shift
    # @0 (bound to processor 0) as taskset does it.
    if [[ $1 == @0 ]]; then
        set -- "$taskset" -c 0 "${@:2}"
    fi
    clean_work
    (cd "$work" && /usr/bin/time -f %M -o "$log" "$@" >/dev/null 2>&1)
    tail -n 1 "$log"
}

# The 41 files of one run, left in their own folder.
cut_into() {
    local folder=$1
    shift
    mkdir -p "$folder"
    (cd "$folder" && "$@" >/dev/null 2>&1)
}

# The words of one program's command line on one image file, one a line. The floor is told
# where a headerless layout's sectors start, and that a flux dump is read whole for nothing
# but its cost (a KryoFlux set, given to d88cut as its first file, every file of it). d88cut@1 is d88cut bound to one processor: @0 tells the timing to bind it,
# the others run it under taskset.
command_for() {
    local name=$1 file=$2
    case $name in
        d88cut) printf '%s\n' "$d88cut" "$file" ;;
        d88cut@1) printf '%s\n' @0 "$d88cut" "$file" ;;
        cat) printf '%s\n' "$cat" "$file" ;;
        d88conv) printf '%s\n' "$d88conv" "$file" out.d88 ;;
        convfloor) printf '%s\n' "$conv_floor" "$file" "$d88_size" out.d88 ;;
        floor)
            case $file in
                *.hdm) printf '%s\n' "$floor" --raw 0 "$file" ;;
                *.fdi) printf '%s\n' "$floor" --raw 4096 "$file" ;;
                *.nfd) printf '%s\n' "$floor" --raw 68112 "$file" ;;
                *.imd) printf '%s\n' "$floor" --layout 42 13 1 "$file" ;;
                *_packed.td0) printf '%s\n' "$floor" --td0-packed "$file" ;;
                *.td0) printf '%s\n' "$floor" --layout 33 4 9 "$file" ;;
                *.hfe | *.scp | *.mfi) printf '%s\n' "$floor" --flux "$file" ;;
                *00.0.raw) printf '%s\n' "$floor" --flux "${file%00.0.raw}"[0-9][0-9].[01].raw ;;
                *) printf '%s\n' "$floor" "$file" ;;
            esac
            ;;
    esac
}

# Wall time of the programs on one image, taking turns, then their system calls and memory.
declare -A wall fastest timed processor calls peak
measured=()
measure() {
    local image=$1
    shift
    local file=$data/$image args=() name timings lines i=0 command
    for name in "$@"; do
        mapfile -t command < <(command_for "$name" "$file")
        args+=(-- "${command[@]}")
    done
    timings=$("$build/wall_time" "$runs" "$work" "${args[@]}")
    mapfile -t lines <<<"$timings"
    for name in "$@"; do
        local key=$image/$name
        mapfile -t command < <(command_for "$name" "$file")
        read -r "wall[$key]" "fastest[$key]" "timed[$key]" "processor[$key]" <<<"${lines[i]}"
        i=$((i + 1))
        calls[$key]=$(count_syscalls "$out/$image.$name.strace" "${command[@]}")
        peak[$key]=$(peak_kib "$out/$image.$name.time" "${command[@]}")
        measured+=("$key")
    done
}

# One program on several images, taking turns; the figures are keyed IMAGE/PROGRAM, and
# those of the first image are kept apart as IMAGE/PROGRAM+ (it is measured again here).
measure_images() {
    local name=$1 args=() image timings lines i=0 command first=1
    shift
    for image in "$@"; do
        mapfile -t command < <(command_for "$name" "$data/$image")
        args+=(-- "${command[@]}")
    done
    timings=$("$build/wall_time" "$runs" "$work" "${args[@]}")
    mapfile -t lines <<<"$timings"
    for image in "$@"; do
        local key=$image/$name
        ((first)) && key=$key+
        first=0
        mapfile -t command < <(command_for "$name" "$data/$image")
        read -r "wall[$key]" "fastest[$key]" "timed[$key]" "processor[$key]" <<<"${lines[i]}"
        i=$((i + 1))
        calls[$key]=$(count_syscalls "$out/$image.$name.strace" "${command[@]}")
        peak[$key]=$(peak_kib "$out/$image.$name.time" "${command[@]}")
        measured+=("$key")
    done
}

echo "measuring d88cut: $d88cut (median of up to $runs timed runs per program)"
measure standard_2hd.d88 d88cut floor cat
measure pair_2dd.d88 d88cut floor cat
measure crafted_2hd.d88 d88cut cat
# The same 2HD disk in the other formats the benchmark knows.
for format in hdm fdi nfd imd td0 hfe; do
    measure "standard_2hd.$format" d88cut floor cat
done
measure standard_2hd_packed.td0 d88cut floor cat
measure standard_2hd.scp d88cut d88cut@1 floor cat
measure standard_2hd_v3.hfe d88cut floor cat
measure standard_2hd.mfi d88cut floor cat
# The KryoFlux set by its first file, which d88cut is given (cat: that file alone).
measure standard_2hd00.0.raw d88cut floor cat
# SCP files of 5 and 255 revolutions, each the same flux (the first reads every sector good),
# taking turns with the file of 2: their ratios are of runs side by side.
measure_images d88cut standard_2hd.scp standard_2hd_5.scp standard_2hd_255.scp
# d88conv of the 2HD disk to D88, from each of four formats, beside the I/O floor; as named
# for it, the figures are keyed IMAGE/d88conv and IMAGE/convfloor.
for format in d88 hdm hfe scp; do
    measure "standard_2hd.$format" d88conv convfloor
done

# d88ls -t on a small SCP file that claims 160 tracks of 255 revolutions of 131,072 intervals
# each, all the same flux that never reads good: the budget per track bounds it; and on a
# small MFI file whose 168 tracks each inflate to the most a track may, of the longest times
# a value holds: each is a long gap, whatever it holds. The status is 3 (no disk of the
# title), which the timing takes for a failure: a shell turns it to 0.
declare -A hostile_wall hostile_runs hostile_processor
hostiles=(hostile_255.scp hostile.mfi)
for hostile in "${hostiles[@]}"; do
    read -r "hostile_wall[$hostile]" _ "hostile_runs[$hostile]" "hostile_processor[$hostile]" \
        < <("$build/wall_time" "${HOSTILE_RUNS:-11}" "$work" -- \
            /bin/sh -c '"$0" -t "$1" >/dev/null; test $? -eq 3' "$d88ls" "$data/$hostile") ||
        true
done

# d88ls over many dumps in one run, beside cat of the same files: it reads only what the
# plans and the probe need. --json and --sums also hash every file; they are shown, not held
# to a target.
many=$build/bench-many
many_count=${MANY:-1000}
rm -rf "$many"
mkdir -p "$many"
for ((i = 1; i <= many_count; i++)); do
    cp "$data/standard_2hd.d88" "$many/disk$(printf '%04d' "$i").d88"
done
many_files=("$many"/*.d88)
many_runs=${MANY_RUNS:-21}
mapfile -t many_lines < <("$build/wall_time" "$many_runs" "$work" \
    -- "$d88ls" "${many_files[@]}" -- "$d88ls" --json "${many_files[@]}" \
    -- "$d88ls" --sums "${many_files[@]}" -- "$cat" "${many_files[@]}")
declare -A many_wall
i=0
for name in d88ls "d88ls --json" "d88ls --sums" cat; do
    read -r "many_wall[$name]" _ _ <<<"${many_lines[i]}"
    i=$((i + 1))
done

echo
printf '%-20s %-8s %12s %12s %6s %12s %10s %10s\n' image program "wall µs" "fastest µs" runs \
    "cpu µs" syscalls "peak KiB"
for key in "${measured[@]}"; do
    printf '%-20s %-8s %12s %12s %6s %12s %10s %10s\n' "${key%/*}" "${key#*/}" "${wall[$key]}" \
        "${fastest[$key]}" "${timed[$key]}" "${processor[$key]}" "${calls[$key]}" "${peak[$key]}"
done
for hostile in "${hostiles[@]}"; do
    printf '%-20s %-8s %12s %12s %6s %12s\n' "$hostile" "d88ls -t" \
        "${hostile_wall[$hostile]:-failed}" "" "${hostile_runs[$hostile]:-0}" \
        "${hostile_processor[$hostile]:-}"
done

misses=0
# Prints one target: what, the measured ratio or value, the limit, and PASS or MISS.
target() {
    local what=$1 value=$2 limit=$3 verdict=PASS
    if ! awk -v v="$value" -v l="$limit" 'BEGIN { exit !(v <= l) }'; then
        verdict=MISS
        misses=$((misses + 1))
    fi
    printf '%-44s %10s %10s   %s\n' "$what" "$value" "$limit" "$verdict"
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
}

largest_peak=0
largest_flux_peak=0
for key in "${measured[@]}"; do
    [[ ${key#*/} == d88cut* ]] || continue
    case $key in
        *.hfe/* | *.scp/* | *.mfi/* | *.raw/*)
            ((peak[$key] > largest_flux_peak)) && largest_flux_peak=${peak[$key]} ;;
        *)
            ((peak[$key] > largest_peak)) && largest_peak=${peak[$key]} ;;
    esac
done

echo
printf '%-44s %10s %10s   %s\n' target measured limit result
for image in standard_2hd.d88 standard_2hd.hdm standard_2hd.fdi standard_2hd.nfd; do
    target "${image#standard_2hd.} 2HD: wall, d88cut / floor" \
        "$(ratio "${wall[$image/d88cut]}" "${wall[$image/floor]}")" 1.100
    target "${image#standard_2hd.} 2HD: system calls, d88cut / floor" \
        "$(ratio "${calls[$image/d88cut]}" "${calls[$image/floor]}")" 1.500
done
# IMD and TD0 beside a floor that knows their layout (packed TD0: that unpacks it once).
for image in standard_2hd.imd standard_2hd.td0 standard_2hd_packed.td0; do
    target "${image#standard_2hd} 2HD: wall, d88cut / floor" \
        "$(ratio "${wall[$image/d88cut]}" "${wall[$image/floor]}")" 1.000
done
target "crafted 2HD: wall, d88cut / cat" \
    "$(ratio "${wall[crafted_2hd.d88/d88cut]}" "${wall[crafted_2hd.d88/cat]}")" 3.000
target "peak memory of d88cut, largest (KiB)" "$largest_peak" 4096
for image in standard_2hd.hfe standard_2hd_v3.hfe standard_2hd.scp standard_2hd.mfi \
    standard_2hd00.0.raw; do
    case $image in
        *_v3.hfe) label="hfe v3" ;;
        *.raw) label=kryoflux ;;
        *) label=${image#standard_2hd.} ;;
    esac
    target "$label 2HD: wall, d88cut / floor" \
        "$(ratio "${wall[$image/d88cut]}" "${wall[$image/floor]}")" 1.300
done
for revolutions in 5 255; do
    target "scp of $revolutions revolutions: wall / 2 revolutions" \
        "$(ratio "${wall[standard_2hd_$revolutions.scp/d88cut]}" \
            "${wall[standard_2hd.scp/d88cut+]}")" 1.200
done
target "scp 2HD: processor time, all / one processor" \
    "$(ratio "${processor[standard_2hd.scp/d88cut]}" \
        "${processor[standard_2hd.scp/d88cut@1]}")" 1.250
target "peak memory of d88cut on flux (KiB)" "$largest_flux_peak" 8192
target "hostile scp: d88ls -t wall (µs)" "${hostile_wall[hostile_255.scp]:-99999999}" 1000000
target "hostile mfi: d88ls -t wall (µs)" "${hostile_wall[hostile.mfi]:-99999999}" 1000000
for format in d88 hdm hfe scp; do
    target "$format 2HD to D88: wall, d88conv / I/O floor" \
        "$(ratio "${wall[standard_2hd.$format/d88conv]}" "${wall[standard_2hd.$format/convfloor]}")" \
        1.300
done
target "$many_count x 2HD in one run: wall, d88ls / cat" \
    "$(ratio "${many_wall[d88ls]}" "${many_wall[cat]}")" 1.000
echo
echo "$many_count copies of the 2HD disk in one run, median wall µs of $many_runs:"
for name in d88ls "d88ls --json" "d88ls --sums" cat; do
    printf '  %-14s %12s   %s x cat\n' "$name" "${many_wall[$name]}" \
        "$(ratio "${many_wall[$name]}" "${many_wall[cat]}")"
done

# A cheap guard that the figures are of the same work: d88cut's files equal the floor's, on
# the crafted disk and the other formats too, which hold the standard disk's sectors.
echo
for image in standard_2hd.d88 pair_2dd.d88 crafted_2hd.d88 standard_2hd.hdm standard_2hd.fdi \
    standard_2hd.nfd standard_2hd.imd standard_2hd.td0 standard_2hd_packed.td0 standard_2hd.hfe \
    standard_2hd_v3.hfe standard_2hd.scp standard_2hd_5.scp standard_2hd_255.scp standard_2hd.mfi \
    standard_2hd00.0.raw; do
    floor_image=$image
    # The floor cuts sector images only; flux dumps hold the same disk.
    [[ $image == crafted_2hd.d88 || $image == *.hfe || $image == *.scp || $image == *.mfi ||
        $image == *.raw ]] && floor_image=standard_2hd.d88
    left=$out/files/$image.d88cut
    right=$out/files/$floor_image.floor
    mapfile -t command < <(command_for d88cut "$data/$image")
    cut_into "$left" "${command[@]}"
    mapfile -t command < <(command_for floor "$data/$floor_image")
    cut_into "$right" "${command[@]}"
    count=$(find "$left" -type f | wc -l)
    if [[ $count -eq 41 ]] && diff -r "$left" "$right" >/dev/null; then
        verdict=PASS
    else
        verdict=MISS
        misses=$((misses + 1))
    fi
    printf '%-44s %10s %10s   %s\n' "files: $image d88cut = $floor_image floor" "$count" 41 \
        "$verdict"
done

# And that d88conv's work is the whole disk: its D88 file of each format is the D88 form's,
# the name aside (the other formats name no image).
for format in d88 hdm hfe scp; do
    clean_work
    (cd "$work" && "$d88conv" "$data/standard_2hd.$format" out.d88 >/dev/null 2>&1) || true
    if cmp -s -i 17 "$work/out.d88" "$data/standard_2hd.d88"; then
        verdict=PASS
    else
        verdict=MISS
        misses=$((misses + 1))
    fi
    printf '%-44s %10s %10s   %s\n' "d88conv: $format 2HD to D88 = the D88 form" "" "" "$verdict"
done

echo
echo "in-process: readSectors over a whole 2HD disk (flux: decode rate as flux_transitions/s)"
"$build/read_sectors_bench" --benchmark_min_time=0.5

echo
echo "system call logs and output files: $out"
if ((misses > 0)); then
    echo "$misses target(s) missed"
    exit 1
fi
