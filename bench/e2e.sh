#!/usr/bin/env bash
# End-to-end timing of the corpus tool's 10-fold cross-validation against
# scikit-learn (its in-process time) and fastText on four deterministic corpora,
# with whole-process times and peak memory of each. Run by hand; not a test.
# Usage: bench/e2e.sh [--repeat N] [--scale K] [--out DIR] [--baseline TOOL]
#                     [--corpora LIST] [--no-fasttext]       (details: bench/e2e.py)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap
if [ ! -x build/64/bin/quarveltool64 ]; then
  scripts/build --only 64
fi
# Debian's interpreter: scikit-learn comes from the python3-sklearn package.
exec /usr/bin/python3 bench/e2e.py "$@"
