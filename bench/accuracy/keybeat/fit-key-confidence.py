#!/usr/bin/env python3
"""Fits a key reader's confidence rule on the evidence the bench writes, one
generator family left out at a time.

    VESK_KEY_EVIDENCE=/tmp/song.tsv bench/accuracy/run --reader song-key --no-peer
    VESK_LIVE_KEY_EVIDENCE=/tmp/live.tsv bench/accuracy/run --reader live-key --no-peer
    bench/accuracy/keybeat/fit-key-confidence.py /tmp/song.tsv [--wrong-sure 0.02]

The rule is the reader's own (dsp/Keys.h, keys::confidenceOf): each term rises
linearly from its `none` to its `full`, the reading is as sure as the weaker
of fit and margin allows, scaled by the pitched share and the movement. The
first line of the evidence file holds the reader's constants and its sure
line, so nothing here copies them. For each family, the rule's constants are
searched on the other families (the most right-and-sure readings with at most
--wrong-sure of the key songs wrong and sure, and no drums alone sure) and
scored on the one left out; then once on every family, which is the rule to
take. Prints RS/RU/WS/WU per family, the reader's rule beside the fitted one.
"""
import argparse
import csv
import itertools

NAMES = ['fitNone', 'fitFull', 'marginAtTie', 'marginFull', 'pitchedNone', 'pitchedFull', 'movementFull']


def rise(x, none, full):
    return min(max((x - none) / (full - none), 0.0), 1.0)


def confidence(r, rule):
    fit = rise(r['fit'], rule['fitNone'], rule['fitFull'])
    m = r['margin']
    if m >= 0:
        clear = rule['marginAtTie'] + (1 - rule['marginAtTie']) * rise(m, 0.0, rule['marginFull'])
    else:
        clear = rule['marginAtTie'] * rise(m, -rule['marginFull'], 0.0)
    return min(fit, clear) * rise(r['pitched'], rule['pitchedNone'], rule['pitchedFull']) * rise(r['movement'], 0.0, rule['movementFull']) * r['grown']


def cells(rows, rule, sure):
    c = [0, 0, 0, 0]
    for r in rows:
        if r['truth'] == '-':
            continue
        c[(0 if r['right'] else 2) + (0 if confidence(r, rule) >= sure else 1)] += 1
    return c


def acceptable(rows, rule, sure, wrong_sure):
    c = cells(rows, rule, sure)
    keyed = sum(c)
    alone_sure = any(confidence(r, rule) >= sure for r in rows if r['truth'] == '-')
    return c[2] <= wrong_sure * keyed and not alone_sure, c


# The grid the constants are searched over (pitched share and movement keep
# the reader's own: what drums and held chords do is measured, not fitted).
GRID = {
    'fitNone': [0.4, 0.5, 0.6, 0.7, 0.75, 0.8],
    'fitFull': [0.85, 0.9, 0.95, 1.0],
    'marginAtTie': [0.2, 0.3, 0.4],
    'marginFull': [0.12, 0.18, 0.25, 0.35, 0.5],
}


def search(rows, start, sure, wrong_sure):
    """The most right-and-sure readings with at most `wrong_sure` of the key
    songs wrong and sure; failing that, the fewest wrong and sure."""
    best, best_score = dict(start), None
    names = list(GRID)
    for values in itertools.product(*(GRID[n] for n in names)):
        trial = dict(start)
        trial.update(zip(names, values))
        if trial['fitFull'] <= trial['fitNone'] + 0.05:
            continue
        ok, c = acceptable(rows, trial, sure, wrong_sure)
        score = (1, c[0]) if ok else (0, -c[2])
        if best_score is None or score > best_score:
            best, best_score = trial, score
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('evidence')
    parser.add_argument('--wrong-sure', type=float, default=0.02, help='the share of key songs allowed wrong and sure')
    args = parser.parse_args()
    with open(args.evidence) as f:
        head = f.readline().rstrip('\n').split('\t')
        values = [float(v) for v in head[1:]]
        rule = dict(zip(NAMES, values[:len(NAMES)]))
        sure = values[len(NAMES)]
        rows = list(csv.DictReader(f, delimiter='\t'))
    for r in rows:
        for k in ('fit', 'margin', 'pitched', 'movement', 'grown'):
            r[k] = float(r[k])
        r['right'] = r['right'] == '1'
    families = sorted({r['family'] for r in rows})
    print('the reader\'s rule: ' + ', '.join('%s %.3f' % (n, rule[n]) for n in NAMES) + '; sure at %.2f' % sure)
    print('\n%-16s %-8s %18s %18s   %s' % ('left out', 'half', "reader's RS RU WS WU", 'fitted RS RU WS WU', 'fitted on the others'))
    for fam in families:
        train = [r for r in rows if r['family'] != fam]
        fitted = search(train, rule, sure, args.wrong_sure)
        for half in ('TUNE', 'HELD-OUT'):
            test = [r for r in rows if r['family'] == fam and r['half'] == half]
            if not test:
                continue
            print('%-16s %-8s %18s %18s   %s' % (fam, half, ' '.join('%3d' % v for v in cells(test, rule, sure)), ' '.join('%3d' % v for v in cells(test, fitted, sure)),
                                                  ', '.join('%.3f' % fitted[n] for n in NAMES)))
    fitted = search(rows, rule, sure, args.wrong_sure)
    print('\nfitted on every family: ' + ', '.join('%s %.3f' % (n, fitted[n]) for n in NAMES))
    for half in ('TUNE', 'HELD-OUT'):
        test = [r for r in rows if r['half'] == half]
        print('  %-8s reader %s, fitted %s' % (half, cells(test, rule, sure), cells(test, fitted, sure)))


if __name__ == '__main__':
    main()
