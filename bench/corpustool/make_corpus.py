#!/usr/bin/python3
"""Writes a deterministic synthetic corpus for timing the corpus tool.

    make_corpus.py OUTDIR [DOCUMENTS] [CLASSES]

DOCUMENTS (default 10000) files of about 2 KB in CLASSES (default 20) class
folders, about 20 MB in all. Words follow a Zipf-like law over a shared
vocabulary; each class draws 3% of its words from topic words of its own,
some of which other classes share, so classes overlap as real ones do.
"""

import os
import random
import sys


def word(rng, length):
    letters = "abcdefghijklmnopqrstuvwxyz"
    return "".join(rng.choice(letters) for _ in range(length))


def main():
    out = sys.argv[1]
    documents = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    classes = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    rng = random.Random(20261212)

    vocabulary = sorted({word(rng, rng.randint(2, 9)) for _ in range(40000)})
    rng.shuffle(vocabulary)
    weights = [1.0 / (rank + 10) for rank in range(len(vocabulary))]
    cumulative = []
    total = 0.0
    for w in weights:
        total += w
        cumulative.append(total)

    topics = []
    for c in range(classes):
        own = [word(rng, rng.randint(4, 10)) + "x" for _ in range(250)]
        borrowed = rng.sample(vocabulary[:3000], 100)
        topics.append(own + borrowed)

    for c in range(classes):
        os.makedirs(os.path.join(out, "class%02d" % c), exist_ok=True)
    for d in range(documents):
        c = d % classes
        length = rng.randint(212, 357)
        common = rng.choices(vocabulary, cum_weights=cumulative, k=length)
        words = []
        for w in common:
            words.append(rng.choice(topics[c]) if rng.random() < 0.03 else w)
            if rng.random() < 0.06:
                words.append(rng.choice([".", ",", "!", "\n"]))
        text = " ".join(words) + "\n"
        with open(os.path.join(out, "class%02d" % c, "doc%05d.txt" % d), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
