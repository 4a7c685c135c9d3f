#!/usr/bin/env python3
"""What the memory budget asks of a text: for each shape of a 10 MB text (natural
English, also sent in base64, distinct words, CJK words on a classifier of grams), the smallest budget
at which one classification of it is answered 2000, beside the text's size and
the server's resident memory at its peak; one build, or two side by side.

    bench/server/texts.py [--server PATH] [--baseline PATH] [--megabytes N] [--shapes LIST]

LIST: some of natural, base64, distinct and cjk (all by default).

The server runs from a fresh folder of its own on a free port of 127.0.0.1,
under a memory limit of four times the budget tried (the preloaded
libserver_memory_limit.so, as a container would show it), once for every budget
tried: the smallest budget is found by halving the range, to 2 MiB. The natural
English is the fortune cookie collection of the `fortunes` package repeated (as
scripts/bootstrap installs it); the CJK text is made up of words of 1 to 3
ideographs drawn by Zipf's law, classified by a classifier of feature extractor
7, whose features are grams of four bytes.
"""

import argparse
import base64
import glob
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "64", "bin")
MIB = 1 << 20
NAMESPACE = "http://schemas.borvane.com/quarvel/1/server/RequestSchema"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def natural_english(size):
    paths = [p for p in glob.glob("/usr/share/games/fortunes/*") if "." not in os.path.basename(p)]
    if not paths:
        sys.exit("texts.py: no fortunes in /usr/share/games/fortunes (scripts/bootstrap installs them)")
    parts = []
    for path in sorted(paths):
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        parts.append("\n".join(line for line in text.splitlines() if line != "%"))
    # Control characters have no place in an XML text.
    corpus = escape("".join(c for c in "\n".join(parts) if c in "\t\n" or c >= " "))
    return (corpus * (size // len(corpus) + 1))[:size]


def distinct_words(size):
    words = []
    n, total = 1, 0
    while total < size:
        letters = n * 2654435761 % 26 ** 10
        word = "".join(chr(ord("a") + (letters // 26 ** i) % 26) for i in range(10))
        words.append(word)
        total += 11
        n += 1
    return " ".join(words)


def cjk_words(size):
    rng = random.Random(2)
    vocabulary = ["".join(chr(0x4E00 + rng.randrange(0x5000)) for _ in range(1 + rng.randrange(3)))
                  for _ in range(20000)]
    weights = [1.0 / (rank + 1) ** 1.07 for rank in range(len(vocabulary))]
    out, total = [], 0
    while total < size:
        words = rng.choices(vocabulary, weights, k=10000)
        chunk = " ".join(words) + "\n"
        out.append(chunk)
        total += len(chunk.encode("utf-8"))
    return "".join(out).encode("utf-8")[:size].decode("utf-8", "ignore")


def unescaped(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


# Each shape: its label, its text, the classifier's feature extractor, and
# whether the text goes as a textBase64 element (of the text's bytes, unescaped)
# rather than a text element.
SHAPES = {
    "natural": ("natural English, escaped", natural_english, 5, False),
    "base64": ("natural English in base64", lambda size: unescaped(natural_english(size)), 5, True),
    "distinct": ("distinct words of 10 letters", distinct_words, 5, False),
    "cjk": ("CJK words (UTF-8), extractor 7", cjk_words, 7, False),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, request, timeout=300):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def status_of(answer):
    key = b'statusCode="'
    at = answer.find(key)
    return int(answer[at + len(key):answer.index(b'"', at + len(key))]) if at >= 0 else 0


class Install:
    """A server program in a fresh folder with a classifier of two classes."""

    def __init__(self, program, work, name, version):
        self.folder = os.path.join(work, name)
        os.makedirs(os.path.join(self.folder, "classifiers"))
        shutil.copy(program, os.path.join(self.folder, "quarvelserver64"))
        shutil.copytree(os.path.join(os.path.dirname(program), "xml"), os.path.join(self.folder, "xml"))
        corpus = os.path.join(work, name + "-corpus")
        for cls, words in (("weather", "rain and storm winds 雨 風"), ("markets", "shares and bonds 株 債")):
            os.makedirs(os.path.join(corpus, cls))
            with open(os.path.join(corpus, cls, "1.txt"), "w", encoding="utf-8") as f:
                f.write(words)
        subprocess.run([os.path.join(BIN, "quarveltool64"), "-build", "-dir", corpus, "-fe_version", str(version)],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(corpus, name + "-corpus.dat"), os.path.join(self.folder, "classifiers", "c.dat"))

    def serve(self, limit):
        """The server started under a memory limit of limit bytes; its port and process."""
        port = free_port()
        with open(os.path.join(self.folder, "config.xml"), "w") as f:
            f.write('<quarvel xmlns="http://schemas.borvane.com/quarvel/1/config/ConfigSchema">'
                    f"<port>{port}</port><maxInput>30000000</maxInput><maxClients>4</maxClients>"
                    "<clientQueueSize>16</clientQueueSize><classifierRootPath>./classifiers/</classifierRootPath>"
                    "<logLevel>error</logLevel><logMemory>false</logMemory><saveRequests>false</saveRequests>"
                    "</quarvel>")
        env = dict(os.environ, QUARVEL_LOOPBACK_ONLY="1", LD_PRELOAD=os.path.join(BIN, "libserver_memory_limit.so"),
                   QUARVEL_MEMORY_LIMIT=str(limit))
        process = subprocess.Popen(["./quarvelserver64", "-config", "config.xml", "-quiet"], cwd=self.folder, env=env)
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return port, process
            except OSError:
                if process.poll() is not None:
                    sys.exit("texts.py: the server ended at start-up")
                time.sleep(0.05)
        sys.exit("texts.py: the server did not answer")


def peak_of(process):
    with open(f"/proc/{process.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def served_at(install, request, budget):
    """Whether a classification is answered 2000 under budget; the server's peak."""
    port, process = install.serve(4 * budget)
    try:
        status = status_of(exchange(port, request))
        return status == 2000, peak_of(process)
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()


def smallest_budget(install, request):
    low, high = 0, 1024 * MIB
    ok, peak = served_at(install, request, high)
    if not ok:
        return None, None
    while high - low > 2 * MIB:
        middle = (low + high) // 2 // MIB * MIB
        ok, served_peak = served_at(install, request, middle)
        if ok:
            high, peak = middle, served_peak
        else:
            low = middle
    return high, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default=os.path.join(BIN, "quarvelserver64"))
    parser.add_argument("--baseline")
    parser.add_argument("--megabytes", type=float, default=10)
    parser.add_argument("--shapes", default="natural,base64,distinct,cjk")
    args = parser.parse_args()
    builds = [("this build", os.path.abspath(args.server))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))
    size = int(args.megabytes * 1e6)
    work = tempfile.mkdtemp(prefix="quarvel-texts-")
    try:
        print(f"{'text':34} {'build':10} {'text MB':>8} {'budget MiB':>11} {'x text':>7} {'peak MB':>8}")
        for shape in args.shapes.split(","):
            label, make, version, in_base64 = SHAPES[shape]
            text = make(size)
            element = "textBase64" if in_base64 else "text"
            content = base64.b64encode(text.encode("utf-8")).decode("ascii") if in_base64 else text
            request = (f'<quarvel xmlns="{NAMESPACE}" version="1.01"><texts><{element} id="t">{content}</{element}>'
                       '</texts><readCalls><classify id="c" classifierName="c" textId="t"/></readCalls></quarvel>'
                       ).encode("utf-8")
            text_bytes = len(text.encode("utf-8"))
            for name, program in builds:
                install = Install(program, work, f"{shape}-{name.replace(' ', '-')}", version)
                budget, peak = smallest_budget(install, request)
                if budget is None:
                    print(f"{label:34} {name:10} {text_bytes / 1e6:8.1f} {'> 1024':>11}")
                else:
                    print(f"{label:34} {name:10} {text_bytes / 1e6:8.1f} {budget / MIB:11.0f} "
                          f"{budget / text_bytes:7.1f} {peak / 1e6:8.0f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
