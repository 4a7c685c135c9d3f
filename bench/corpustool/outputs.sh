#!/usr/bin/env bash
# Records everything the corpus tool's -test and -fit write, except times, so
# that two builds of the tool can be compared byte for byte:
#   bench/corpustool/outputs.sh TOOL OUTDIR CORPUS...
# For every corpus: -test under every feature-extractor version with no
# cutoff, -test with three cutoffs, a second smoothing and all three report
# files, and -fit with its report row. Console lines that carry times, and the
# two time columns of the summary file, are left out, and so are the loading
# figures (how far the loader threads came at each poll). Compare two records
# with diff -r.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
tool=$(readlink -f "$1")
out=$2
shift 2
mkdir -p "$out"

# Drops the console lines that carry times, and the loading figures, which
# show how far the loader threads had come at each poll.
console() {
  grep -v -e '^test taken: ' -e '^mean [a-z ]* time: ' | sed 's/^\(Reading documents \.\.\.\).*/\1/' || true
}
# Blanks the mean classification and training times of the summary file.
summary() { awk -F';' 'BEGIN { OFS = ";" } NR > 1 { $4 = "t"; $5 = "t" } { print }' "$1"; }

for corpus in "$@"; do
  name=$(basename "$corpus")
  for version in 3 4 5 6 7; do
    "$tool" -test -dir "$corpus" -fe_version "$version" | console >"$out/$name-test-v$version.out"
  done
  work=$(mktemp -d)
  "$tool" -test -dir "$corpus" -cutoffs 0.3 0.5 0.95 -smoothing 0.5 -report "$work/summary.csv" \
    -report_per_class "$work/per-class.csv" -report_confusion_matrix "$work/matrix.csv" |
    sed "s|$work|WORK|g" | console >"$out/$name-test-reports.out"
  summary "$work/summary.csv" >"$out/$name-summary.csv"
  cp "$work/per-class.csv" "$out/$name-per-class.csv"
  cp "$work/matrix.csv" "$out/$name-matrix.csv"
  "$tool" -fit -dir "$corpus" -fe_version 4 -report_per_class "$work/fit.csv" | console >"$out/$name-fit.out"
  cp "$work/fit.csv" "$out/$name-fit.csv"
  rm -rf "$work"
done
