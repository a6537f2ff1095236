#!/usr/bin/env python3
"""One definition per class: fails when a class of namespace kvr is defined in two static libraries.

    python3 tools/odr-check.py [--sources MANIFEST] LIBRARY.a...

Two libraries that each define a class of the same name link silently: the linker keeps one of the
two vtables and type informations and every user of the other class runs the wrong code. Inline
functions, templates and classes whose members are all inline are legitimately emitted in every
library that uses them (as weak, COMDAT symbols), so the check compares what such copies cannot
share:

- a strong (non-weak) definition of a kvr symbol in two libraries;
- out-of-line members (strong definitions) of one kvr class in two libraries;
- the vtable, VTT or type information of a kvr class emitted by two libraries with different
  sizes, or type information naming different base classes.

The symbols miss classes that leave none behind: a class in an anonymous namespace, or one whose
members are all inline, links without a trace, yet two of them of one name in two libraries are two
classes that code and readers take for one. So the sources are scanned as well (--sources names a
manifest of "LIBRARY PATH" lines, the files of every library): a class, struct or union defined at
namespace scope inside namespace kvr or a namespace nested in it is a finding when the files of two
libraries define its plain name (kvr::file3ds::TObjectList and kvr::TObjectList are one name to a
reader, a log line and a debugger). A class of an anonymous namespace counts as one of its enclosing
namespace and is a finding only beside a class of that same qualified name. Forward declarations,
nested and local classes, enumerations and specialisations are not definitions of a name of their
own.

Prints one line per finding and exits 1 when there is any, 0 otherwise.
"""
import argparse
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


# ---- Source scan -------------------------------------------------------------------------------

COMMENT_OR_LITERAL = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]{0,16})\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
PREPROCESSOR = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
BRACE_OR_END = re.compile(r"[{};]")
NAMESPACE = re.compile(r"^(?:inline\s+)?namespace\b\s*([\w:]*)\s*$")
CLASS_HEAD = re.compile(r"^(?:typedef\s+)?(?:class|struct|union)\b(.*)$", re.S)
ATTRIBUTES = re.compile(r"\[\[.*?\]\]|\balignas\s*\([^)]*\)|__attribute__\s*\(\(.*?\)\)", re.S)


def without_comments(text):
    """Comments become blanks (keeping the lines), literals empty strings, preprocessor lines go."""
    def blank(m):
        s = m.group(0)
        if s.startswith("//"):
            return " "
        if s.startswith("/*"):
            return re.sub(r"[^\n]", " ", s)
        return '""'
    return PREPROCESSOR.sub("", COMMENT_OR_LITERAL.sub(blank, text))


def without_template_heads(head):
    while head.startswith("template") and "<" in head:
        depth, i = 0, head.index("<")
        while i < len(head):
            depth += {"<": 1, ">": -1}.get(head[i], 0)
            if depth == 0:
                break
            i += 1
        head = head[i + 1:].lstrip()
    return head


def defined_class(head):
    """The name a class head ("class X final : public Y") defines; None for other heads and for
    specialisations ("struct X<int>") and out-of-line nested classes ("class A::B")."""
    m = CLASS_HEAD.match(without_template_heads(head))
    if not m:
        return None
    name = re.split(r"(?<!:):(?!:)", ATTRIBUTES.sub(" ", m.group(1)), maxsplit=1)[0]
    if re.search(r"[<>(=,*&]|::", name):
        return None
    words = [w for w in name.split() if w != "final"]
    if not words or not all(re.fullmatch(r"[A-Za-z_]\w*", w) for w in words):
        return None
    return words[-1]  # after any export macro


ANONYMOUS = "(anonymous namespace)"


def source_classes(text):
    """The classes a file defines at namespace scope inside namespace kvr or a namespace nested in
    it: (qualified name without anonymous namespaces, whether an anonymous namespace encloses it)."""
    text = without_comments(text)
    scopes, found, start = [], [], 0  # scopes: namespace parts, or None for a class or a block
    for m in BRACE_OR_END.finditer(text):
        head, start = text[start:m.start()].strip(), m.end()
        if m.group(0) == ";":
            continue
        if m.group(0) == "}":
            if scopes:
                scopes.pop()
            continue
        n = NAMESPACE.match(head)
        if n or head.startswith('extern ""'):
            scopes.append(([p for p in n.group(1).split("::") if p] or [ANONYMOUS]) if n else [])
            continue
        name = defined_class(head)
        if name and None not in scopes:
            path = [p for parts in scopes for p in parts]
            named = [p for p in path if p != ANONYMOUS]
            if named[:1] == ["kvr"]:
                found.append(("::".join(named + [name]), ANONYMOUS in path))
        scopes.append(None)
    return found


def clash(a, b):
    """Two definitions (library, qualified name, file-local) of one plain class name clash when they
    are in two libraries and either share the qualified name or are both visible outside their file:
    kvr::file3ds::TObjectList and kvr::TObjectList are two classes that readers and code take for one.
    Classes of anonymous namespaces clash only with classes of their own qualified name."""
    return a[0] != b[0] and (a[1] == b[1] or not (a[2] or b[2]))


def source_findings(manifest):
    """Classes defined in the files of two libraries; the manifest lists "LIBRARY PATH" lines."""
    files = []
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                lib, path = line.strip().split(" ", 1)
                files.append((lib, path))
    root = os.path.commonpath([os.path.dirname(p) for _, p in files]) if files else ""
    where = collections.defaultdict(set)  # plain class name -> (library, qualified, local, file)
    for lib, path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for qualified, local in source_classes(f.read()):
                where[scoped_parts(qualified)[-1]].add((lib, qualified, local, os.path.relpath(path, root)))
    findings = []
    for plain, defs in sorted(where.items()):
        hit = sorted(d for d in defs if any(clash(d, e) for e in defs))
        if not hit:
            continue
        names = sorted({d[1] for d in hit})
        per_lib = collections.defaultdict(lambda: collections.defaultdict(set))  # lib -> name -> files
        for lib, qualified, _, path in hit:
            per_lib[lib][qualified].add(path)
        if len(names) == 1:
            libs = ", ".join(f"{lib} ({', '.join(sorted(p for ps in q.values() for p in ps))})"
                             for lib, q in sorted(per_lib.items()))
            findings.append(f"class {names[0]}: defined in the sources of {libs}")
        else:
            libs = ", ".join(f"{lib} ({'; '.join(f'{n} in ' + ', '.join(sorted(ps)) for n, ps in sorted(q.items()))})"
                             for lib, q in sorted(per_lib.items()))
            findings.append(f"class {plain}: defined under two names in the sources of {libs}")
    return findings


# ---- Check ---------------------------------------------------------------------------------------

def main(libraries, manifest=None):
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
    if manifest:
        findings += source_findings(manifest)
    for f in findings:
        print(f"ODR: {f}")
    print(f"odr-check: {len(libraries)} libraries, {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="One definition per class across the static libraries.")
    parser.add_argument("--sources", metavar="MANIFEST", help='a file of "LIBRARY PATH" lines to scan')
    parser.add_argument("libraries", nargs="+", metavar="LIBRARY.a")
    args = parser.parse_args()
    sys.exit(main(args.libraries, args.sources))
