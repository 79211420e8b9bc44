"""bench-all's table, from the files its benchmarks printed (one a benchmark, named
N-NAME.out) and the machine's load before and after (0-machine.out).

Every benchmark prints lines of one format: a name, then key=value figures. A line that
carries a spread gives one row: median_UNIT (or median) with the min and max of the same
line, or NAME_median with NAME_min and NAME_max, several to a line. The fleet and preview
benchmarks run once; their lines follow the table as they are."""

import glob
import os
import re
import sys

ROW = "%-13s %-72s %10s %10s %10s  %s"
# Figures of a line that go into no row's label: the spread's own and round counts.
QUIET = re.compile(r"^(mean|rounds?$|round_|goal_met$)|_(min|max)$")


def rows(bench, line):
    words = line.replace("\r", "").split()
    if len(words) < 2:
        return
    figures = [w.split("=", 1) if "=" in w else [w, None] for w in words[1:]]
    value = dict(figures)
    med = lo = hi = unit = None
    named, rest = [], []
    for key, v in figures:
        if v is None:   # a word of the label
            rest.append(key)
            continue
        if key.startswith("median") and med is None:
            med, unit = v, key[len("median"):].lstrip("_")
        elif re.match(r"^(round_)?min", key) and lo is None:
            lo = v
        elif re.match(r"^(round_)?max", key) and hi is None:
            hi = v
        elif key.endswith("_median"):
            named.append(key[:-len("_median")])
        elif not QUIET.search(key):
            rest.append("%s=%s" % (key, v))
    label = " ".join([words[0]] + rest)
    if med is not None:
        yield ROW % (bench, label[:72], med, lo or "", hi or "", unit)
    for name in named:
        yield ROW % (bench, ("%s %s %s" % (words[0], name, " ".join(rest))).strip()[:72],
                     value[name + "_median"], value.get(name + "_min", ""), value.get(name + "_max", ""), "")


def main(folder):
    print("\nmachine at the start and at the end:")
    with open(os.path.join(folder, "0-machine.out")) as f:
        for line in f:
            print("  " + line.rstrip("\n"))
    print()
    print(ROW % ("benchmark", "figure", "median", "min", "max", "unit"))
    outs = sorted(glob.glob(os.path.join(folder, "[1-9]*.out")),
                  key=lambda p: int(os.path.basename(p).split("-", 1)[0]))
    once = {"fleet": re.compile(r"^(fleet|idle|server|balancer) "), "preview": re.compile(r"^preview screen=")}
    kept = {name: [] for name in once}
    for path in outs:
        bench = os.path.basename(path)[:-len(".out")].split("-", 1)[1].replace("-", " ")
        with open(path, errors="replace") as f:
            for line in f:
                for row in rows(bench, line):
                    print(row)
                for name, pattern in once.items():
                    if name in bench and pattern.match(line):
                        kept[name].append(line.rstrip("\n"))
    for name, title in (("fleet", "fleet (one run):"), ("preview", "preview (one run per screen):")):
        if kept[name]:
            print("\n" + title)
            for line in kept[name]:
                print("  " + line)


if __name__ == "__main__":
    main(sys.argv[1])
