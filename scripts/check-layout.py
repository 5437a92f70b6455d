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
Prints each breach and exits with 1 when there is one. With --self-test, runs
the simulation rule's own cases instead.
"""
import os
import re
import sys

MAX_FILES = 25
MAX_LINES = 1500
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.c')

arguments = [a for a in sys.argv[1:] if a != '--self-test']
root = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), '..'))
problems = []


# The simulation path, under library/klib/src and include: a folder, or a
# file's stem for a folder that also holds drawing or sound code. Everything
# that runs in the server's or client's tick and moves what lockstep peers
# compare (bodies, cars, laps, places, the simulation's generators).
SIMULATION = (
    # physics, soft bodies and deformation kernels, and the world's stepping
    'kcollide', 'kengine/components/Integrator',
    # cars, AI, race rules, the track, level and the city blocks it is built of
    'kgame/car', 'kai', 'kgame/race', 'kgame/track', 'kgame/level', 'kgame/reset', 'kgame/damage',
    'kgame/city/CityBlockLayout', 'kgame/city/CityEventRules',
    # car body deformation (wakes bodies, moves collision spheres), traffic
    # vehicles, boost and slipstream forces, score and trick rules
    'kgame/deform', 'kgame/traffic', 'kgame/boost', 'kgame/score', 'kgame/award', 'kgame/objectproperty',
    # the level's bodies: breakable and animated objects, ropes, joints,
    # prefabs, triggers that move or wake bodies, blasts, physical properties
    'kvisual/object', 'kvisual/animation', 'kvisual/rope', 'kvisual/joint', 'kvisual/prefab', 'kvisual/trigger',
    'kvisual/objectproperty', 'kvisual/effect/PhysicsBlast',
    # the core math the above calls
    'kcore/math/DetMath', 'kcore/math/Vector', 'kcore/math/Matrix4', 'kcore/math/Quaternion',
    'kcore/math/MathUtil', 'kcore/math/MathGeometry', 'kcore/math/MathRandom', 'kcore/math/HermiteCurve',
    'kcore/math/CubicCurve',
    # car key frames: both peers predict each delta frame bit for bit
    'knet/keyframe')
LIBM_RE = re.compile(r'(?<![\w.>:])(?:std::|::)?(?:sin|cos|tan|sincos|asin|acos|atan|atan2|sinh|cosh|tanh|asinh|'
                     r'acosh|atanh|exp|exp2|exp10|expm1|log|log2|log10|log1p|pow|cbrt|hypot|erf|erfc|tgamma|'
                     r'lgamma)[fl]?\s*\(')
# Comments, string and character literals, each replaced by its line breaks
# so that line numbers stay true.
NON_CODE_RE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])\'', re.S)


def in_simulation(path):
    """path: relative to library/klib/{include,src}, with '/'."""
    stem = path.rsplit('.', 1)[0]
    return any(stem == s or path.startswith(s + '/') for s in SIMULATION)


def libm_calls(text):
    """(line, name) of each call of the C library's elementary functions."""
    code = NON_CODE_RE.sub(lambda m: '\n' * m.group(0).count('\n'), text)
    return [(code.count('\n', 0, m.start()) + 1, m.group(0).rstrip('(').strip()) for m in LIBM_RE.finditer(code)]


def self_test():
    """The rule's own cases: what it must refuse and what it must let pass."""
    calls = [
        ('x = std::sin(a);', ['std::sin']),
        ('x = sinf(a) + cosf(b);', ['sinf', 'cosf']),
        ('x = ::atan2f(y, x);', ['::atan2f']),
        ('sincosf(a, &s, &c);', ['sincosf']),
        ('x = std::pow (a, b);', ['std::pow']),
        ('x = std::asinh(a) * tgamma(b);', ['std::asinh', 'tgamma']),
        ('x = KCORE::DetMath::Sin(a);', []),
        ('x = DetMath::Atan2(y, x);', []),
        ('x = Wave::sin(a) + Table::exp(b);', []),
        ('x = std::sqrt(a) + std::fmod(a, b) + std::floor(a);', []),
        ('x = v.sin(a) + p->cos(b) + my_sin(c) + sine(d);', []),
        ('// std::sin(a)\n/* cos(b) */', []),
        ('Log("exp(x) overflows"); c = \'"\';', []),
        ('/* one\ntwo */\nx = std::exp(a);', ['std::exp']),
    ]
    folders = [
        ('kgame/traffic/TrafficVehicle.cpp', True),
        ('kgame/deform/Deformable.cpp', True),
        ('kgame/boost/CarBoost.cpp', True),
        ('kvisual/object/DynamicObjectPool.cpp', True),
        ('kvisual/rope/RopeManager.cpp', True),
        ('kcore/math/Quaternion.h', True),
        ('kcore/math/MathUtil.h', True),
        ('kengine/components/Integrator.cpp', True),
        ('kvisual/effect/PhysicsBlast.h', True),
        ('kcollide/softbody/SoftBodySolve.cpp', True),
        ('kgame/chasecam/ChaseCameraUpdate.cpp', False),
        ('kgame/carfx/CarEffects.cpp', False),
        ('kvisual/particle/ParticleEmitter.cpp', False),
        ('kvisual/effect/SimpleEffects.cpp', False),
        ('kengine/components/Audio.cpp', False),
        ('kcore/math/Frustum.cpp', False),
        ('kgame/scoreboard/Board.cpp', False),
        ('kgame/city/UGCManager.cpp', False),
    ]
    failures = []
    for text, names in calls:
        found = [name for _, name in libm_calls(text)]
        if found != names:
            failures.append(f'{text!r}: found {found}, expected {names}')
    line = libm_calls('/* one\ntwo */\nx = std::exp(a);')[0][0]
    if line != 3:
        failures.append(f'a call after a comment of two lines: line {line}, expected 3')
    for path, expected in folders:
        if in_simulation(path) != expected:
            failures.append(f'{path}: {"not " if expected else ""}taken for the simulation')
    for f in failures:
        print(f'self-test: {f}')
    print(f'layout self-test: {len(failures)} failure(s)')
    return 1 if failures else 0


if sys.argv[1:] == ['--self-test']:
    sys.exit(self_test())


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

for side in ('include', 'src'):
    base = os.path.join(klib, side)
    for dirpath, _, files in os.walk(base):
        for f in files:
            path = os.path.join(dirpath, f)
            r = os.path.relpath(path, base).replace(os.sep, '/')
            if not f.endswith(SOURCE_EXT) or not in_simulation(r):
                continue
            for line, name in libm_calls(open(path, encoding='utf-8', errors='replace').read()):
                problems.append(f'{rel(path)}:{line}: calls the C library\'s {name}; '
                                'the simulation uses KCORE::DetMath')

for p in problems:
    print(p)
print(f'layout: {len(problems)} problem(s)')
sys.exit(1 if problems else 0)
