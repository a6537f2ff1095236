#!/usr/bin/env python3
"""Collects the native declaration texts quoted in text documents.

Usage: extract_declarations.py OUTPUT INPUT...

A declaration text is a double-quoted text that starts (after optional blanks) with "function" or
"procedure", a name, and then nothing, "(" or ":". Texts are written one per line in the order of
their first appearance, each distinct text once, for the registration tests and benchmarks.
"""
import re
import sys

QUOTED = re.compile(r'"(\s*(?:function|procedure)\s+[A-Za-z_][A-Za-z0-9_]*[^"\n]*)"')
AFTER_NAME = re.compile(r'^\s*(?:function|procedure)\s+[A-Za-z_][A-Za-z0-9_]*\s*(.*)$', re.S)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    seen = set()
    texts = []
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            for m in QUOTED.finditer(f.read()):
                text = m.group(1)
                rest = AFTER_NAME.match(text).group(1)
                if rest and rest[0] not in "(:":
                    continue  # prose, not a declaration
                if text not in seen:
                    seen.add(text)
                    texts.append(text)
    with open(argv[1], "w", encoding="utf-8", newline="\n") as out:
        for text in texts:
            out.write(text + "\n")
    sys.stderr.write("%d declaration texts\n" % len(texts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
