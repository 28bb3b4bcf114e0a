#!/usr/bin/env bash
# The signature check of a 256 MiB download beside `minisign -V` on the same file, for both
# signature forms (plain "Ed", made with -l, and BLAKE2b-prehashed "ED").
#
# The program verifies a download that it already holds in memory, so the figure that counts is
# the time of the verify_download call on bytes in memory, set against the whole `minisign -V`
# process (which reads the file as it goes). The time of our whole process (reading 256 MiB into
# memory first) is printed as well. Each is run several times, alternately; the script prints the
# medians with their spread, and the ratio verify_download / minisign -V of each pair of runs with
# its median and spread. The last lines, "SUMMARY ratio verify_<form>_vs_minisign <r>", are for
# scripts/bench.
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
spread() { sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo ".." hi}'; }
summary=()

echo "file: $mib MiB, $runs alternating runs (ms: median (spread))"
for form in plain hashed; do
  sig="$work/$form.minisig"
  # One untimed run of each, so the file is in the page cache for both.
  minisign -V -q -p "$work/key.pub" -m "$work/setup.exe" -x "$sig" >/dev/null
  "$ours" "$work/setup.exe" "$work/key.pub" "$sig" >/dev/null
  theirs=() call=() process=() ratios=()
  for ((i = 0; i < runs; i++)); do
    # Alternate which of the two goes first.
    for turn in 0 1; do
      if (( (i + turn) % 2 == 0 )); then
        start=$(now_ns)
        minisign -V -q -p "$work/key.pub" -m "$work/setup.exe" -x "$sig" >/dev/null
        t_theirs=$(( ($(now_ns) - start) / 1000 ))
      else
        start=$(now_ns)
        t_call=$("$ours" "$work/setup.exe" "$work/key.pub" "$sig")
        process+=($((($(now_ns) - start) / 1000000)))
      fi
    done
    theirs+=("$(awk -v t="$t_theirs" 'BEGIN {printf "%.1f", t / 1000}')")
    call+=("$t_call")
    ratios+=("$(awk -v a="$t_call" -v b="$t_theirs" 'BEGIN {printf "%.3f", a / (b / 1000)}')")
  done
  m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
  m_call=$(printf '%s\n' "${call[@]}" | median)
  m_process=$(printf '%s\n' "${process[@]}" | median)
  m_ratio=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-6s  minisign -V: %6s (%s)   verify_download: %6s (%s)   ratio: %.2f (%s)   (our whole process: %s)\n' \
    "$form" "$m_theirs" "$(printf '%s\n' "${theirs[@]}" | spread)" "$m_call" \
    "$(printf '%s\n' "${call[@]}" | spread)" "$m_ratio" "$(printf '%s\n' "${ratios[@]}" | spread)" "$m_process"
  summary+=("$(printf 'SUMMARY ratio verify_%s_vs_minisign %.2f' "$form" "$m_ratio")")
done
printf '%s\n' "${summary[@]}"
