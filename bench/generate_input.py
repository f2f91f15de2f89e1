#!/usr/bin/env python3
"""Writes a large, realistic category analysis: a header line, category rows
(NAME TAB COUNT TAB PERCENT TAB, upper or title case, some names not among
the base map's, some with punctuation), footer lines in parentheses.

usage: generate_input.py LINES OUTPUT [--lf]
"""
import random
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def category_names():
    source = (ROOT / "app" / "categories.cpp").read_text()
    return re.findall(r'^\s+"([A-Z ]+)",$', source, re.M)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    lines, output = int(sys.argv[1]), Path(sys.argv[2])
    end = "\n" if "--lf" in sys.argv[3:] else "\r\n"
    names = category_names()
    extra = ["PUBLIC, ENVIRONMENTAL & OCCUPATIONAL HEALTH", "WOMEN'S STUDIES",
             "Nursing", "Psychology, Clinical", "AUDIOLOGY SPEECH LANGUAGE PATHOLOGY"]
    rng = random.Random(20261212)
    total = lines * 7
    with output.open("w", newline="") as out:
        out.write(f"Web of Science Categories\tRecord Count\t% of {total}\tBar Chart{end}")
        for i in range(max(0, lines - 3)):
            name = rng.choice(names) if rng.random() < 0.9 else rng.choice(extra)
            if rng.random() < 0.3:
                name = name.title()
            count = rng.randint(1, 99999)
            out.write(f"{name}\t{count}\t{100 * count / total:.3f} %\t{end}")
        out.write(f"(0 Web of Science Categories value(s) outside display options.){end}")
        out.write(f"(7 records (0.001%) do not contain data in the field being analyzed.){end}")


if __name__ == "__main__":
    main()
