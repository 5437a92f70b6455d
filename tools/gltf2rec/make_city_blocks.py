#!/usr/bin/env python3
"""Writes the glTF sources of the sample city blocks into a folder; the build
runs it and converts each file with gltf2rec into data/city/blocks/.

    python3 tools/gltf2rec/make_city_blocks.py <output folder> [block ...]

A block is one cell of 264 units square (or a row of two or three cells),
modelled about the centre of its last cell: a block of n cells reaches from
local z = -132 to z = 132 + (n - 1) * 264, its anchor cell furthest along +z
(north). Every block has its own flat ground (collision mesh at y = 0), so
a city has no holes.

Road blocks carry a road 16 units wide whose centre line meets the middle of
each side the block connects through, so the roads of neighbouring blocks
join. Each carries one main AI route from the side of its second connection
to the side of its first (the "forward" direction of the city's loop), whose
ends lie on those sides' middles: neighbouring routes meet end to end, which
is how the track chains them. Each has one checkpoint across its road, a
"forward"-only arrow board beside it (loaded only when the loop passes the
block forwards) and houses off the road. The start block adds eight start
points behind its checkpoint, which is the start line.

Fillers (the set "Background") are ground with buildings kept 30 units away
from their cell's sides, so whatever the rotation they stay off the roads of
the neighbouring cells.
"""
import math
import os
import sys

from gltf_builder import GltfBuilder

CELL = 264.0
HALF = CELL / 2.0
ROAD_HALF = 12.0   # half the road's width
ROAD_Y = 0.05      # the road's surface, above the ground
SAFE = (0.05, 0.95)
RACE = (0.15, 0.85)
POINT_STEP = 22.0  # route points on straights
ARC_STEPS = 12     # route points on a quarter bend


class Gltf(GltfBuilder):
    def __init__(self):
        super().__init__('make_city_blocks.py')

    def material(self, name):
        return self._material(name, 0.8, extras={'shader': 55})

    def node(self, name, mesh=None, translation=None, rotation=None, extras=None):
        node = {'name': name}
        if mesh is not None:
            node['mesh'] = mesh
        if translation:
            node['translation'] = translation
        if rotation:
            node['rotation'] = rotation
        if extras:
            node['extras'] = extras
        self.doc['nodes'].append(node)
        self.doc['scenes'][0]['nodes'].append(len(self.doc['nodes']) - 1)


def flat_quads(quads, y):
    """Flat quads [(x0, z0), (x1, z1), (x2, z2), (x3, z3)] whose shoelace
    area in (x, z) is positive (the winding the sample level's quads use), as
    one mesh part facing +Y."""
    positions, normals, uvs, indices = [], [], [], []
    for corners in quads:
        base = len(positions)
        for k, (x, z) in enumerate(corners):
            positions.append((x, y, z))
            normals.append((0.0, 1.0, 0.0))
            uvs.append(((0.0, 1.0, 1.0, 0.0)[k], (0.0, 0.0, 1.0, 1.0)[k]))
        indices += [base, base + 3, base + 1, base + 1, base + 3, base + 2]
    return positions, normals, uvs, indices


def ground_quads():
    """A cell's ground in 66-unit tiles (small triangles keep the collision
    tree's leaves small)."""
    quads = []
    steps = 4
    for j in range(steps):
        for i in range(steps):
            x0, x1 = -HALF + CELL * i / steps, -HALF + CELL * (i + 1) / steps
            z0, z1 = -HALF + CELL * j / steps, -HALF + CELL * (j + 1) / steps
            quads.append(((x0, z0), (x1, z0), (x1, z1), (x0, z1)))
    return quads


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


def left_of(heading):
    """Seen along the heading (x, z), the left side: +X driving gives +Z."""
    return (-heading[1], heading[0])


def route_point(centre, heading):
    lx, lz = left_of(heading)
    x, z = centre
    return [x + lx * ROAD_HALF, ROAD_Y, z + lz * ROAD_HALF, x - lx * ROAD_HALF, ROAD_Y, z - lz * ROAD_HALF,
            SAFE[0], SAFE[1], RACE[0], RACE[1]]


def straight_centres(start, heading, length):
    steps = int(round(length / POINT_STEP))
    return [((start[0] + heading[0] * length * k / steps, start[1] + heading[1] * length * k / steps), heading)
            for k in range(steps + 1)]


def bend_centres():
    """The bend from the middle of the east side to the middle of the south
    side, about the cell's south-east corner (radius 132)."""
    out = []
    for k in range(ARC_STEPS + 1):
        t = (math.pi / 2) * k / ARC_STEPS
        centre = (HALF - HALF * math.sin(t), -HALF + HALF * math.cos(t))
        out.append((centre, (-math.cos(t), -math.sin(t))))
    return out


def road_strip(centres):
    """The road's surface along the route's centre points."""
    quads = []
    for (a, ha), (b, hb) in zip(centres, centres[1:]):
        la, lb = left_of(ha), left_of(hb)
        al = (a[0] + la[0] * ROAD_HALF, a[1] + la[1] * ROAD_HALF)
        ar = (a[0] - la[0] * ROAD_HALF, a[1] - la[1] * ROAD_HALF)
        bl = (b[0] + lb[0] * ROAD_HALF, b[1] + lb[1] * ROAD_HALF)
        br = (b[0] - lb[0] * ROAD_HALF, b[1] - lb[1] * ROAD_HALF)
        # Counter-clockwise seen from above, whichever way the strip runs.
        quad = [ar, br, bl, al]
        area = sum(quad[i][0] * quad[(i + 1) % 4][1] - quad[(i + 1) % 4][0] * quad[i][1] for i in range(4))
        quads.append(tuple(quad) if area > 0 else tuple(reversed(quad)))
    return quads


def add_houses(g, spots):
    concrete = g.material('city_concrete')
    for k, (x, z, hx, hy, hz) in enumerate(spots):
        mesh = g._mesh('city_house_%d' % k, [(concrete,) + box(hx, hy, hz)])
        g.node('house_%d' % k, mesh, translation=[x, 0.0, z], extras={'collision': 'box'})


def add_ground(g, length_cells):
    """One ground node a cell, about the cell's centre: a collision mesh keeps
    its coordinates within 512 units of its node."""
    dirt = g.material('city_ground')
    mesh = g._mesh('ground', [(dirt,) + flat_quads(ground_quads(), 0.0)])
    for k in range(length_cells):
        g.node('ground_%d' % k, mesh, translation=[0.0, 0.0, CELL * k], extras={'collision': 'mesh'})


def road_block(name, centres, length_cells=1, extra_roads=(), houses=(), start=False):
    g = Gltf()
    add_ground(g, length_cells)
    asphalt = g._material('city_asphalt', 0.8, extras={'shader': 55, 'priority': 1})
    # The road in one node a cell, about the cell's centre, as the ground.
    for k in range(length_cells):
        shift = CELL * k

        def in_cell(points):
            return [((c[0], c[1] - shift), h) for c, h in points if -HALF - 0.01 <= c[1] - shift <= HALF + 0.01]

        quads = road_strip(in_cell(centres))
        for road in extra_roads:
            quads += road_strip(in_cell(road))
        g.node('road_%d' % k, g._mesh('road_%d' % k, [(asphalt,) + flat_quads(quads, ROAD_Y)]),
               translation=[0.0, 0.0, shift], extras={'collision': 'mesh'})
    g.node('main_route', extras={'airoute': {'points': [route_point(c, h) for c, h in centres],
                                             'start': 0, 'end': 0}})
    # The checkpoint halfway along the route (the start line on the start
    # block), its left end on the driver's left.
    gate, heading = centres[len(centres) // 2] if not start else ((0.0, 40.0), (0.0, 1.0))
    lx, lz = left_of(heading)
    g.node('gate', translation=[gate[0], ROAD_Y, gate[1]],
           extras={'checkpoint': {'left': [lx * ROAD_HALF, 0, lz * ROAD_HALF],
                                  'right': [-lx * ROAD_HALF, 0, -lz * ROAD_HALF]}})
    # An arrow board for the forward direction only: the level leaves it out
    # of blocks the loop passes backwards.
    board = g._mesh('arrow_board', [(g.material('city_sign'),) + box(0.2, 1.5, 1.5)])
    board_at = (gate[0] + lx * (ROAD_HALF + 4) - heading[0] * 20, gate[1] + lz * (ROAD_HALF + 4) - heading[1] * 20)
    g.node('arrow_forward', board, translation=[board_at[0], 0.0, board_at[1]],
           extras={'heading': 1, 'collision': 'box'})
    if start:
        # Two columns of four behind the start line, facing north.
        for k in range(8):
            x = -5.0 if k % 2 == 0 else 5.0
            z = 20.0 - 16.0 * (k // 2) - (8.0 if k % 2 else 0.0)
            g.node('start_%d' % k, translation=[x, ROAD_Y + 0.5, z], extras={'startpoint': True})
    add_houses(g, houses)
    return g


# Off-road spots (x, z, half x, height half, half z) in the corners a road
# leaves free.
STRAIGHT_HOUSES = [(-70, -70, 20, 8, 20), (70, 60, 18, 14, 22), (-80, 80, 15, 20, 15)]
CORNER_HOUSES = [(-70, 70, 25, 10, 25), (-80, -20, 12, 6, 12)]
CROSSING_HOUSES = [(-70, -70, 20, 8, 20), (70, 70, 20, 16, 20), (-70, 70, 15, 6, 15), (70, -70, 15, 10, 15)]


def straight(length_cells, houses=STRAIGHT_HOUSES, start=False):
    """North and south: the route runs north, from the south side."""
    length = CELL * length_cells
    return road_block('', straight_centres((0.0, -HALF), (0.0, 1.0), length), length_cells=length_cells,
                      houses=houses, start=start)


def plaza():
    """West and east: the route runs west, from the east side."""
    return road_block('', straight_centres((HALF, 0.0), (-1.0, 0.0), CELL),
                      houses=[(-70, -70, 20, 8, 20), (60, 70, 22, 12, 18)])


def corner():
    """South and east: the route bends from the east side to the south side."""
    return road_block('', bend_centres(), houses=CORNER_HOUSES)


def crossing():
    """All four sides; the loop passes it north, from the south side."""
    return road_block('', straight_centres((0.0, -HALF), (0.0, 1.0), CELL),
                      extra_roads=[straight_centres((HALF, 0.0), (-1.0, 0.0), CELL)], houses=CROSSING_HOUSES)


def filler(spots):
    g = Gltf()
    add_ground(g, 1)
    add_houses(g, spots)
    return g


BLOCKS = {
    'straight': lambda: straight(1),
    'long_straight': lambda: straight(2, houses=STRAIGHT_HOUSES + [(-70, 330, 20, 10, 20)]),
    'avenue': lambda: straight(3, houses=STRAIGHT_HOUSES + [(70, 300, 20, 10, 20), (-70, 560, 20, 12, 20)]),
    'start': lambda: straight(1, houses=[(-70, -70, 20, 8, 20), (70, 80, 18, 14, 22)], start=True),
    'corner': corner,
    'crossing': crossing,
    'plaza': plaza,
    'filler_boroughs1': lambda: filler([(-50, -50, 30, 8, 30), (50, -50, 30, 10, 30), (-50, 50, 30, 12, 30),
                                        (50, 50, 30, 6, 30)]),
    'filler_boroughs2': lambda: filler([(-60, 0, 20, 3, 60), (60, 40, 30, 5, 30)]),
    'filler_downtown1': lambda: filler([(0, 0, 40, 40, 40), (-75, 75, 20, 15, 20)]),
}


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: make_city_blocks.py <output folder> [block ...]')
    out = sys.argv[1]
    names = sys.argv[2:] or sorted(BLOCKS)
    os.makedirs(out, exist_ok=True)
    for name in names:
        if name not in BLOCKS:
            sys.exit('make_city_blocks.py: no block "%s"' % name)
        BLOCKS[name]().write(os.path.join(out, name + '.gltf'))
        print('make_city_blocks.py: wrote %s.gltf' % name)
