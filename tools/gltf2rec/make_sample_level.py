#!/usr/bin/env python3
"""Writes the glTF sources of the sample level under data/levels/sample/.

The sample level is a flat ground with a road loop, four buildings with
antiportals inside them, street lights, crates held above the ground (one
breaks into two planks, its '$' debris set), a trigger box at the gate and a
meadow whose material
scatters grass tufts (the tuft model is its own scene, clutter.gltf). The
distribution map grassmap.tga keeps the grass off one corner of the meadow.

The road loop is a race course of two sub-scene pieces (course_a.gltf: the
south and east straights, the start piece with the eight start points;
course_b.gltf: the north and west straights, written in the opposite
direction so that the course chains it by its last end). Both carry their
AI route, checkpoints and reset points (flat, unrendered markers named
"resetpoint_<n>") and the race's route markers ("routemarker_<n>", at the
corners) and finish banner ("finish_banner#finishline", at the south gate),
unrendered until the race shows them; course_b adds an alternative route that leaves the west
straight, climbs a ramp onto a bridge deck 3 units above the ground beside
the road (lane x -88 to -96, deck z 15 to -15, ramps down to z 30 and -30)
and comes back down to rejoin it.
tools/gltf2rec turns these files into records during the build; run this
script only to change the level, and commit its output.

    python3 tools/gltf2rec/make_sample_level.py [output folder]
"""
import os
import struct
import sys

from gltf_builder import GltfBuilder, merge_geometry, shift_geometry

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'sampleart'))
import sample_textures as textures  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'levels', 'sample')
RECORD_DIR = 'data/levels/sample'


class Gltf(GltfBuilder):
    def __init__(self):
        super().__init__('make_sample_level.py')

    def image(self, uri):
        """The image's index, added once."""
        images = self.doc.setdefault('images', [])
        for k, entry in enumerate(images):
            if entry['uri'] == uri:
                return k
        images.append({'name': os.path.splitext(uri)[0], 'uri': uri})
        return len(images) - 1

    def material(self, name, texture=None, **extras):
        """A material; `texture` names its diffuse image (a DDS file of
        TEXTURES beside the glTF)."""
        index = None
        if texture is not None:
            self.doc.setdefault('textures', []).append({'source': self.image(texture + '.dds')})
            index = len(self.doc['textures']) - 1
        return self._material(name, 0.8, index, extras=extras)

    def mesh(self, name, parts):
        """parts: list of (material index, positions, normals, uvs, indices)."""
        return self._mesh(name, parts)

    def node(self, name, mesh=None, translation=None, rotation=None, extras=None, extensions=None, root=True):
        node = {'name': name}
        if mesh is not None:
            node['mesh'] = mesh
        if translation:
            node['translation'] = translation
        if rotation:
            node['rotation'] = rotation
        if extras:
            node['extras'] = extras
        if extensions:
            node['extensions'] = extensions
        self.doc['nodes'].append(node)
        index = len(self.doc['nodes']) - 1
        if root:
            self.doc['scenes'][0]['nodes'].append(index)
        return index



def grid(x0, z0, x1, z1, y, cells, uv_scale=1.0, repeat=None):
    """A flat grid facing +Y: positions, normals, uvs, indices. With
    `repeat` the texture is laid in the level's plane, once every `repeat`
    units (texture coordinates stay within +-16, what a batch stores)."""
    positions, normals, uvs, indices = [], [], [], []
    for j in range(cells + 1):
        for i in range(cells + 1):
            x = x0 + (x1 - x0) * i / cells
            z = z0 + (z1 - z0) * j / cells
            positions.append((x, y, z))
            normals.append((0.0, 1.0, 0.0))
            if repeat:
                uvs.append((x / repeat, z / repeat))
            else:
                uvs.append((i / cells * uv_scale, j / cells * uv_scale))
    for j in range(cells):
        for i in range(cells):
            a = j * (cells + 1) + i
            b, c, d = a + 1, a + cells + 1, a + cells + 2
            indices += [a, c, b, b, c, d]
    return positions, normals, uvs, indices


def quads(quad_list):
    """Flat quads given as four corners each (counter-clockwise seen from +Y)."""
    positions, normals, uvs, indices = [], [], [], []
    for corners in quad_list:
        base = len(positions)
        for k, p in enumerate(corners):
            positions.append(p)
            normals.append((0.0, 1.0, 0.0))
            uvs.append(((0.0, 1.0, 1.0, 0.0)[k], (0.0, 0.0, 1.0, 1.0)[k]))
        indices += [base, base + 3, base + 1, base + 1, base + 3, base + 2]
    return positions, normals, uvs, indices


def box(hx, hy, hz):
    """A box of the half extents standing on y = 0, 24 vertices with face normals."""
    faces = [((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
             ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0))]
    positions, normals, uvs, indices = [], [], [], []
    for n, u, v in faces:
        base = len(positions)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [n[k] + su * u[k] + sv * v[k] for k in range(3)]
            positions.append((p[0] * hx, p[1] * hy + hy, p[2] * hz))
            normals.append(tuple(float(c) for c in n))
            uvs.append(((su + 1) / 2, (sv + 1) / 2))
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, uvs, indices


def road_loop(half_outer, half_inner, y, repeat=8.0):
    """The loop's four quads, the asphalt laid in the level's plane."""
    o, i = half_outer, half_inner
    positions, normals, uvs, indices = quads([
        ((-o, y, -o), (o, y, -o), (o, y, -i), (-o, y, -i)),
        ((-o, y, i), (o, y, i), (o, y, o), (-o, y, o)),
        ((-o, y, -i), (-i, y, -i), (-i, y, i), (-o, y, i)),
        ((i, y, -i), (o, y, -i), (o, y, i), (i, y, i)),
    ])
    return positions, normals, [(p[0] / repeat, p[2] / repeat) for p in positions], indices


def strip(a, b, width, y, repeat):
    """A flat strip `width` wide from a to b (level x, z), facing +Y; u
    runs along it, once every `repeat` units."""
    dx, dz = b[0] - a[0], b[1] - a[1]
    length = (dx * dx + dz * dz) ** 0.5
    nx, nz = -dz / length * width / 2, dx / length * width / 2
    u = length / repeat
    corners = [(a[0] - nx, y, a[1] - nz), (b[0] - nx, y, b[1] - nz), (b[0] + nx, y, b[1] + nz),
               (a[0] + nx, y, a[1] + nz)]
    # Counter-clockwise seen from +Y: (b - a) x (c - a) points up.
    e1 = [corners[1][k] - corners[0][k] for k in range(3)]
    e2 = [corners[2][k] - corners[0][k] for k in range(3)]
    if e1[2] * e2[0] - e1[0] * e2[2] < 0:
        corners = [corners[0], corners[3], corners[2], corners[1]]
        uv = [(0, 0), (0, 1), (u, 1), (u, 0)]
    else:
        uv = [(0, 0), (u, 0), (u, 1), (0, 1)]
    return corners, [(0.0, 1.0, 0.0)] * 4, uv, [0, 1, 2, 0, 2, 3]


merged = merge_geometry
shifted = shift_geometry


def faced_box(hx, hy, hz, bay, storey):
    """box() with its faces' texture tiled once a `bay` across and once a
    `storey` up (the top and bottom once a bay both ways)."""
    positions, normals, uvs, indices = box(hx, hy, hz)
    out = []
    for k, (u, v) in enumerate(uvs):
        n = normals[k]
        if n[1] != 0.0:
            out.append((u * 2 * hx / bay, v * 2 * hz / bay))
        else:
            width = 2 * (hz if n[0] != 0.0 else hx)
            out.append((u * width / bay, v * 2 * hy / storey))
    return positions, normals, out, indices


def walls_and_roof(hx, hy, hz, bay, storey):
    """faced_box split into the walls and the top (the roof)."""
    positions, normals, uvs, indices = faced_box(hx, hy, hz, bay, storey)
    walls, roof = ([], [], [], []), ([], [], [], [])
    for face in range(6):
        target = roof if normals[face * 4][1] > 0.5 else walls
        base = len(target[0])
        for k in range(face * 4, face * 4 + 4):
            target[0].append(positions[k])
            target[1].append(normals[k])
            target[2].append(uvs[k])
        target[3].extend(base + k for k in (0, 1, 2, 0, 2, 3))
    return walls, roof


def pyramid(half, height, y0):
    """A four-sided pyramid standing on y0 (a tree's crown)."""
    apex = (0.0, y0 + height, 0.0)
    base = [(-half, y0, -half), (half, y0, -half), (half, y0, half), (-half, y0, half)]
    positions, normals, uvs, indices = [], [], [], []
    for k in range(4):
        a, b = base[k], base[(k + 1) % 4]
        e1 = [b[i] - a[i] for i in range(3)]
        e2 = [apex[i] - a[i] for i in range(3)]
        n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
        outward = (a[0] + b[0]) * n[0] + (a[2] + b[2]) * n[2] > 0
        tri = [a, b, apex] if outward else [b, a, apex]
        length = sum(c * c for c in n) ** 0.5
        n = [c / length * (1 if outward else -1) for c in n]
        start = len(positions)
        positions += tri
        normals += [tuple(n)] * 3
        uvs += [(0, 1), (1, 1), (0.5, 0)]
        indices += [start, start + 1, start + 2]
    return positions, normals, uvs, indices


def write_tga(path, width, height, texel):
    """An uncompressed 32-bit TGA (type 2), bottom-up rows, BGRA texels."""
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(texel(x, y))
    with open(path, 'wb') as f:
        f.write(header + pixels)


# The level's textures (DDS files beside the glTF, tools/sampleart's
# painters), by file name.
TEXTURES = {
    'grass': textures.dirt_grass, 'meadow': textures.grass, 'asphalt': textures.asphalt,
    'marking': textures.road_marking, 'kerb': textures.kerb, 'facade': textures.facade,
    'tower_facade': textures.tower_facade, 'roof': textures.roof, 'wood': textures.wood,
    'concrete': textures.concrete, 'barrier': textures.barrier, 'metal': textures.metal,
    'lamp': textures.lamp_glow, 'foliage': textures.foliage, 'bark': textures.bark, 'cone': textures.cone,
    'grass_blade': textures.grass_blade, 'hatch_paint': lambda: textures.paint((210, 170, 40)),
    'van_paint': lambda: textures.paint((230, 230, 226)), 'tyre': textures.tyre,
}


def write_textures():
    for name, painter in sorted(TEXTURES.items()):
        textures.write_dds(os.path.join(OUT, name + '.dds'), painter())


def sample_level():
    g = Gltf()
    # The level's surfaces draw with the scene shader; the grass tufts keep
    # the default. The distribution map comes first: image 0.
    grassmap = g.image('grassmap.tga')
    ground = g.material('ground_dirt', 'grass', shader=55)
    asphalt = g.material('road_asphalt', 'asphalt', shader=55, priority=1)
    concrete = g.material('building_concrete', 'facade', shader=55)
    crate = g.material('crate_wood', 'wood', shader=55)
    meadow = g.material('meadow_grass', 'meadow', shader=55, textures=[{'slot': 11, 'image': grassmap}],
                        clutter=[{'density': 0.25, 'fadeStart': 30.0, 'fadeEnd': 60.0, 'orientation': 'normal',
                                  'channel': 'red', 'scene': RECORD_DIR + '/clutter.scne', 'object': 'grass_tuft'}])

    g.node('ground', g.mesh('ground', [(ground,) + grid(-100, -100, 100, 100, 0.0, 8, repeat=12.0)]),
           extras={'collision': 'mesh'})
    g.node('road', g.mesh('road', [(asphalt,) + road_loop(80.0, 70.0, 0.05)]), extras={'collision': 'mesh'})
    g.node('meadow', g.mesh('meadow', [(meadow,) + grid(-30, -15, 30, 15, 0.02, 4, 4.0)]))
    add_far_ground(g, ground)
    add_road_markings(g)

    roof = g.material('building_roof', 'roof', shader=55)
    tower_walls = g.material('tower_glass', 'tower_facade', shader=55)
    walls, top = walls_and_roof(10.0, 12.0, 10.0, 5.0, 4.0)
    building_mesh = g.mesh('building', [(concrete,) + walls, (roof,) + top])
    walls, top = walls_and_roof(8.0, 30.0, 8.0, 4.0, 4.0)
    tall_mesh = g.mesh('tower', [(tower_walls,) + walls, (roof,) + top])
    # A vertical quad inside each building hides what lies behind it.
    portal_mesh = g.mesh('antiportal_quad', [(concrete,) + ([(-9, 0.5, 0), (9, 0.5, 0), (9, 11.5, 0), (-9, 11.5, 0)],
                                                             [(0.0, 0.0, 1.0)] * 4, [(0.0, 0.0)] * 4,
                                                             [0, 1, 2, 0, 2, 3])])
    box_corners = [(-7, 0.5, -7), (-7, 0.5, 7), (-7, 29.5, 7), (-7, 29.5, -7),
                   (7, 0.5, -7), (7, 0.5, 7), (7, 29.5, 7), (7, 29.5, -7)]
    box_portal_mesh = g.mesh('antiportal_box', [(concrete, box_corners, [(0.0, 1.0, 0.0)] * 8, [(0.0, 0.0)] * 8,
                                                 [0, 1, 2, 0, 2, 3])])
    for k, (x, z) in enumerate(((-45, -45), (45, -45), (-45, 45))):
        g.node('building_%d' % k, building_mesh, translation=[x, 0, z], extras={'collision': 'mesh' if k == 0 else 'box'})
        g.node('building_%d_antiportal' % k, portal_mesh, translation=[x, 0, z], extras={'antiportal': 'quad'})
    g.node('tower', tall_mesh, translation=[45, 0, 45],
           extras={'boxes': [[0, 15, 0, 8, 15, 8], [0, 31, 0, 2, 1, 2]]})
    g.node('tower_antiportal', box_portal_mesh, translation=[45, 0, 45], extras={'antiportal': 'box'})

    crate_mesh = g.mesh('crate', [(crate,) + box(0.5, 0.5, 0.5)])
    plank_mesh = g.mesh('crate_plank', [(crate,) + box(0.5, 0.25, 0.5)])
    # The crates are placed above the ground and fall when the level starts.
    dynamic = {'flags': 0, 'collision': 'box'}
    g.node('crate', crate_mesh, translation=[0, 1.5, -75], extras=dict(dynamic, dynamic='crate'))
    g.node('crate$plank_low', plank_mesh, translation=[0, 1.5, -75], extras=dict(dynamic, dynamic='crate_plank'))
    g.node('crate$plank_high', plank_mesh, translation=[0, 2.0, -75], extras=dict(dynamic, dynamic='crate_plank'))
    # Its top dummy anchors the level's breakable joint (Levels.sample.Joints).
    g.node('crate_stack', crate_mesh, translation=[3, 2.5, -75], rotation=[0.0, 0.38268343, 0.0, 0.92387953],
           extras=dict(dynamic, dynamic='crate', dummies=[{'name': 'crate_stack_hinge', 'at': [0.0, 0.5, 0.0]}]))
    g.node('gate_zone', translation=[0, 2.0, -75], extras={'trigger': [6.0, 2.0, 3.0]})
    # The bypass's jump: an event camera films the cars crossing the bridge
    # deck, the drop off its south end slows time, the landing shakes the
    # camera (Levels.sample.Trigger.Bridge*).
    g.node('bridge_camera_zone', translation=[-92, BRIDGE_Y + 2.0, 0], extras={'trigger': [5.0, 2.0, 4.0]})
    g.node('bridge_slowdown_zone', translation=[-92, BRIDGE_Y + 1.0, -20], extras={'trigger': [5.0, 3.0, 2.0]})
    g.node('bridge_shake_zone', translation=[-92, 1.5, -32], extras={'trigger': [5.0, 1.5, 2.0]})

    g.doc['extensionsUsed'] = ['KHR_lights_punctual']
    g.doc['extensions'] = {'KHR_lights_punctual': {'lights': [
        {'name': 'street_lamp', 'type': 'point', 'color': [1.0, 0.85, 0.6], 'intensity': 2.0, 'range': 25.0},
        {'name': 'gate_spot', 'type': 'spot', 'color': [0.8, 0.9, 1.0], 'intensity': 4.0, 'range': 40.0,
         'spot': {'innerConeAngle': 0.3, 'outerConeAngle': 0.5}}]}}
    for k, (x, z) in enumerate(((-75, 0), (75, 0), (0, 75))):
        g.node('lamp_%d' % k, translation=[x, 6.0, z], extensions={'KHR_lights_punctual': {'light': 0}})
    # Points straight down: glTF cones look along local -Z, so tilt -Z onto -Y.
    g.node('gate_light', translation=[0, 12.0, -75], rotation=[-0.70710678, 0.0, 0.0, 0.70710678],
           extras={'group': 1}, extensions={'KHR_lights_punctual': {'light': 1}})
    add_street_furniture(g)
    # The race course's two pieces (their records are converted beside this one).
    g.node('course_a', extras={'subscene': RECORD_DIR + '/course_a.scne', 'start': True})
    g.node('course_b', extras={'subscene': RECORD_DIR + '/course_b.scne'})
    add_prefab_yards(g)
    # Camera markers, unrendered (flags 0): the results cutscene looks from
    # "resultcamera" over the start gate at "resultcamera_target"; the pit
    # view from "pitcamera" along the west straight at "pitcamera_target".
    camera_marker = g.mesh('camera_marker', [(g.material('camera_marker', 'marking', shader=55),
                                              [(-0.1, 0, -0.1), (0.1, 0, -0.1), (0.1, 0, 0.1), (-0.1, 0, 0.1)],
                                              [(0.0, 1.0, 0.0)] * 4, [(0.0, 0.0)] * 4, [0, 3, 1, 1, 3, 2])])
    for name, at in (('resultcamera', [14, 5, -60]), ('resultcamera_target', [0, 1, -75]),
                     ('pitcamera', [-62, 4, 20]), ('pitcamera_target', [-75, 0.5, 0])):
        g.node(name, camera_marker, translation=at, extras={'flags': 0})
    add_traffic_lanes(g)
    g.write(os.path.join(OUT, 'sample.gltf'))

    # Grey falls from 255 to 31 across the map, so every colour channel thins
    # the grass the same way; the alpha byte scales the tufts.
    write_tga(os.path.join(OUT, 'grassmap.tga'), 8, 8, lambda x, y: (255 - 32 * x,) * 3 + (200,))


def add_far_ground(g, material):
    """Ground from the level's edge out to 2.5 km, so the land reaches the
    horizon: a ring of 200-unit squares out to 500, then 500-unit squares.
    Drawn only; nothing drives there."""
    pieces = []
    for size, reach, inner in ((200.0, 500.0, 100.0), (500.0, 2500.0, 500.0)):
        steps = int(2 * reach / size)
        for i in range(steps):
            for j in range(steps):
                x0, z0 = -reach + i * size, -reach + j * size
                if -inner <= x0 < inner and -inner <= z0 < inner:
                    continue
                pieces.append(grid(x0, z0, x0 + size, z0 + size, 0.0, 1, uv_scale=size / 32.0))
    g.node('far_ground', g.mesh('far_ground', [(material,) + merged(pieces)]))


def add_road_markings(g):
    """White lines on the loop (a dashed centre line, solid edge lines, the
    finish line at the south gate and a bar ahead of each start slot) and
    red and white kerbs along both edges. Drawn only, a little above the
    asphalt."""
    paint = g.material('road_marking', 'marking', shader=55, priority=2)
    kerb = g.material('road_kerb', 'kerb', shader=55, priority=2)
    y = ROAD_Y + 0.012
    lines = []
    corners = [(-75, -75), (75, -75), (75, 75), (-75, 75)]
    for k in range(4):
        (ax, az), (bx, bz) = corners[k], corners[(k + 1) % 4]
        dx, dz = (bx - ax) / 150.0, (bz - az) / 150.0
        for step in range(3, 147, 6):  # 3 units of line, 3 of gap
            lines.append(strip((ax + dx * step, az + dz * step), (ax + dx * (step + 3), az + dz * (step + 3)),
                               0.15, y, 3.0))
    for edge in (70.4, 79.6):
        c = [(-edge, -edge), (edge, -edge), (edge, edge), (-edge, edge)]
        for k in range(4):
            lines.append(strip(c[k], c[(k + 1) % 4], 0.15, y, 10.0))
    lines.append(strip((0, -80), (0, -70), 0.5, y, 1.0))  # the finish line
    for k in range(8):
        x = -40.0 - 7.0 * (k // 2) - (3.5 if k % 2 else 0.0) + 2.6
        z = -72.5 if k % 2 == 0 else -77.5
        lines.append(strip((x, z - 1.2), (x, z + 1.2), 0.2, y, 1.0))
    g.node('road_markings', g.mesh('road_markings', [(paint,) + merged(lines)]))
    kerbs = []
    for inner, outer in ((69.0, 70.0), (80.0, 81.0)):
        middle = (inner + outer) / 2
        c = [(-middle, -middle), (middle, -middle), (middle, middle), (-middle, middle)]
        for k in range(4):
            (ax, az), (bx, bz) = c[k], c[(k + 1) % 4]
            for piece in range(4):  # 40-unit pieces, a red and a white block every 4 units
                t0, t1 = piece / 4.0, (piece + 1) / 4.0
                kerbs.append(strip((ax + (bx - ax) * t0, az + (bz - az) * t0),
                                   (ax + (bx - ax) * t1, az + (bz - az) * t1), 1.0, ROAD_Y + 0.01, 4.0))
    g.node('kerbs', g.mesh('kerbs', [(kerb,) + merged(kerbs)]))


def turned(geometry, quarter_turns, at):
    """The geometry turned about +Y a number of quarter turns (one takes
    +x onto -z) and moved to `at`."""
    p, n, t, i = geometry
    c, s = [(1, 0), (0, 1), (-1, 0), (0, -1)][quarter_turns % 4]

    def turn(v):
        return (c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2])

    return [tuple(a + b for a, b in zip(turn(v), at)) for v in p], [turn(v) for v in n], t, i


def add_street_furniture(g):
    """Lamp posts beside the road (their arms reach over it; three carry
    the level's street lights), guard rails along the outer edge (open on
    the west side where the bypass leaves), trees beyond them, cones and
    bins: one model each kind, so a kind draws in one call. Drawn only: the
    race's driven surfaces stay as they are."""
    metal = g.material('lamp_post_metal', 'metal', shader=55)
    glow = g.material('lamp_glass', 'lamp', shader=55)
    post = merged([box(0.12, 3.1, 0.12), shifted(box(3.6, 0.08, 0.08), (3.5, 6.1, 0.0))])
    head = shifted(box(0.5, 0.08, 0.25), (7.0, 5.95, 0.0))
    # Each post stands 7 units out from the lamp it carries, its arm along
    # its local +x over the road: quarter turns 0 (arm east), 1 (north to
    # south: +x onto -z), 2 (west), 3 (south to north).
    posts = [((-82, 0), 0), ((82, 0), 2), ((0, 82), 1), ((0, -82), 3)]
    for along in (-40, 40):
        posts += [((along, -82), 3), ((along, 82), 1), ((82, along), 2)]
    posts += [((-82, -75), 0), ((-82, 75), 0)]
    poles = [turned(post, k, (x, 0.0, z)) for (x, z), k in posts]
    heads = [turned(head, k, (x, 0.0, z)) for (x, z), k in posts]
    g.node('lamp_posts', g.mesh('lamp_posts', [(metal,) + merged(poles), (glow,) + merged(heads)]))

    rail = g.material('guard_rail', 'barrier', shader=55)
    piece = faced_box(0.1, 0.4, 10.0, 4.0, 0.8)
    rails = [turned(piece, 0, (84.5, 0.0, z)) for z in range(-90, 91, 20)]
    for x in range(-90, 91, 20):
        rails += [turned(piece, 1, (x, 0.0, -84.5)), turned(piece, 1, (x, 0.0, 84.5))]
    rails += [turned(piece, 0, (-84.5, 0.0, z)) for z in (-90, -70, 70, 90)]
    g.node('guard_rails', g.mesh('guard_rails', [(rail,) + merged(rails)]))

    bark = g.material('tree_bark', 'bark', shader=55)
    leaves = g.material('tree_leaves', 'foliage', shader=55)
    trees = [(x, -96) for x in range(-80, 81, 16)] + [(x, 96) for x in range(-80, 81, 16)]
    trees += [(96, z) for z in range(-72, 73, 18)] + [(-104, z) for z in range(-72, 73, 18)]
    trees += [(-20, -20), (20, 20), (-60, 20), (60, -20), (10, -55), (-10, 58)]
    trunks = [shifted(box(0.2, 1.2, 0.2), (x, 0.0, z)) for x, z in trees]
    crowns = [shifted(pyramid(2.2, 6.0, 1.6), (x, 0.0, z)) for x, z in trees]
    g.node('trees', g.mesh('trees', [(bark,) + merged(trunks), (leaves,) + merged(crowns)]))

    cone = g.material('traffic_cone', 'cone', shader=55)
    cones = [shifted(pyramid(0.18, 0.7, 0.0), (x, 0.0, -82.0)) for x in range(-66, -35, 5)]
    g.node('cones', g.mesh('cones', [(cone,) + merged(cones)]))
    bins = [shifted(box(0.3, 0.45, 0.3), (x, 0.0, z)) for x, z in ((-30, -66), (30, -66), (66, 30), (-66, -30))]
    g.node('bins', g.mesh('bins', [(metal,) + merged(bins)]))


def add_prefab_yards(g):
    """Two placements of the prefab "Yard" (Data.Prefab.Yard) north of the
    meadow, each a sub-scene of yard.gltf."""
    for name, x in (('yard_a', -20.0), ('yard_b', 20.0)):
        g.node(name, translation=[x, 0.0, 30.0], extras={'subscene': RECORD_DIR + '/yard.scne'})


def yard_scene():
    """One placement of the prefab "Yard" (yard.gltf): an unrendered marker
    naming the placement ("!yard!"), a post with an arm, a sign below the
    arm's end (its "pivot" dummy is the arm's end, where it hangs from the
    world; the rope runs from the post's "post_arm" dummy to the sign's
    "sign_hook"), three fence boards, a wake group ("@fence_"), each pinned
    to the world at its "top" dummy, and the box beside the post that sets
    off the level's blast."""
    g = Gltf()
    wood = g.material('yard_wood', 'wood', shader=55)
    marker = g.mesh('yard_marker', [(wood,) + box(0.05, 0.05, 0.05)])
    post = g.mesh('yard_post', [(wood,) + box(0.1, 1.5, 0.1)])
    arm = g.mesh('yard_arm', [(wood,) + box(0.6, 0.05, 0.05)])
    sign = g.mesh('yard_sign', [(wood,) + box(0.4, 0.25, 0.04)])
    board = g.mesh('yard_board', [(wood,) + box(0.12, 0.6, 0.03)])
    g.node('!yard!', marker, extras={'flags': 0, 'dynamic': 'yard_marker'})
    g.node('post', post, extras={'collision': 'box', 'dummies': [{'name': 'post_arm', 'at': [1.1, 2.9, 0.0]}]})
    g.node('arm', arm, translation=[0.5, 2.85, 0.0], extras={'collision': 'box'})
    g.node('sign', sign, translation=[1.1, 0.9, 0.0],
           extras={'collision': 'box', 'dynamic': 'yard_sign',
                   'dummies': [{'name': 'sign_pivot', 'at': [0.0, 2.0, 0.0]},
                               {'name': 'sign_hook', 'at': [0.0, 0.5, 0.0]}]})
    for k in range(3):
        board_name = '@fence_board%d' % k
        g.node(board_name, board, translation=[-2.5 + 0.3 * k, 0.02, 2.0],
               extras={'collision': 'box', 'dynamic': 'yard_board',
                       'dummies': [{'name': board_name + '_top', 'at': [0.0, 1.2, 0.0]}]})
    g.node('yard_blast_zone', translation=[3.0, 1.0, 0.0], extras={'trigger': [1.5, 1.0, 1.5]})
    g.write(os.path.join(OUT, 'yard.gltf'))


# Traffic drives the loop counter-clockwise like the race, at 10 units a
# second. Lane keys lie on the road; a vehicle type's scene lifts its body
# onto its wheels.
TRAFFIC_SPEED = 10.0
TRAFFIC_Y = 0.05  # the road loop's height


def traffic_lane_keys(half):
    """Key frames once round the loop at `half` units out: two keys a
    straight (arriving and leaving a corner turn the vehicle), the last one
    back at the first corner, where the lane joins its own start."""
    corners = [(-half, -half), (half, -half), (half, half), (-half, half)]
    headings = [Y_AXIS_QUARTER, [0.0, 0.0, 0.0, 1.0], Y_AXIS_THREE_QUARTERS, Y_AXIS_HALF]
    keys = []
    t = 0.0
    for k in range(4):
        a, b = corners[k], corners[(k + 1) % 4]
        q = headings[k]
        keys.append([round(t, 3), a[0], TRAFFIC_Y, a[1]] + q)
        t += 2.0 * half / TRAFFIC_SPEED
        keys.append([round(t, 3), b[0], TRAFFIC_Y, b[1]] + q)
        t += 0.25
    return keys


def add_traffic_lanes(g):
    """The traffic lanes (the level's object group "TrafficLanes"): two
    unrendered path objects, the inner and the outer lane of the loop, each
    carrying its key-frame animation. They sit at the origin, so their keys
    are level positions."""
    lane_marker = g.mesh('traffic_lane_marker', [(g.material('traffic_lane_marker', 'marking', shader=55),) +
                                                 box(0.05, 0.05, 0.05)])
    for k, half in enumerate((72.5, 77.5)):
        g.node('traffic_lane_%d' % k, lane_marker,
               extras={'flags': 0, 'dynamic': 'traffic_lane', 'keyframes': traffic_lane_keys(half)})


def centred_box(hx, hy, hz):
    positions, normals, uvs, indices = box(hx, hy, hz)
    return [(x, y - hy, z) for x, y, z in positions], normals, uvs, indices


def traffic_vehicle_scene(name, half, wheel_radius, wheel_at):
    """A traffic vehicle type (traffic_<name>.gltf): the body first, then
    its four wheels, boxes about their centres."""
    g = Gltf()
    paint = g.material('traffic_%s_paint' % name, '%s_paint' % name, shader=55)
    rubber = g.material('traffic_tire', 'tyre', shader=55)
    body = g.mesh('traffic_%s_body' % name, [(paint,) + centred_box(*half)])
    wheel = g.mesh('traffic_%s_wheel' % name, [(rubber,) + centred_box(0.12, wheel_radius, wheel_radius)])
    g.node('traffic_%s' % name, body, translation=[0.0, 2.0 * wheel_radius + half[1] - 0.2, 0.0],
           extras={'flags': 0, 'dynamic': 'traffic_body', 'collision': 'box'})
    x, z = wheel_at
    for side, at in (('fl', [x, wheel_radius, z]), ('fr', [-x, wheel_radius, z]),
                     ('rl', [x, wheel_radius, -z]), ('rr', [-x, wheel_radius, -z])):
        g.node('traffic_%s_wheel_%s' % (name, side), wheel, translation=at,
               extras={'flags': 0, 'dynamic': 'traffic_wheel', 'collision': 'box'})
    g.write(os.path.join(OUT, 'traffic_%s.gltf' % name))


def clutter_scene():
    g = Gltf()
    blade = g.material('grass_blade', 'grass_blade', shader=15)
    # Two crossed quads, 0.6 wide and 0.5 high.
    positions = [(-0.3, 0, 0), (0.3, 0, 0), (0.3, 0.5, 0), (-0.3, 0.5, 0),
                 (0, 0, -0.3), (0, 0, 0.3), (0, 0.5, 0.3), (0, 0.5, -0.3)]
    normals = [(0.0, 0.0, 1.0)] * 4 + [(1.0, 0.0, 0.0)] * 4
    uvs = [(0, 1), (1, 1), (1, 0), (0, 0)] * 2
    indices = [0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7]
    g.node('grass_tuft', g.mesh('grass_tuft', [(blade, positions, normals, uvs, indices)]))
    g.write(os.path.join(OUT, 'clutter.gltf'))


# The course. The loop is driven counter-clockwise seen from above: east on
# the south straight, north on the east one, west on the north one and south
# on the west one. Seen in the driving direction the left border is the
# inner edge of the road (70 units out), the right border the outer (80).
ROAD_Y = 0.05
SAFE = (0.05, 0.95)
RACE = (0.1, 0.9)
Y_AXIS_QUARTER = [0.0, 0.70710678, 0.0, 0.70710678]   # +Z turned onto +X
Y_AXIS_HALF = [0.0, 1.0, 0.0, 0.0]                      # +Z turned onto -Z
Y_AXIS_THREE_QUARTERS = [0.0, -0.70710678, 0.0, 0.70710678]  # +Z turned onto -X


def route_point(left, right, safe=SAFE, race=RACE):
    return [left[0], left[1], left[2], right[0], right[1], right[2], safe[0], safe[1], race[0], race[1]]


def reversed_points(points):
    """The same points listed from the other end, their sides swapped."""
    out = []
    for p in reversed(points):
        out.append(p[3:6] + p[0:3] + [1.0 - p[7], 1.0 - p[6], 1.0 - p[9], 1.0 - p[8]])
    return out


def piece_a_points():
    y = ROAD_Y
    points = [route_point((-70, y, -70), (-80, y, -80))]
    points += [route_point((x, y, -70), (x, y, -80)) for x in range(-60, 61, 20)]
    points.append(route_point((70, y, -70), (80, y, -80)))
    points += [route_point((70, y, z), (80, y, z)) for z in range(-60, 61, 20)]
    points.append(route_point((70, y, 70), (80, y, 80)))
    return points


def piece_b_driven_points():
    """From the north-east corner round to the south-west one, as driven."""
    y = ROAD_Y
    points = [route_point((70, y, 70), (80, y, 80))]
    points += [route_point((x, y, 70), (x, y, 80)) for x in range(60, -61, -20)]
    points.append(route_point((-70, y, 70), (-80, y, 80)))
    points += [route_point((-70, y, z), (-80, y, z)) for z in range(60, -61, -20)]
    points.append(route_point((-70, y, -70), (-80, y, -80)))
    return points


BRIDGE_Y = 3.0
LANE = (-88.0, -96.0)  # the bypass lane's left and right x (driving south)


def bridge_driven_points():
    """The bypass over the bridge: from the west straight at z = 60 it eases
    out over the verge (z = 45) onto the lane at z = 30, crosses the bridge,
    comes down to z = -30 and eases back (z = -45) onto the west straight at
    z = -60, its last point. Its first and last points stand on the main
    road, as the racing line expects (they take the main route's line
    there); the ease keeps the swerve at speed within what a car holds."""
    y = ROAD_Y
    ease = (LANE[0] + 8.0, LANE[1] + 6.0)
    lane = [(30, y), (15, BRIDGE_Y), (0, BRIDGE_Y), (-15, BRIDGE_Y), (-30, y)]
    points = [route_point((-70, y, 60), (-80, y, 60))]
    points.append(route_point((ease[0], y, 45), (ease[1], y, 45)))
    points += [route_point((LANE[0], h, z), (LANE[1], h, z)) for z, h in lane]
    points.append(route_point((ease[0], y, -45), (ease[1], y, -45)))
    points.append(route_point((-70, y, -60), (-80, y, -60)))
    return points


def marker_mesh(g):
    """A flat, unrendered half-unit square on the road: the reset points."""
    mat = g.material('marker', 'marking', shader=55)
    return g.mesh('resetpoint_marker', [(mat, [(-0.25, 0, -0.25), (0.25, 0, -0.25), (0.25, 0, 0.25), (-0.25, 0, 0.25)],
                                         [(0.0, 1.0, 0.0)] * 4, [(0.0, 0.0)] * 4, [0, 3, 1, 1, 3, 2])])


# Route markers and the finish line: unrendered at load (flags 0), so the
# level leaves them out of the scene and the race's marker managers show
# them near the player's car. Route markers stand at the corners, in lap
# order from the start line; the finish banner spans the road at the south
# gate, the course's first checkpoint, where a lap counts. Its name ends in
# "#finishline", which the loader keeps in the level's first entry only.
ROUTE_MARKERS = {'a': [(75, -75)], 'b': [(75, 75), (-75, 75), (-75, -75)]}


def race_marker_meshes(g):
    mat = g.material('race_marker', 'barrier', shader=55)
    # An upright board, two units square, facing the driving direction.
    board = g.mesh('routemarker_board', [(mat, [(0, 1, -1), (0, 1, 1), (0, 3, 1), (0, 3, -1)],
                                          [(-1.0, 0.0, 0.0)] * 4, [(0, 1), (1, 1), (1, 0), (0, 0)],
                                          [0, 1, 2, 0, 2, 3])])
    banner = g.mesh('finishline_banner', [(mat, [(0, 4, -6), (0, 4, 6), (0, 5.5, 6), (0, 5.5, -6)],
                                           [(-1.0, 0.0, 0.0)] * 4, [(0, 1), (1, 1), (1, 0), (0, 0)],
                                           [0, 1, 2, 0, 2, 3])])
    return board, banner


def add_race_markers(g, piece):
    board, banner = race_marker_meshes(g)
    first = 0 if piece == 'a' else len(ROUTE_MARKERS['a'])
    for k, (x, z) in enumerate(ROUTE_MARKERS[piece]):
        g.node('routemarker_%d' % (first + k), board, translation=[x, ROAD_Y, z], extras={'flags': 0})
    if piece == 'a':
        g.node('finish_banner#finishline', banner, translation=[0, ROAD_Y, -75], extras={'flags': 0})


# Pick-ups on the middle of each straight, flat and unrendered like the
# reset points: a car that drives over one collects it ("collectable" fills
# some boost and scores; "collectable2" counts as both kinds).
COLLECTABLES = {'a': [('collectable_0', 20, -75), ('collectable2_0', 75, -20)],
                'b': [('collectable_1', -20, 75), ('collectable2_1', -75, 20)]}


def add_collectables(g, marker, piece):
    for name, x, z in COLLECTABLES[piece]:
        g.node(name, marker, translation=[x, ROAD_Y, z], extras={'flags': 0})


def course_piece_a():
    g = Gltf()
    g.node('main_route', extras={'airoute': {'points': piece_a_points(), 'start': 0, 'end': 0}})
    # Two columns of four, 7 units apart, behind one another on the south
    # straight. The front row stands far enough back that an AI car's start
    # waypoint (up to 110 units straight ahead) stays short of the first corner.
    for k in range(8):
        x = -40.0 - 7.0 * (k // 2) - (3.5 if k % 2 else 0.0)
        z = -72.5 if k % 2 == 0 else -77.5
        g.node('start_%d' % k, translation=[x, ROAD_Y + 0.5, z], rotation=Y_AXIS_QUARTER, extras={'startpoint': True})
    g.node('gate_south', translation=[0, ROAD_Y, -75],
           extras={'checkpoint': {'left': [0, 0, 5], 'right': [0, 0, -5]}})
    g.node('gate_east', translation=[75, ROAD_Y, 0],
           extras={'checkpoint': {'left': [-5, 0, 0], 'right': [5, 0, 0]}})
    marker = marker_mesh(g)
    g.node('resetpoint_0', marker, translation=[-40, ROAD_Y, -75], rotation=Y_AXIS_QUARTER, extras={'flags': 0})
    g.node('resetpoint_1', marker, translation=[75, ROAD_Y, 40], extras={'flags': 0})
    add_race_markers(g, 'a')
    add_collectables(g, marker, 'a')
    g.write(os.path.join(OUT, 'course_a.gltf'))


def ramp_mesh(g):
    """The bypass's ramp up, bridge deck and ramp down, facing up."""
    mat = g.material('bridge_concrete', 'concrete', shader=55)
    x0, x1 = -97.0, -87.0
    z = [30.0, 15.0, -15.0, -30.0]
    h = [0.0, BRIDGE_Y, BRIDGE_Y, 0.0]
    positions, normals, uvs, indices = [], [], [], []
    for k in range(3):
        base = len(positions)
        a, b = z[k], z[k + 1]
        ya, yb = h[k], h[k + 1]
        positions += [(x0, ya, a), (x1, ya, a), (x1, yb, b), (x0, yb, b)]
        rise, run = yb - ya, a - b
        length = (rise * rise + run * run) ** 0.5
        n = (0.0, run / length, rise / length)
        normals += [n] * 4
        uvs += [(0, 0), (1, 0), (1, 1), (0, 1)]
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return g.mesh('bridge', [(mat, positions, normals, uvs, indices)])


def course_piece_b():
    g = Gltf()
    driven = piece_b_driven_points()
    m = len(driven)
    g.node('main_route', extras={'airoute': {'points': reversed_points(driven), 'start': 0, 'end': 0}})
    # Driven, the bypass leaves at the west straight's point 9 (z = 60) and
    # rejoins at point 15 (z = -60). The file lists the piece backwards, so
    # its indices count from the other end: start m - 1 - 15, end m - 1 - 9.
    g.node('bridge_route', extras={'airoute': {'points': reversed_points(bridge_driven_points()),
                                               'start': m - 1 - 15, 'end': m - 1 - 9, 'name': 'bridge'}})
    g.node('gate_north', translation=[0, ROAD_Y, 75],
           extras={'checkpoint': {'left': [0, 0, 5], 'right': [0, 0, -5]}})
    g.node('gate_west', translation=[-75, ROAD_Y, 0],
           extras={'checkpoint': {'left': [-5, 0, 0], 'right': [5, 0, 0]}})
    g.node('bridge', ramp_mesh(g), extras={'collision': 'mesh'})
    marker = marker_mesh(g)
    g.node('resetpoint_2', marker, translation=[40, ROAD_Y, 75], rotation=Y_AXIS_THREE_QUARTERS, extras={'flags': 0})
    g.node('resetpoint_3', marker, translation=[-75, ROAD_Y, -40], rotation=Y_AXIS_HALF, extras={'flags': 0})
    add_race_markers(g, 'b')
    add_collectables(g, marker, 'b')
    g.write(os.path.join(OUT, 'course_b.gltf'))


def crate_drop_scene():
    """The scene the sample object spawner drops (crate_drop.gltf): three
    crates stacked above the road's south straight, and a static pad that a
    spawner leaves out."""
    g = Gltf()
    wood = g.material('crate_wood', 'wood', shader=55)
    crate = g.mesh('crate', [(wood,) + box(0.5, 0.5, 0.5)])
    pad = g.mesh('crate_drop_pad', [(wood,) + box(1.5, 0.02, 1.5)])
    for k in range(3):
        g.node('dropped_crate_%d' % k, crate, translation=[12.0 + 0.3 * k, 3.0 + 1.5 * k, -75.0],
               extras={'dynamic': 'crate', 'flags': 0, 'collision': 'box'})
    g.node('crate_drop_pad', pad, translation=[12.0, 0.05, -75.0], extras={'collision': 'box'})
    g.write(os.path.join(OUT, 'crate_drop.gltf'))


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    write_textures()
    sample_level()
    clutter_scene()
    course_piece_a()
    course_piece_b()
    crate_drop_scene()
    yard_scene()
    traffic_vehicle_scene('hatch', (0.9, 0.55, 2.0), 0.35, (0.8, 1.35))
    traffic_vehicle_scene('van', (1.0, 0.9, 2.6), 0.4, (0.9, 1.8))
