#!/usr/bin/env python3
"""Fits the song key's confidence on the evidence the bench writes.

    VESK_KEY_EVIDENCE=/tmp/evidence.tsv bench/accuracy/run --reader song-key --no-peer
    bench/accuracy/keybeat/fit-key-confidence.py /tmp/evidence.tsv [--terms margin,pitched,movement,offRival] [--wrong-sure 3]

A logistic model of whether the key is right, fitted by maximum likelihood on
the TUNE half only (its key songs, and its drum loops alone as wrong), on the
logarithms of the margin, the pitched share and the movement (each as the
reader scales them, so a tie, no pitched content or one held chord leave no
confidence) and on the off-scale shares. The intercept is then lowered until no
more than --wrong-sure TUNE songs read wrong at 0.6. Prints the coefficients and
RS/RU/WS/WU per group for both halves; the HELD-OUT half is only measured.
"""
import argparse
import csv
import math

THRESHOLD = 0.6
FLOOR = 1e-3  # the logarithms' floor, far under any confidence that matters


def features(r):
    pitched = min(max((float(r['pitched']) - 0.05) / 0.2, 0.0), 1.0)
    movement = min(max(float(r['movement']) / 0.05, 0.0), 1.0)
    off, rival = float(r['offScale']), float(r['rivalOffScale'])
    return {
        'margin': math.log(max(float(r['margin']), FLOOR)),
        'pitched': math.log(max(pitched, FLOOR)),
        'movement': math.log(max(movement, FLOOR)),
        'offRival': max(off - rival, 0.0),
        'offScale': off,
        'fit': float(r['fit']),
    }


def sigmoid(z):
    return 1.0 / (1.0 + math.exp(-z)) if z > -500 else 0.0


def solve(a, b):
    n = len(b)
    m = [a[i][:] + [b[i]] for i in range(n)]
    for c in range(n):
        pivot = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[pivot] = m[pivot], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] for i in range(n)]


def fit(xs, ys, ridge=1e-2):
    """Newton's method on the log-likelihood; a light ridge keeps it finite."""
    n = len(xs[0])
    w = [0.0] * n
    for _ in range(60):
        g = [0.0] * n
        h = [[0.0] * n for _ in range(n)]
        for x, y in zip(xs, ys):
            p = sigmoid(sum(a * b for a, b in zip(w, x)))
            for i in range(n):
                g[i] += (p - y) * x[i]
                for j in range(n):
                    h[i][j] += p * (1 - p) * x[i] * x[j]
        for i in range(1, n):
            g[i] += ridge * w[i]
            h[i][i] += ridge
        step = solve(h, g)
        w = [a - b for a, b in zip(w, step)]
        if max(abs(v) for v in step) < 1e-9:
            break
    return w


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('evidence')
    parser.add_argument('--terms', default='margin,pitched,movement,offRival,offScale')
    parser.add_argument('--wrong-sure', type=int, default=3)
    args = parser.parse_args()
    terms = args.terms.split(',')
    rows = list(csv.DictReader(open(args.evidence), delimiter='\t'))
    vector = lambda r: [1.0] + [features(r)[t] for t in terms]
    tune = [r for r in rows if r['half'] == 'TUNE']
    w = fit([vector(r) for r in tune], [int(r['right']) for r in tune])
    confidence = lambda r, shift: sigmoid(sum(a * b for a, b in zip(w, vector(r))) + shift)
    songs = lambda half: [r for r in rows if r['half'] == half and r['truth'] != '-']
    shift = 0.0
    while sum(1 for r in songs('TUNE') if r['right'] == '0' and confidence(r, shift) >= THRESHOLD) > args.wrong_sure:
        shift -= 0.05
    print('intercept %.3f' % (w[0] + shift) + ''.join(', %s %.3f' % (t, v) for t, v in zip(terms, w[1:])))
    for half in ('TUNE', 'HELD-OUT'):
        groups = {}
        for r in songs(half):
            drums = {'none': 'chords alone', '0 dB': 'drums 0 dB', '+6 dB': 'drums +6 dB'}.get(r['drums'], r['drums'])
            for g in ('all', r['group'], drums):
                cells = groups.setdefault(g, [0, 0, 0, 0])
                cells[(0 if r['right'] == '1' else 2) + (0 if confidence(r, shift) >= THRESHOLD else 1)] += 1
        print('\n%s  RS RU WS WU' % half)
        for g in sorted(groups):
            print('  %-30s %s' % (g, ' '.join('%3d' % c for c in groups[g])))
        alone = [confidence(r, shift) for r in rows if r['half'] == half and r['truth'] == '-']
        if alone:
            print('  drums alone, most confidence %.2f' % max(alone))


if __name__ == '__main__':
    main()
