#!/usr/bin/env bash
# End-to-end timing of the corpus tool against scikit-learn and fastText on the
# fortunes corpus and a synthetic corpus ten times larger. Run by hand; not a test.
# Usage: bench/e2e.sh [--repeat N] [--scale K] [--out DIR]   (details: bench/e2e.py)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap
if [ ! -x build/64/bin/quarveltool64 ]; then
  scripts/build --only 64
fi
# Debian's interpreter: scikit-learn comes from the python3-sklearn package.
exec /usr/bin/python3 bench/e2e.py "$@"
