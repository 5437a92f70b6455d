#!/usr/bin/env python3
"""Writes the object shooter's ammunition scene source
(data/art/debug/scene/dynamicobjectcannon.gltf): one dynamic object of each
kind the shooter pools, a crate and a plank, placed at the origin (the
shooter places every copy it throws).

Run it to regenerate the glTF; the build converts it with gltf2rec into
Data/Art/Debug/Scene/DynamicObjectCannon.scne."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sample_level import Gltf, box  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')


def ammunition_scene(out):
    g = Gltf()
    wood = g.material('cannon_wood', shader=55)
    crate = g.mesh('cannon_crate', [(wood,) + box(0.5, 0.5, 0.5)])
    plank = g.mesh('cannon_plank', [(wood,) + box(0.5, 0.25, 0.5)])
    g.node('cannon_crate', crate, translation=[0.0, 0.0, 0.0],
           extras={'dynamic': 'crate', 'flags': 0, 'collision': 'box'})
    g.node('cannon_plank', plank, translation=[0.0, 0.0, 0.0],
           extras={'dynamic': 'crate_plank', 'flags': 0, 'collision': 'box'})
    g.write(os.path.join(out, 'dynamicobjectcannon.gltf'))


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'art', 'debug', 'scene')
    os.makedirs(out, exist_ok=True)
    ammunition_scene(out)
