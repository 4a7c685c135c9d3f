#!/usr/bin/python3
"""End-to-end timing of the corpus tool against scikit-learn and fastText.

Run it through bench/e2e.sh, which installs and builds what is missing.

    bench/e2e.py [--repeat N] [--scale K] [--out DIR] [--baseline TOOL]
                 [--corpora fortunes,spam,genre,synthetic] [--no-fasttext]

Four corpora, made afresh under DIR (default out/bench) by deterministic
generators:
  fortunes   scripts/corpus-fortunes (about 10,000 entries, 14 classes)
  spam       bench/corpustool/corpora.py spam (6,000 mails, 5 classes, 43 MB)
  genre      bench/corpustool/corpora.py genre (500 long texts, 15 classes)
  synthetic  K times as many documents as fortunes (default 10), made from it
             by `e2e.py synth` (deterministic, see make_synthetic)

On each corpus, in N rounds (default 3) that each run every system once, so
that the machine's load falls on all alike (medians are reported):
  tool           quarveltool64 -test (10-fold cross-validation), whole process
  baseline tool  the same with another build of the tool (--baseline), to
                 compare two builds side by side
  sklearn        CountVectorizer + MultinomialNB(alpha=0.05), every fold
                 vectorising its own training documents; its time in process
                 (reading the corpus, vectorising, fitting, predicting), after
                 the interpreter and the imports are up
  sklearn once   the same with the corpus vectorised a single time and the
                 folds sliced from the matrix
  fasttext       `fasttext supervised` with default settings, 10 folds, once
Each with its whole-process wall time and peak resident memory.

All cross-validations use the same folds: documents are ordered as the
tool orders them (class folders and files sorted by name, the file list cut
into 8 loader parts, each part shuffled by an mt19937 with its default seed),
and rotation r tests the r-th tenth of every class. Accuracy is correct
predictions over tested documents.

Helper modes (used by the main mode, handy on their own):
    e2e.py synth FORTUNES_CORPUS OUTDIR [K]
    e2e.py sklearn-cv CORPUS [--once]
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

def measured(argv, log, cwd=None):
    """Runs argv once; returns (wall seconds, peak resident KB, stdout)."""
    t0 = time.perf_counter()
    with open(log, "wb") as out:
        proc = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(log, "rb") as f:
        stdout = f.read().decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.stderr.write(stdout[-3000:])
        raise SystemExit("e2e: %s failed with exit code %d (log %s)"
                         % (" ".join(argv), proc.returncode, log))
    return seconds, usage.ru_maxrss, stdout


# The console block writes its sums as floating-point numbers: "(4531.000/10570.000)".
ACCURACY = re.compile(r"^Accuracy: \S+ \(([0-9.]+)/([0-9.]+)\)", re.M)


def tool_accuracy(stdout):
    m = ACCURACY.search(stdout)
    return float(m.group(1)) / float(m.group(2))


def last_json(stdout):
    return json.loads(stdout.strip().splitlines()[-1])


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def make_corpora(outdir, scale, names):
    made = {}
    script = os.path.abspath(__file__)
    corpora_py = os.path.join(ROOT, "bench", "corpustool", "corpora.py")
    for name in names:
        path = os.path.join(outdir, name)
        # Only what an earlier run made here goes; the folder may hold other things.
        shutil.rmtree(path, ignore_errors=True)
        made[name] = path
    fortunes = os.path.join(outdir, "fortunes")
    if "fortunes" in names or "synthetic" in names:
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "corpus-fortunes"), fortunes],
                       check=True, stdout=subprocess.DEVNULL)
    if "synthetic" in names:
        subprocess.run([sys.executable, script, "synth", fortunes, made["synthetic"], str(scale)],
                       check=True, stdout=subprocess.DEVNULL)
    for kind in ("spam", "genre"):
        if kind in names:
            subprocess.run([sys.executable, corpora_py, kind, made[kind]], check=True, stdout=subprocess.DEVNULL)
    return made


CORPORA = ("fortunes", "spam", "genre", "synthetic")


def run_benchmark(outdir, repeat, scale, baseline, fasttext, names):
    if not os.access(TOOL, os.X_OK):
        raise SystemExit("e2e: %s is missing; run bench/e2e.sh" % TOOL)
    if fasttext and shutil.which("fasttext") is None:
        raise SystemExit("e2e: fasttext is missing; run scripts/bootstrap")
    outdir = os.path.abspath(outdir)
    logs = os.path.join(outdir, "logs")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    corpora = make_corpora(outdir, scale, names)
    script = os.path.abspath(__file__)

    # system -> (command maker, whether its own in-process time counts)
    systems = [("tool", lambda c: [TOOL, "-test", "-dir", c])]
    if baseline:
        systems.append(("baseline tool", lambda c: [os.path.abspath(baseline), "-test", "-dir", c]))
    systems.append(("sklearn", lambda c: [sys.executable, script, "sklearn-cv", c]))
    systems.append(("sklearn once", lambda c: [sys.executable, script, "sklearn-cv", c, "--once"]))

    table = []
    for name in names:
        corpus = corpora[name]
        docs, size = corpus_size(corpus)
        classes = len(read_corpus(corpus))
        print("== %s: %d classes, %d documents, %d bytes" % (name, classes, docs, size), flush=True)
        runs = {system: [] for system, _ in systems}
        # Side by side: every round runs each system once, so that the load of
        # the machine falls on all of them alike.
        for round_ in range(repeat):
            for system, command in systems:
                log = os.path.join(logs, "%s-%s-%d.log" % (name, system.replace(" ", "-"), round_))
                seconds, peak, out = measured(command(corpus), log)
                if system.endswith("tool"):
                    inproc, accuracy = seconds, tool_accuracy(out)
                else:
                    res = last_json(out)
                    inproc, accuracy = res["read_s"] + res["cv_s"], res["correct"] / res["tested"]
                runs[system].append((seconds, inproc, peak, accuracy))
        if fasttext:
            with tempfile.TemporaryDirectory(prefix="e2e-fasttext-") as work:
                seconds, peak, out = measured([sys.executable, script, "fasttext-cv", corpus, work],
                                              os.path.join(logs, name + "-fasttext.log"))
            res = last_json(out)
            runs["fasttext"] = [(seconds, res["fasttext_s"], peak, res["correct"] / res["tested"])]
        tool_s = median([r[0] for r in runs["tool"]])
        for system, values in runs.items():
            whole = median([r[0] for r in values])
            inproc = median([r[1] for r in values])
            peak = median([r[2] for r in values]) / 1024.0
            table.append((name, system, docs, size, whole, inproc, peak, values[0][3], tool_s / inproc))
            print("   %-14s %7.2f s whole, %7.2f s own, %6.0f MB peak, accuracy %.4f"
                  % (system, whole, inproc, peak, values[0][3]), flush=True)

    header = ("corpus", "system", "docs", "MB", "whole s", "own s", "peak MB", "accuracy", "tool/own")
    lines = [header]
    for name, system, docs, size, whole, inproc, peak, accuracy, ratio in table:
        lines.append((name, system, str(docs), "%.1f" % (size / 1e6), "%.2f" % whole, "%.2f" % inproc,
                      "%.0f" % peak, "%.4f" % accuracy, "%.2f" % ratio))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    rendered = []
    for k, line in enumerate(lines):
        rendered.append("| " + " | ".join(cell.ljust(w) if i < 2 else cell.rjust(w)
                                          for i, (cell, w) in enumerate(zip(line, widths))) + " |")
        if k == 0:
            rendered.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print()
    print("\n".join(rendered))
    print()
    print("whole s: wall time of the whole process; own s: for scikit-learn its time in process after the")
    print("interpreter and its imports are up (reading the corpus included), for fastText its training and")
    print("prediction processes, for the tool the whole process; medians of %d rounds, each round running" % repeat)
    print("every system once. peak MB: the process's peak resident memory (median). tool/own: the tool's")
    print("whole time divided by this system's own time (below 0.5: the tool takes less than half).")
    print("sklearn vectorises every fold's training documents afresh; sklearn once vectorises the corpus a")
    print("single time and slices the folds. All use the tool's folds.")
    print("Logs: %s" % logs)
    with open(os.path.join(outdir, "table.md"), "w") as f:
        f.write("\n".join(rendered) + "\n")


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
    repeat, scale, outdir = 3, 10, os.path.join(ROOT, "out", "bench")
    baseline, fasttext, names = None, True, list(CORPORA)
    while args:
        flag = args.pop(0)
        if flag in ("--repeat", "--scale", "--out", "--baseline", "--corpora") and args:
            value = args.pop(0)
            if flag == "--out":
                outdir = value
            elif flag == "--repeat":
                repeat = int(value)
            elif flag == "--scale":
                scale = int(value)
            elif flag == "--baseline":
                baseline = value
            else:
                names = value.split(",")
                if any(n not in CORPORA for n in names):
                    sys.stderr.write(__doc__)
                    return 2
        elif flag == "--no-fasttext":
            fasttext = False
        else:
            sys.stderr.write(__doc__)
            return 2
    run_benchmark(outdir, repeat, scale, baseline, fasttext, names)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
