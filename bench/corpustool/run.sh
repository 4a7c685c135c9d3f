#!/usr/bin/env bash
# Times the corpus tool on a deterministic corpus of 10,000 documents (about
# 20 MB): the build and the 10-fold cross-validation as whole runs, their
# stages (bench/corpustool/split.cpp), and scikit-learn's CountVectorizer +
# MultinomialNB 10-fold cross-validation of the same corpus. Run by hand;
# needs build/64 (scripts/build --only 64) and Debian's python3-sklearn.
#   bench/corpustool/run.sh [WORKDIR]     (default /tmp/quarvel-corpus-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-/tmp/quarvel-corpus-bench}
corpus=$work/corpus10k
tool=build/64/bin/quarveltool64

mkdir -p "$work"
if [ ! -d "$corpus" ]; then
  /usr/bin/python3 bench/corpustool/make_corpus.py "$corpus" 10000 20
fi
echo "corpus: $(find "$corpus" -name '*.txt' | wc -l) documents, $(cat "$corpus"/*/*.txt | wc -c) bytes"


seconds() { local start=$(date +%s.%N); "$@" >/dev/null; echo "$(date +%s.%N) - $start" | bc; }
echo "tool -build: $(seconds "$tool" -build -dir "$corpus" -filter '*.txt') s"
echo "tool -test:  $(seconds "$tool" -test -dir "$corpus" -filter '*.txt') s"
build/64/bin/corpustool_split "$corpus"
/usr/bin/python3 bench/corpustool/sklearn_cv.py "$corpus"
