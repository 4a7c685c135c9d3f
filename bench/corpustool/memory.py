#!/usr/bin/python3
"""Peak resident memory of the corpus tool as the number of classes grows.

    memory.py [WORKDIR] [CLASSES...]      (default /tmp/quarvel-corpus-memory,
                                           1000 4000 20000 classes)

For every count of classes, a corpus of one short document per class (five
words of a shared vocabulary, about 30 bytes): every rotation of -test tests
each class's document against every class, so whatever a test keeps per
result and class shows at once. Runs -test, -fit and -test_external (the
corpus against itself) with the tools of build/64 and build/32 that exist,
and prints each run's peak resident memory and time. Run by hand; it makes
its corpora once in WORKDIR. With 20,000 classes -test classifies 200,000
documents against 20,000 classes: minutes, most of them in the 32-bit tool.
"""

import os
import random
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = [os.path.join(ROOT, "build", "64", "bin", "quarveltool64"),
         os.path.join(ROOT, "build", "32", "bin", "quarveltool32")]


def make_corpus(path, classes):
    if os.path.isdir(path):
        return
    rng = random.Random(classes)
    words = ["w%d" % i for i in range(3000)]
    partial = path + ".partial"
    for c in range(classes):
        folder = os.path.join(partial, "c%05d" % c)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "1.txt"), "w") as f:
            f.write(" ".join(rng.choice(words) for _ in range(5)) + "\n")
    os.rename(partial, path)


def measure(arguments):
    """Exit code, peak resident memory in MB and seconds of one run."""
    start = time.monotonic()
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss / 1024.0, time.monotonic() - start


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else "/tmp/quarvel-corpus-memory"
    counts = [int(a) for a in sys.argv[2:]] or [1000, 4000, 20000]
    tools = [t for t in TOOLS if os.path.exists(t)]
    if not tools:
        raise SystemExit("memory.py: build the tool first (scripts/build --only 64)")
    os.makedirs(work, exist_ok=True)
    print("%-14s %8s %-15s %6s %10s %9s" % ("tool", "classes", "operation", "exit", "peak MB", "seconds"))
    for classes in counts:
        corpus = os.path.join(work, "one-document-classes-%d" % classes)
        make_corpus(corpus, classes)
        for tool in tools:
            for name, flags in (("-test", ["-test"]), ("-fit", ["-fit"]),
                                ("-test_external", ["-test_external", corpus])):
                code, peak, seconds = measure([tool] + flags + ["-dir", corpus])
                print("%-14s %8d %-15s %6d %10.1f %9.1f" % (os.path.basename(tool), classes, name, code, peak,
                                                            seconds), flush=True)


if __name__ == "__main__":
    main()
