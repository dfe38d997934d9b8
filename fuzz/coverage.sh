#!/usr/bin/env bash
# Prints the line and branch coverage of image/ and tool/ that a corpus reaches: builds the fuzz
# targets with clang's source-based coverage in build-cov, runs each once over the seed corpus
# and the folders given, and reports with llvm-cov. A folder holding corpus-TARGET folders (as
# .ci/run leaves in build-fuzz) gives each target its own; any other folder is run by all.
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
cmake --build "$dir" -j "$(nproc)" >/dev/null

targets=(d88_file_fuzz d88cut_fuzz d88ls_fuzz)
rm -rf "$dir/profiles"
mkdir -p "$dir/profiles"
for target in "${targets[@]}"; do
    corpora=("$dir/fuzz-seeds")
    for folder in "$@"; do
        if [[ -d $folder/corpus-$target ]]; then
            corpora+=("$folder/corpus-$target")
        elif ! compgen -G "$folder/corpus-*" >/dev/null; then
            corpora+=("$folder")
        fi
    done
    # -runs=0 runs every input of the corpora once and adds nothing to them.
    LLVM_PROFILE_FILE="$dir/profiles/$target-%p.profraw" \
        "$dir/$target" -runs=0 -max_len=1310720 -close_fd_mask=3 "${corpora[@]}" \
        >"$dir/$target.log" 2>&1 || {
        echo "$target failed on the corpus:"
        tail -n 30 "$dir/$target.log"
        exit 1
    }
done
"$profdata" merge -sparse "$dir"/profiles/*.profraw -o "$dir/coverage.profdata"

objects=()
for target in "${targets[@]}"; do
    objects+=(-object "$dir/$target")
done
# Each target defines LLVMFuzzerTestOneInput, which llvm-cov reports as mismatched data; that
# function lies outside the folders reported.
report() {
    "$cov" report "${objects[@]:1}" -instr-profile="$dir/coverage.profdata" \
        -show-region-summary=false -show-instantiation-summary=false -show-branch-summary "$@" \
        2> >(grep -v 'functions have mismatched data' >&2)
}
report "$PWD/image" "$PWD/tool"
echo
for folder in image tool; do
    printf '%-8s %s\n' "$folder/" "$(report "$PWD/$folder" | awk '/^TOTAL/ {
        printf "lines %s of %s covered (%s), branches %s of %s covered (%s)",
            $5 - $6, $5, $7, $8 - $9, $8, $10 }')"
done
