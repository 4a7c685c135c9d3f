#!/usr/bin/python3
"""Deterministic corpora for timing the corpus tool's cross-validation.

    corpora.py spam OUTDIR      6,000 mail-like documents, 5 classes, about 43 MB
    corpora.py genre OUTDIR     500 long documents, 15 classes, about 30 MB

spam: messages with headers (addresses, dates, message ids, relay lines with
numbers and hosts) and bodies of Zipf-distributed words; every class has topic
words of its own and shares some with the others. The ids, numbers and hosts
make a large vocabulary (about three quarters of a million features), as real
mail does.

genre: long texts (book chapters) from a shared vocabulary with a per-genre
skew, so that classes overlap heavily and each document holds many features.

The same arguments give the same bytes on every run and machine. OUTDIR must be
missing or empty.
"""

import bisect
import os
import random
import sys

LETTERS = "abcdefghijklmnopqrstuvwxyz"


def word(rng, low, high):
    return "".join(rng.choice(LETTERS) for _ in range(rng.randint(low, high)))


def zipf_table(size, offset):
    cumulative = []
    total = 0.0
    for rank in range(size):
        total += 1.0 / (rank + offset)
        cumulative.append(total)
    return cumulative


def draw(rng, vocabulary, cumulative, count):
    top = cumulative[-1]
    return [vocabulary[bisect.bisect_left(cumulative, rng.random() * top)] for _ in range(count)]


def prepare(outdir, names):
    if os.path.exists(outdir) and os.listdir(outdir):
        raise SystemExit("corpora: %s is not empty" % outdir)
    for name in names:
        os.makedirs(os.path.join(outdir, name), exist_ok=True)


def write(outdir, name, index, text):
    with open(os.path.join(outdir, name, "%05d.txt" % index), "w", encoding="latin-1") as f:
        f.write(text)


def spam(outdir, documents=6000):
    rng = random.Random(43)
    classes = ["bulk", "business", "lists", "personal", "phishing"]
    prepare(outdir, classes)
    vocabulary = sorted({word(rng, 2, 10) for _ in range(12000)})
    rng.shuffle(vocabulary)
    cumulative = zipf_table(len(vocabulary), 3)
    hosts = ["%s.%s" % (word(rng, 3, 9), rng.choice(["com", "net", "org", "de", "co.uk", "info"]))
             for _ in range(4000)]
    people = [word(rng, 3, 8) for _ in range(3000)]
    topics = []
    for _ in classes:
        own = [word(rng, 4, 11) for _ in range(400)]
        topics.append(own + rng.sample(vocabulary[:5000], 200))
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    total = 0
    for d in range(documents):
        c = d % len(classes)
        sender = "%s@%s" % (rng.choice(people), rng.choice(hosts))
        lines = []
        for _ in range(rng.randint(2, 6)):
            lines.append("Received: from %s ([%d.%d.%d.%d]) by %s with SMTP id %08x; %d %s 2003"
                         % (rng.choice(hosts), rng.randint(1, 254), rng.randint(0, 255), rng.randint(0, 255),
                            rng.randint(1, 254), rng.choice(hosts), rng.getrandbits(32), rng.randint(1, 28),
                            rng.choice(months)))
        lines.append("From: %s" % sender)
        lines.append("To: %s@%s" % (rng.choice(people), rng.choice(hosts)))
        lines.append("Subject: %s" % " ".join(draw(rng, vocabulary, cumulative, rng.randint(3, 9))))
        lines.append("Message-Id: <%012x.%s>" % (rng.getrandbits(48), sender))
        lines.append("")
        # Lengths spread like mail: most short, some long.
        length = min(int(rng.lognormvariate(6.6, 0.55)), 6000)
        words = draw(rng, vocabulary, cumulative, length)
        body = []
        for w in words:
            roll = rng.random()
            if roll < 0.015:
                w = rng.choice(topics[c])
            elif roll < 0.03:
                w = rng.choice(topics[rng.randrange(len(classes))])
            elif roll < 0.035:
                w = "http://%s/%x" % (rng.choice(hosts), rng.getrandbits(24))
            elif roll < 0.04:
                w = str(rng.randint(0, 99999))
            body.append(w)
            if rng.random() < 0.08:
                body.append(rng.choice([".", ",", "!", "\n", "\n\n"]))
        text = "\n".join(lines) + "\n" + " ".join(body) + "\n"
        write(outdir, classes[c], d, text)
        total += len(text)
    print("corpus %s: %d classes, %d documents, %d bytes" % (outdir, len(classes), documents, total))


def genre(outdir, documents=500):
    rng = random.Random(15)
    classes = ["genre%02d" % g for g in range(15)]
    prepare(outdir, classes)
    vocabulary = sorted({word(rng, 1, 11) for _ in range(50000)})
    rng.shuffle(vocabulary)
    cumulative = zipf_table(len(vocabulary), 3)
    names = [word(rng, 4, 9).capitalize() for _ in range(2000)]
    topics = []
    for _ in classes:
        topics.append([word(rng, 4, 12) for _ in range(300)] + rng.sample(vocabulary[:8000], 500))
    total = 0
    for d in range(documents):
        c = d % len(classes)
        cast = rng.sample(names, 12)
        length = rng.randint(3000, 8000)
        words = draw(rng, vocabulary, cumulative, length)
        out = []
        sentence = 0
        for w in words:
            roll = rng.random()
            if roll < 0.04:
                w = rng.choice(topics[c])
            elif roll < 0.05:
                w = rng.choice(cast)
            if sentence == 0:
                w = w.capitalize()
            out.append(w)
            sentence += 1
            if sentence > rng.randint(6, 30):
                out.append(rng.choice([".", ".", ".", "!", "?", ".\n\n"]))
                sentence = 0
            elif rng.random() < 0.07:
                out.append(",")
        text = " ".join(out) + "\n"
        write(outdir, classes[c], d, text)
        total += len(text)
    print("corpus %s: %d classes, %d documents, %d bytes" % (outdir, len(classes), documents, total))


def main(argv):
    if len(argv) == 3 and argv[1] == "spam":
        spam(argv[2])
    elif len(argv) == 3 and argv[1] == "genre":
        genre(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
