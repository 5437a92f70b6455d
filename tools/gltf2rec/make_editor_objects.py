#!/usr/bin/env python3
"""Writes the glTF sources of the in-game editor's sample objects under
data/art/editor_advanced/object/: the placeable items the content sets of
data/editor_advanced name (a crate stack, a grass tuft, a concrete block, a
parked hatchback and van), each standing on y = 0 about its origin, and the
start-grid marker the editor shows on the track's start points (a flat
arrow pointing along +z).

The crate stack is made of dynamic crates so that cars can knock it over;
the other items are statics with box collision, apart from the grass tuft
and the marker, which nothing collides with.

tools/gltf2rec turns these files into scene records during the build
(Data/Art/Editor_advanced/object/<name>.scne); run this script only to
change the objects, and commit its output.

    python3 tools/gltf2rec/make_editor_objects.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gltf_builder import GltfBuilder  # noqa: E402
from make_sample_level import Gltf, box  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')


class EditorGltf(Gltf):
    def __init__(self):
        GltfBuilder.__init__(self, 'make_editor_objects.py')


def lifted(part, dy):
    positions, normals, uvs, indices = part
    return [(x, y + dy, z) for x, y, z in positions], normals, uvs, indices


def crate_stack(g):
    wood = g.material('editor_crate_wood', shader=55)
    crate = g.mesh('editor_crate', [(wood,) + box(0.5, 0.5, 0.5)])
    # Two side by side and one on top.
    for k, at in enumerate(([-0.55, 0.0, 0.0], [0.55, 0.0, 0.0], [0.0, 1.0, 0.0])):
        g.node('editor_crate_%d' % k, crate, translation=at,
               extras={'dynamic': 'crate', 'flags': 0, 'collision': 'box'})


def grass_tuft(g):
    leaf = g.material('editor_grass', shader=15)
    # Drawn (the default flags) but without collision: cars drive through it.
    g.node('editor_grass_tuft', g.mesh('editor_grass_tuft', [(leaf,) + box(0.4, 0.25, 0.4)]))


def concrete_block(g):
    concrete = g.material('editor_concrete', shader=55)
    g.node('editor_concrete_block', g.mesh('editor_concrete_block', [(concrete,) + box(2.0, 0.5, 0.4)]),
           extras={'collision': 'box'})


def parked_vehicle(name, half, wheel_radius, wheel_at):
    def build(g):
        paint = g.material('editor_%s_paint' % name, shader=55)
        rubber = g.material('editor_tire', shader=55)
        body = g.mesh('editor_%s_body' % name, [(paint,) + lifted(box(*half), 2.0 * wheel_radius - 0.2)])
        g.node('editor_%s_body' % name, body, extras={'collision': 'box'})
        wheel = g.mesh('editor_%s_wheel' % name, [(rubber,) + box(0.12, wheel_radius, wheel_radius)])
        x, z = wheel_at
        for side, at in (('fl', [x, 0.0, z]), ('fr', [-x, 0.0, z]), ('rl', [x, 0.0, -z]), ('rr', [-x, 0.0, -z])):
            g.node('editor_%s_wheel_%s' % (name, side), wheel, translation=at, extras={'collision': 'box'})
    return build


def start_grid_object(g):
    # An arrow of two flat boxes a little above the road.
    paint = g.material('editor_start_grid', shader=55)
    shaft = lifted(box(0.3, 0.01, 1.2), 0.05)
    head = lifted(box(0.8, 0.01, 0.3), 0.05)
    head = [(x, y, z + 1.2) for x, y, z in head[0]], head[1], head[2], head[3]
    g.node('start_grid_object', g.mesh('start_grid_object', [(paint,) + shaft, (paint,) + head]),
           extras={'dynamic': 'start_grid_marker', 'flags': 0})


OBJECTS = {
    'crate_stack': crate_stack,
    'grass_tuft': grass_tuft,
    'concrete_block': concrete_block,
    'hatchback': parked_vehicle('hatchback', (0.9, 0.55, 2.0), 0.35, (0.8, 1.35)),
    'van': parked_vehicle('van', (1.0, 0.9, 2.6), 0.4, (0.9, 1.8)),
    'start_grid_object': start_grid_object,
}


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'art', 'editor_advanced', 'object')
    os.makedirs(out, exist_ok=True)
    for name, build in OBJECTS.items():
        g = EditorGltf()
        build(g)
        g.write(os.path.join(out, name + '.gltf'))
