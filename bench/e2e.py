#!/usr/bin/python3
"""End-to-end timing of the corpus tool against scikit-learn and fastText.

Run it through bench/e2e.sh, which installs and builds what is missing.

    bench/e2e.py [--repeat N] [--scale K] [--out DIR]

Two corpora, both made afresh under DIR (default out/bench):
  fortunes   scripts/corpus-fortunes
  synthetic  K times as many documents (default 10), made from the fortunes
             corpus by `e2e.py synth` (deterministic, see make_synthetic)

On each corpus it times, as whole processes:
  tool       quarveltool64 -build, then -test -report (10-fold cross-validation)
  sklearn    CountVectorizer + MultinomialNB(alpha=0.05), 10 folds
  fasttext   `fasttext supervised` with default settings, 10 folds

All three cross-validations use the same folds: documents are ordered as the
tool orders them (class folders and files sorted by name, the file list cut
into 8 loader parts, each part shuffled by an mt19937 with its default seed),
and rotation r tests the r-th tenth of every class. Accuracy is correct
predictions over tested documents.

Helper modes (used by the main mode, handy on their own):
    e2e.py synth FORTUNES_CORPUS OUTDIR [K]
    e2e.py sklearn-cv CORPUS
    e2e.py fasttext-cv CORPUS WORKDIR
"""

import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "64", "bin", "quarveltool64")
FOLDS = 10
LOADER_PARTS = 8
SMOOTHING = 0.05

# Synthetic corpus: every document is a fortunes entry of its class in which
# each word is, with REPLACE probability, swapped for a word drawn from the
# class's own words (CLASS_SHARE of the draws) or from all classes' words.
SYNTH_SEED = 20240509
REPLACE = 0.6
CLASS_SHARE = 0.5


# ---------------------------------------------------------------- corpus

def read_corpus(corpus):
    """Class folders and their files, both sorted by name, as the tool lists them.

    Returns [(class name, [file bytes, ...]), ...]."""
    classes = []
    for name in sorted(os.listdir(corpus)):
        folder = os.path.join(corpus, name)
        if not os.path.isdir(folder):
            continue
        docs = []
        for fname in sorted(os.listdir(folder)):
            path = os.path.join(folder, fname)
            if os.path.isdir(path):
                continue
            with open(path, "rb") as f:
                docs.append(f.read())
        classes.append((name, docs))
    return classes


class Mt19937:
    """32-bit outputs of a std::mt19937 constructed with its default seed."""

    def __init__(self, seed=5489):
        mt = [seed]
        for i in range(1, 624):
            mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xFFFFFFFF)
        self._gen = random.Random()
        # Python's generator is the same twister; hand it the raw state.
        self._gen.setstate((3, tuple(mt) + (624,), None))

    def next32(self):
        return self._gen.getrandbits(32)

    def shuffle(self, items):
        for i in range(len(items) - 1, 0, -1):
            span = i + 1
            limit = 2 ** 32 - (2 ** 32 % span)
            r = self.next32()
            while r >= limit:
                r = self.next32()
            j = r % span
            items[i], items[j] = items[j], items[i]


def tool_order(classes):
    """The per-class document order the tool's corpus reader produces."""
    files = [(ci, doc) for ci, (_, docs) in enumerate(classes) for doc in docs]
    size = len(files) // LOADER_PARTS
    parts = [files[i * size:(i + 1) * size] for i in range(LOADER_PARTS - 1)]
    parts.append(files[(LOADER_PARTS - 1) * size:])
    gen = Mt19937()
    ordered = [[] for _ in classes]
    for part in parts:
        gen.shuffle(part)
        for ci, doc in part:
            ordered[ci].append(doc)
    return ordered


def rotation(ordered, r):
    """(train, test) lists of (class index, bytes) for rotation r."""
    train, test = [], []
    for ci, docs in enumerate(ordered):
        n = len(docs)
        f = n // FOLDS
        for i, doc in enumerate(docs):
            tested = (i == r % n) if n < FOLDS else (r * f <= i < (r + 1) * f)
            (test if tested else train).append((ci, doc))
    return train, test


def rotation_indexes(ordered, firsts, r):
    """(train, test) lists of corpus-order document numbers for rotation r."""
    train, test = [], []
    for ci, docs in enumerate(ordered):
        n = len(docs)
        f = n // FOLDS
        for i in range(n):
            tested = (i == r % n) if n < FOLDS else (r * f <= i < (r + 1) * f)
            (test if tested else train).append(firsts[ci] + i)
    return train, test


def corpus_size(corpus):
    docs = size = 0
    for _, files in read_corpus(corpus):
        docs += len(files)
        size += sum(len(d) for d in files)
    return docs, size


# ---------------------------------------------------------------- synthetic

def make_synthetic(source, outdir, scale):
    if os.path.exists(outdir) and os.listdir(outdir):
        raise SystemExit("e2e: %s is not empty" % outdir)
    classes = read_corpus(source)
    words = [[w for doc in docs for w in doc.split()] for _, docs in classes]
    everything = [w for ws in words for w in ws]
    rng = random.Random(SYNTH_SEED)

    def pick(seq):
        return seq[int(rng.random() * len(seq))]

    docs_total = bytes_total = 0
    for (name, docs), own in zip(classes, words):
        folder = os.path.join(outdir, name)
        os.makedirs(folder)
        count = scale * len(docs)
        digits = max(6, len(str(count)))
        for j in range(1, count + 1):
            lines = []
            for line in pick(docs).split(b"\n"):
                tokens = line.split(b" ")
                for k, tok in enumerate(tokens):
                    if tok and rng.random() < REPLACE:
                        tokens[k] = pick(own if rng.random() < CLASS_SHARE else everything)
                lines.append(b" ".join(tokens))
            text = b"\n".join(lines)
            with open(os.path.join(folder, "%0*d.txt" % (digits, j)), "wb") as f:
                f.write(text)
            docs_total += 1
            bytes_total += len(text)
    print("corpus %s: %d classes, %d documents, %d bytes"
          % (outdir, len(classes), docs_total, bytes_total))


# ---------------------------------------------------------------- comparisons

def sklearn_cv(corpus, once=False):
    """The 10 folds in scikit-learn, timed in process (after the imports).

    By default every fold vectorises its own training documents, as a sound
    evaluation must; with once=True the corpus is vectorised a single time and
    the folds slice the matrix, the quicker form many users write."""
    from sklearn.feature_extraction.text import CountVectorizer
    from sklearn.naive_bayes import MultinomialNB

    start = time.perf_counter()
    ordered = tool_order(read_corpus(corpus))
    read_s = time.perf_counter() - start
    correct = tested = 0
    if once:
        labels = [c for c, docs in enumerate(ordered) for _ in docs]
        matrix = CountVectorizer(decode_error="replace").fit_transform([d for docs in ordered for d in docs])
        firsts = [sum(len(docs) for docs in ordered[:c]) for c in range(len(ordered))]
    for r in range(FOLDS):
        if once:
            train, test = rotation_indexes(ordered, firsts, r)
            model = MultinomialNB(alpha=SMOOTHING).fit(matrix[train], [labels[i] for i in train])
            predicted = model.predict(matrix[test])
            correct += sum(int(p == labels[i]) for p, i in zip(predicted, test))
        else:
            train, test = rotation(ordered, r)
            vec = CountVectorizer(decode_error="replace")
            x = vec.fit_transform([d for _, d in train])
            model = MultinomialNB(alpha=SMOOTHING).fit(x, [c for c, _ in train])
            predicted = model.predict(vec.transform([d for _, d in test]))
            correct += sum(int(p == c) for p, (c, _) in zip(predicted, test))
        tested += len(test)
    print(json.dumps({"correct": correct, "tested": tested, "read_s": read_s,
                      "cv_s": time.perf_counter() - start - read_s,
                      "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


FT_SPACE = re.compile(rb"\s+")


def fasttext_line(ci, doc):
    # One document per line; fastText splits words on white space itself.
    return b"__label__%d %s\n" % (ci, FT_SPACE.sub(b" ", doc).strip())


def fasttext_cv(corpus, workdir):
    start = time.perf_counter()
    ordered = tool_order(read_corpus(corpus))
    correct = tested = 0
    fasttext_s = 0.0
    for r in range(FOLDS):
        train, test = rotation(ordered, r)
        train_path = os.path.join(workdir, "train.txt")
        test_path = os.path.join(workdir, "test.txt")
        model = os.path.join(workdir, "model")
        with open(train_path, "wb") as f:
            f.writelines(fasttext_line(ci, d) for ci, d in train)
        with open(test_path, "wb") as f:
            f.writelines(fasttext_line(ci, d) for ci, d in test)
        t0 = time.perf_counter()
        subprocess.run(["fasttext", "supervised", "-input", train_path, "-output", model],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = subprocess.run(["fasttext", "predict", model + ".bin", test_path],
                             check=True, stdout=subprocess.PIPE).stdout
        fasttext_s += time.perf_counter() - t0
        predicted = out.decode("ascii", "replace").split("\n")
        # A line without words gets an empty prediction: counted as wrong.
        for k, (ci, _) in enumerate(test):
            if k < len(predicted) and predicted[k].strip() == "__label__%d" % ci:
                correct += 1
        tested += len(test)
    print(json.dumps({"correct": correct, "tested": tested, "fasttext_s": fasttext_s,
                      "total_s": time.perf_counter() - start}))


# ---------------------------------------------------------------- main run

def timed(argv, log, repeat, cwd=None):
    """Runs argv `repeat` times; returns (best seconds, stdout of the best run)."""
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seconds = time.perf_counter() - t0
        with open(log, "wb") as f:
            f.write(proc.stdout)
        if proc.returncode != 0:
            sys.stderr.write(proc.stdout.decode("utf-8", "replace")[-3000:])
            raise SystemExit("e2e: %s failed with exit code %d (log %s)"
                             % (" ".join(argv), proc.returncode, log))
        if best is None or seconds < best[0]:
            best = (seconds, proc.stdout.decode("utf-8", "replace"))
    return best


# The console block writes its sums as floating-point numbers: "(4531.000/10570.000)".
ACCURACY = re.compile(r"^Accuracy: \S+ \(([0-9.]+)/([0-9.]+)\)", re.M)


def tool_accuracy(stdout, report):
    """Correct/tested from the console block, else the summary file's accuracy."""
    m = ACCURACY.search(stdout)
    if m:
        return float(m.group(1)), float(m.group(2))
    with open(report) as f:
        rows = [line.rstrip("\n").split(";") for line in f if line.strip()]
    value = float(rows[1][rows[0].index("accuracy")])
    return value, 1


def last_json(stdout):
    return json.loads(stdout.strip().splitlines()[-1])


def run_benchmark(outdir, repeat, scale):
    if not os.access(TOOL, os.X_OK):
        raise SystemExit("e2e: %s is missing; run bench/e2e.sh" % TOOL)
    if shutil.which("fasttext") is None:
        raise SystemExit("e2e: fasttext is missing; run scripts/bootstrap")
    outdir = os.path.abspath(outdir)
    logs = os.path.join(outdir, "logs")
    fortunes = os.path.join(outdir, "fortunes")
    synthetic = os.path.join(outdir, "synthetic")
    # Only what an earlier run made here goes; the folder may hold other things.
    for old in (logs, fortunes, synthetic):
        shutil.rmtree(old, ignore_errors=True)
    os.makedirs(logs)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "corpus-fortunes"), fortunes],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.abspath(__file__), "synth", fortunes, synthetic,
                    str(scale)], check=True, stdout=subprocess.DEVNULL)

    rows = []
    for name, corpus in (("fortunes", fortunes), ("synthetic", synthetic)):
        docs, size = corpus_size(corpus)
        classes = len(read_corpus(corpus))
        print("== %s: %d classes, %d documents, %d bytes" % (name, classes, docs, size), flush=True)

        def row(system, step, seconds, accuracy=None, ratio=None):
            rows.append((name, system, step, docs, size, seconds, accuracy, ratio))

        seconds, _ = timed([TOOL, "-build", "-dir", corpus],
                           os.path.join(logs, name + "-tool-build.log"), repeat)
        row("tool", "build", seconds)
        print("   tool build     %8.2f s" % seconds, flush=True)

        report = os.path.join(outdir, name + "-report.csv")
        tool_s, out = timed([TOOL, "-test", "-dir", corpus, "-report", report],
                            os.path.join(logs, name + "-tool-test.log"), repeat)
        correct, tested = tool_accuracy(out, report)
        row("tool", "10-fold", tool_s, correct / tested)
        print("   tool 10-fold   %8.2f s  accuracy %.4f" % (tool_s, correct / tested), flush=True)

        seconds, out = timed([sys.executable, os.path.abspath(__file__), "sklearn-cv", corpus],
                             os.path.join(logs, name + "-sklearn.log"), repeat)
        res = last_json(out)
        row("sklearn", "10-fold", seconds, res["correct"] / res["tested"], tool_s / seconds)
        print("   sklearn        %8.2f s  accuracy %.4f" % (seconds, res["correct"] / res["tested"]),
              flush=True)

        with tempfile.TemporaryDirectory(prefix="e2e-fasttext-") as work:
            seconds, out = timed([sys.executable, os.path.abspath(__file__), "fasttext-cv", corpus,
                                  work], os.path.join(logs, name + "-fasttext.log"), repeat)
        res = last_json(out)
        row("fasttext", "10-fold", seconds, res["correct"] / res["tested"], tool_s / seconds)
        print("   fasttext       %8.2f s  accuracy %.4f" % (seconds, res["correct"] / res["tested"]),
              flush=True)

    print()
    header = ("corpus", "system", "step", "docs", "MB", "seconds", "docs/s", "MB/s",
              "accuracy", "tool/this")
    lines = [header]
    for name, system, step, docs, size, seconds, accuracy, ratio in rows:
        lines.append((name, system, step, str(docs), "%.2f" % (size / 1e6), "%.2f" % seconds,
                      "%.0f" % (docs / seconds), "%.2f" % (size / 1e6 / seconds),
                      "" if accuracy is None else "%.4f" % accuracy,
                      "" if ratio is None else "%.3f" % ratio))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    table = []
    for k, line in enumerate(lines):
        table.append("| " + " | ".join(cell.ljust(w) if i < 3 else cell.rjust(w)
                                       for i, (cell, w) in enumerate(zip(line, widths))) + " |")
        if k == 0:
            table.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print("\n".join(table))
    print()
    print("seconds: wall time of the whole process, best of %d; docs/s and MB/s: corpus size / seconds."
          % repeat)
    print("tool/this: the tool's 10-fold time divided by this system's (below 1: the tool is faster).")
    print("Same folds for all three; the tool loads with 8 threads and then runs on one, sklearn runs")
    print("on one thread, fasttext trains with its default 12 threads (its accuracy varies a little")
    print("from run to run) and its command line writes model.bin and model.vec in every fold.")
    print("Logs: %s" % logs)
    with open(os.path.join(outdir, "table.md"), "w") as f:
        f.write("\n".join(table) + "\n")


def main(argv):
    args = argv[1:]
    if args and args[0] == "synth" and len(args) in (3, 4):
        make_synthetic(args[1], args[2], int(args[3]) if len(args) == 4 else 10)
        return 0
    if args and args[0] == "sklearn-cv" and len(args) in (2, 3):
        sklearn_cv(args[1], len(args) == 3 and args[2] == "--once")
        return 0
    if args and args[0] == "fasttext-cv" and len(args) == 3:
        fasttext_cv(args[1], args[2])
        return 0
    repeat, scale, outdir = 1, 10, os.path.join(ROOT, "out", "bench")
    while args:
        flag = args.pop(0)
        if flag in ("--repeat", "--scale", "--out") and args:
            value = args.pop(0)
            if flag == "--out":
                outdir = value
            elif flag == "--repeat":
                repeat = int(value)
            else:
                scale = int(value)
        else:
            sys.stderr.write(__doc__)
            return 2
    run_benchmark(outdir, repeat, scale)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
