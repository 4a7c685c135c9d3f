#!/usr/bin/python3
"""10-fold cross-validation of a corpus folder with scikit-learn, for
comparison with the corpus tool's -test.

    sklearn_cv.py CORPUS_DIR

CountVectorizer + MultinomialNB(alpha=0.05) in a pipeline, so every fold
vectorises its own training documents (as a real evaluation must); folds are
stratified and not shuffled. Prints the time of reading, of vectorising +
fitting, and of transforming + predicting, summed over the folds.
"""

import os
import sys
import time

from sklearn.feature_extraction.text import CountVectorizer
from sklearn.model_selection import StratifiedKFold
from sklearn.naive_bayes import MultinomialNB


def main():
    root = sys.argv[1]
    start = time.perf_counter()
    texts, labels = [], []
    for name in sorted(os.listdir(root)):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder):
            continue
        for document in sorted(os.listdir(folder)):
            with open(os.path.join(folder, document), "rb") as f:
                texts.append(f.read().decode("latin-1"))
            labels.append(name)
    read = time.perf_counter() - start

    fit = predict = 0.0
    correct = 0
    for train, test in StratifiedKFold(n_splits=10).split(texts, labels):
        start = time.perf_counter()
        vectorizer = CountVectorizer()
        x = vectorizer.fit_transform([texts[i] for i in train])
        model = MultinomialNB(alpha=0.05).fit(x, [labels[i] for i in train])
        fit += time.perf_counter() - start
        start = time.perf_counter()
        predicted = model.predict(vectorizer.transform([texts[i] for i in test]))
        predict += time.perf_counter() - start
        correct += sum(1 for p, i in zip(predicted, test) if p == labels[i])
    print("sklearn: documents %d, read %.3f s, vectorise+fit %.3f s, transform+predict %.3f s, total CV %.3f s, "
          "accuracy %.4f" % (len(texts), read, fit, predict, fit + predict, correct / len(texts)))


if __name__ == "__main__":
    main()
