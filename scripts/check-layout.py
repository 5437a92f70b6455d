#!/usr/bin/env python3
"""Checks the source layout rules of docs/architecture.md.

- Every file of an engine library sits in a concern folder, the same folders on
  the include and source sides; no folder holds more than MAX_FILES files directly.
- No source file is longer than MAX_LINES lines.
- A library includes headers only of itself and of the libraries it depends on
  (read from the klib_library lines of library/CMakeLists.txt), so dependencies
  point one way.
- The simulation's sources (physics, cars, AI, race rules and the core math
  they call) never call the C library's elementary functions, whose results
  differ between processors and versions: they use KCORE::DetMath.
Prints each breach and exits with 1 when there is one.
"""
import os
import re
import sys

MAX_FILES = 25
MAX_LINES = 1500
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.c')

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
problems = []


def rel(p):
    return os.path.relpath(p, root)


def library_deps():
    text = open(os.path.join(root, 'library', 'CMakeLists.txt')).read()
    deps = {'kplatform': set()}
    for m in re.finditer(r'klib_library\((\w+)([^)]*)\)', text):
        name, args = m.group(1), m.group(2).split()
        direct = set(args[args.index('DEPS') + 1:]) if 'DEPS' in args else set()
        closure = set()
        for d in direct:
            if d in deps:
                closure |= deps[d] | {d}
        deps[name] = closure
    return deps


deps = library_deps()
klib = os.path.join(root, 'library', 'klib')
trees = [os.path.join(root, 'library', 'platform', 'src'),
         os.path.join(root, 'library', 'platform', 'include', 'platform')]
for side in ('include', 'src'):
    base = os.path.join(klib, side)
    if os.path.isdir(base):
        trees += [os.path.join(base, lib) for lib in sorted(os.listdir(base))]
for t in (os.path.join(root, 'tests'),):
    trees.append(t)

for tree in trees:
    if not os.path.isdir(tree):
        continue
    loose = [f for f in os.listdir(tree) if os.path.isfile(os.path.join(tree, f)) and f.endswith(SOURCE_EXT)]
    if loose and tree.startswith(os.path.join(root, 'library')):
        problems.append(f'{rel(tree)}: files outside a concern folder: {", ".join(sorted(loose))}')
    for dirpath, _, files in os.walk(tree):
        if len(files) > MAX_FILES:
            problems.append(f'{rel(dirpath)}: {len(files)} files (more than {MAX_FILES}); split it by concern')

include_re = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.M)
for top in ('library', 'game', 'tests', 'tools', 'benchmarks', 'fuzz'):
    for dirpath, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            if not f.endswith(SOURCE_EXT):
                continue
            path = os.path.join(dirpath, f)
            text = open(path, encoding='utf-8', errors='replace').read()
            lines = text.count('\n')
            if lines > MAX_LINES:
                problems.append(f'{rel(path)}: {lines} lines (more than {MAX_LINES}); split the class family')
            parts = rel(path).split(os.sep)
            if parts[:2] == ['library', 'klib'] and len(parts) > 3:
                lib = parts[3]
            elif parts[:2] == ['library', 'platform']:
                lib = 'kplatform'
            else:
                continue
            allowed = deps.get(lib, set()) | {lib}
            for inc in include_re.findall(text):
                name = 'kplatform' if inc == 'platform' else inc
                if name in deps and name not in allowed:
                    problems.append(f'{rel(path)}: includes "{inc}/", which {lib} does not depend on')

# Folders of the simulation path, under library/klib/src and include.
SIMULATION = ('kcollide', 'kgame/car', 'kai', 'kgame/race', 'kgame/track', 'kgame/level', 'kgame/reset',
              'kgame/damage', 'kcore/math/Quaternion', 'kcore/math/Matrix4')
libm_re = re.compile(r'(?<![\w.>:])(?:std::)?(?:sin|cos|tan|asin|acos|atan|atan2|exp|exp2|expm1|log|log2|log10|'
                     r'log1p|pow|sinh|cosh|tanh|cbrt|hypot)f?\s*\(')
comment_re = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
for side in ('include', 'src'):
    base = os.path.join(klib, side)
    for dirpath, _, files in os.walk(base):
        for f in files:
            path = os.path.join(dirpath, f)
            r = os.path.relpath(path, base).replace(os.sep, '/')
            if not f.endswith(SOURCE_EXT) or not any(r.startswith(s) for s in SIMULATION):
                continue
            text = comment_re.sub('', open(path, encoding='utf-8', errors='replace').read())
            for m in libm_re.finditer(text):
                line = text.count('\n', 0, m.start()) + 1
                problems.append(f'{rel(path)}:{line}: calls the C library\'s {m.group(0).rstrip("(").strip()}; '
                                'the simulation uses KCORE::DetMath')

for p in problems:
    print(p)
print(f'layout: {len(problems)} problem(s)')
sys.exit(1 if problems else 0)
