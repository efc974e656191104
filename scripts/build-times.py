#!/usr/bin/python3
"""Where a build's time went: sums the step times of a build folder's .ninja_log by kind.

    scripts/build-times.py <build-dir> [N]   # N: also list the N longest steps

Takes the last run of each output; under ccache hits the times are those of the hits.
"""
import collections
import os
import sys


def kind(out):
    parts = out.split('/')
    if out.endswith('.o'):
        if 'autogen' in out or 'mocs_compilation' in out:
            return 'compile moc output'
        target = out.split('/CMakeFiles/')[1].split('/')[0] if '/CMakeFiles/' in out else ''
        if parts[0] == 'bench':
            return 'compile bench'
        if target.endswith('_fuzz.dir') or '/fuzz/' in out:
            return 'compile fuzz'
        if target.endswith('_test.dir') or '/tests/' in out:
            return 'compile test'
        return 'compile product'
    if parts[0] == 'tests':
        return 'link test'
    if parts[0] == 'fuzz':
        return 'link fuzz'
    if parts[0] == 'bench':
        return 'link bench'
    if out.endswith('.a'):
        return 'archive'
    if out.endswith('.so') or parts[0] == 'bin':
        return 'link product'
    if 'autogen' in out:
        return 'moc'
    return 'other'


def main():
    build = sys.argv[1]
    longest = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    steps = {}
    with open(os.path.join(build, '.ninja_log')) as log:
        for line in log:
            if line.startswith('#'):
                continue
            start, end, _mtime, out, _hash = line.rstrip('\n').split('\t')
            steps[out] = (int(start), int(end))
    total = collections.Counter()
    count = collections.Counter()
    for out, (start, end) in steps.items():
        total[kind(out)] += (end - start) / 1000
        count[kind(out)] += 1
    span = (max(e for _, e in steps.values()) - min(s for s, _ in steps.values())) / 1000
    print(f"{'kind':20} {'steps':>6} {'sum s':>9}")
    for k, secs in total.most_common():
        print(f"{k:20} {count[k]:6} {secs:9.0f}")
    print(f"{'all':20} {sum(count.values()):6} {sum(total.values()):9.0f}  (wall {span:.0f} s)")
    for out, (start, end) in sorted(steps.items(), key=lambda s: s[1][0] - s[1][1])[:longest]:
        print(f"{(end - start) / 1000:8.1f}  {out}")


if __name__ == '__main__':
    main()
