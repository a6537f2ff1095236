#!/usr/bin/env python3
"""One definition per class: fails when a class of namespace kvr is defined in two static libraries.

    python3 tools/odr-check.py LIBRARY.a...

Two libraries that each define a class of the same name link silently: the linker keeps one of the
two vtables and type informations and every user of the other class runs the wrong code. Inline
functions, templates and classes whose members are all inline are legitimately emitted in every
library that uses them (as weak, COMDAT symbols), so the check compares what such copies cannot
share:

- a strong (non-weak) definition of a kvr symbol in two libraries;
- out-of-line members (strong definitions) of one kvr class in two libraries;
- the vtable, VTT or type information of a kvr class emitted by two libraries with different
  sizes, or type information naming different base classes.

Prints one line per finding and exits 1 when there is any, 0 otherwise.
"""
import collections
import os
import re
import subprocess
import sys

KVR = "kvr::"
STRONG_TYPES = set("TDRBGSC")  # upper case: global; weak ones are W, V, u (unique), i (ifunc)
SPECIAL = re.compile(r"^(vtable|VTT|typeinfo|typeinfo name|construction vtable) for (.*)$")


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def symbols(library):
    """(mangled name, demangled name, nm type, size) of every defined global symbol of the archive."""
    rows = []
    for line in run(["nm", "-S", "--defined-only", library]).splitlines():
        parts = line.split()
        if len(parts) == 4 and len(parts[2]) == 1:
            rows.append((parts[3], parts[2], int(parts[1], 16)))
        elif len(parts) == 3 and len(parts[1]) == 1:  # no size
            rows.append((parts[2], parts[1], 0))
    demangled = subprocess.run(["c++filt"], input="\n".join(r[0] for r in rows), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return [(m, d, k, z) for (m, k, z), d in zip(rows, demangled)]


def scoped_parts(name):
    """Splits "kvr::A::B<x::y>::f(int) const" at the top-level "::" of its qualified name."""
    depth, start, parts = 0, 0, []
    i = 0
    while i < len(name):
        c = name[i]
        if c in "<(":
            if c == "(" and depth == 0:
                break  # the parameter list begins: the qualified name ends here
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == ":" and depth == 0 and name.startswith("::", i):
            parts.append(name[start:i])
            start = i + 2
            i += 1
        i += 1
    parts.append(name[start:i])
    return parts


def enclosing_scope(name):
    parts = scoped_parts(name)
    return "::".join(parts[:-1]) if len(parts) > 2 else None


def typeinfo_bases(library, mangled_names):
    """The distinct relocation targets (the kind and the bases) of the archive's copies of the
    type informations named."""
    args = ["objdump", "-r"]
    for n in mangled_names:
        args += ["-j", ".data.rel.ro." + n]
    out = subprocess.run(args + [library], capture_output=True, text=True).stdout
    result, current = collections.defaultdict(set), None
    for line in out.splitlines() + [""]:
        m = re.match(r"RELOCATION RECORDS FOR \[\.data\.rel\.ro\.(\S*)\]:", line)
        if m or line.startswith("RELOCATION RECORDS") or not line.strip():
            if current:
                result[current[0]].add(tuple(current[1]))
            current = (m.group(1), []) if m else None
            continue
        if current and re.match(r"^[0-9a-f]{16} ", line):
            current[1].append(line.split()[-1])
    return result


def main(libraries):
    strong = collections.defaultdict(set)     # symbol -> libraries
    members = collections.defaultdict(set)    # scope -> libraries with strong members
    special = collections.defaultdict(dict)   # (kind, class) -> library -> size
    typeinfos = collections.defaultdict(set)  # mangled type information -> libraries
    classes = set()                           # scopes known to be classes
    for lib in libraries:
        name = os.path.basename(lib)
        for mangled, sym, kind, size in symbols(lib):
            m = SPECIAL.match(sym)
            if m:
                if m.group(2).startswith(KVR):
                    classes.add(m.group(2))
                    sizes = special[(m.group(1), m.group(2))]
                    sizes[name] = max(size, sizes.get(name, 0))
                    if m.group(1) == "typeinfo":
                        typeinfos[mangled].add(lib)
                continue
            if not sym.startswith(KVR) or kind not in STRONG_TYPES:
                continue
            strong[sym].add(name)
            scope = enclosing_scope(sym)
            if scope:
                members[scope].add(name)
                last = scoped_parts(sym)[-1]
                if last.split("(")[0].lstrip("~") == scoped_parts(scope)[-1].split("<")[0]:
                    classes.add(scope)  # a constructor or destructor: the scope is a class
    findings = []
    for sym, libs in sorted(strong.items()):
        if len(libs) > 1:
            findings.append(f"{sym}: defined in {', '.join(sorted(libs))}")
    for scope, libs in sorted(members.items()):
        if scope in classes and len(libs) > 1:
            findings.append(f"class {scope}: members defined in {', '.join(sorted(libs))}")
    for (kind, cls), sizes in sorted(special.items()):
        if len(set(sizes.values())) > 1:
            where = ", ".join(f"{lib} ({size} bytes)" for lib, size in sorted(sizes.items()))
            findings.append(f"{kind} for {cls}: two layouts, in {where}")
    # Type informations emitted by several libraries must name the same bases everywhere.
    shared = {n: libs for n, libs in typeinfos.items() if len(libs) > 1}
    per_type = collections.defaultdict(dict)
    for lib in libraries:
        names = [n for n, libs in shared.items() if lib in libs]
        if names:
            for n, targets in typeinfo_bases(lib, names).items():
                per_type[n][os.path.basename(lib)] = frozenset(targets)
    for n, per_lib in sorted(per_type.items()):
        if len(set(per_lib.values())) > 1 or any(len(t) > 1 for t in per_lib.values()):
            cls = run(["c++filt", n]).strip().replace("typeinfo for ", "", 1)
            findings.append(f"typeinfo for {cls}: different bases in {', '.join(sorted(per_lib))}")
    for f in findings:
        print(f"ODR: {f}")
    print(f"odr-check: {len(libraries)} libraries, {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: odr-check.py LIBRARY.a...", file=sys.stderr)
        sys.exit(64)
    sys.exit(main(sys.argv[1:]))
