#!/usr/bin/env bash
# The signature check of a 256 MiB download beside `minisign -V` on the same file, for both
# signature forms (plain "Ed", made with -l, and BLAKE2b-prehashed "ED").
#
# The program verifies a download that it already holds in memory, so the figure that counts is
# the time of the verify_download call on bytes in memory, set against the whole `minisign -V`
# process (which reads the file as it goes). The time of our whole process (reading 256 MiB into
# memory first) is printed as well. Each is run several times, alternately; the script prints the
# medians and the ratio verify_download / minisign -V. The goal is a ratio of at most 1.1.
#
#   bench/signature.sh [build folder (default build/bench)] [runs (default 7)] [MiB (default 256)]
#
# The build folder must hold a `bench` preset build: cmake --preset bench && cmake --build --preset bench
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-7}
mib=${3:-256}
ours="$build/bench/bench_verify_download"
[[ -x $ours ]] || { echo "no $ours: build the bench preset first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/setup.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/setup.exe" -x "$work/plain.minisig" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/setup.exe" -x "$work/hashed.minisig" >/dev/null

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "file: $mib MiB, runs: $runs (medians in ms)"
for form in plain hashed; do
  sig="$work/$form.minisig"
  # One untimed run of each, so the file is in the page cache for both.
  minisign -V -q -p "$work/key.pub" -m "$work/setup.exe" -x "$sig" >/dev/null
  "$ours" "$work/setup.exe" "$work/key.pub" "$sig" >/dev/null
  theirs=() call=() process=()
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    minisign -V -q -p "$work/key.pub" -m "$work/setup.exe" -x "$sig" >/dev/null
    theirs+=($((($(now_ns) - start) / 1000000)))
    start=$(now_ns)
    call+=("$("$ours" "$work/setup.exe" "$work/key.pub" "$sig")")
    process+=($((($(now_ns) - start) / 1000000)))
  done
  m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
  m_call=$(printf '%s\n' "${call[@]}" | median)
  m_process=$(printf '%s\n' "${process[@]}" | median)
  ratio=$(awk -v a="$m_call" -v b="$m_theirs" 'BEGIN {printf "%.2f", a / b}')
  printf '%-6s  minisign -V: %5s   verify_download: %5s   ratio: %s   (our whole process: %s)\n' \
    "$form" "$m_theirs" "$m_call" "$ratio" "$m_process"
done
