#!/usr/bin/env bash
# Prints the line and branch coverage of image/ and tool/ that a corpus reaches, per fuzz target
# and for all of them together: builds the targets with clang's source-based coverage in
# build-cov, runs each once over its seeds and the folders given, and reports with llvm-cov. A
# folder holding corpus-TARGET folders (as .ci/run leaves in build-fuzz) gives each target its
# own; any other folder is run by every target.
#
#     fuzz/coverage.sh [FOLDER...]
set -euo pipefail
cd "$(dirname "$0")/.."

tool() {  # the versioned LLVM tool when there is one
    command -v "$1-14" || command -v "$1"
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)
dir=$PWD/build-cov
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DD88CUT_FUZZ=ON -DD88CUT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j "$(($(nproc) < 8 ? $(nproc) : 8))" >/dev/null

# Each target defines LLVMFuzzerTestOneInput, which llvm-cov reports as mismatched data; that
# function lies outside the folders reported.
report() {  # PROFILE OBJECT... [-- SOURCE...]
    local profile=$1 objects=() sources=()
    shift
    while [[ $# -gt 0 && $1 != -- ]]; do
        objects+=(-object "$1")
        shift
    done
    [[ $# -gt 0 ]] && shift && sources=("$@")
    "$cov" report "${objects[@]:1}" -instr-profile="$profile" -show-region-summary=false \
        -show-instantiation-summary=false -show-branch-summary "${sources[@]}" \
        2> >(grep -v 'functions have mismatched data' >&2)
}
# The lines and branches of one folder, in words, from a report of every file (named from the
# top of the tree, as every target holds files of fuzz/ and image/).
totals() {  # FOLDER
    awk -v folder="$1/" 'index($1, folder) == 1 && NF >= 10 {
            lines += $5; missedLines += $6; branches += $8; missedBranches += $9 }
        END { if (lines == 0) { printf "not linked"; exit }
            printf "lines %d of %d (%.2f%%), branches %d of %d (%.2f%%)",
                lines - missedLines, lines, 100 * (lines - missedLines) / lines,
                branches - missedBranches, branches,
                branches ? 100 * (branches - missedBranches) / branches : 0 }'
}

rm -rf "$dir/profiles"
mkdir -p "$dir/profiles"
targets=()
while read -r target max_len; do
    targets+=("$target")
    corpora=("$dir/fuzz-seeds/$target")
    for folder in "$@"; do
        if [[ -d $folder/corpus-$target ]]; then
            corpora+=("$folder/corpus-$target")
        elif ! compgen -G "$folder/corpus-*" >/dev/null; then
            corpora+=("$folder")
        fi
    done
    # -runs=0 runs every input of the corpora once and adds nothing to them.
    LLVM_PROFILE_FILE="$dir/profiles/$target-%p.profraw" \
        "$dir/$target" -runs=0 -max_len="$max_len" -close_fd_mask=3 "${corpora[@]}" \
        >"$dir/$target.log" 2>&1 || {
        echo "$target failed on the corpus:"
        tail -n 30 "$dir/$target.log"
        exit 1
    }
    "$profdata" merge -sparse "$dir/profiles/$target"-*.profraw -o "$dir/$target.profdata"
done <"$dir/fuzz-targets.txt"
"$profdata" merge -sparse "$dir"/profiles/*.profraw -o "$dir/coverage.profdata"

objects=()
for target in "${targets[@]}"; do
    objects+=("$dir/$target")
done
report "$dir/coverage.profdata" "${objects[@]}" -- "$PWD/image" "$PWD/tool"
echo
for target in "${targets[@]}"; do
    report "$dir/$target.profdata" "$dir/$target" >"$dir/$target.report"
    for folder in image tool; do
        printf '%-12s %-7s %s\n' "$target" "$folder/" "$(totals "$folder" <"$dir/$target.report")"
    done
done
report "$dir/coverage.profdata" "${objects[@]}" >"$dir/all.report"
for folder in image tool; do
    printf '%-12s %-7s %s\n' all "$folder/" "$(totals "$folder" <"$dir/all.report")"
done
