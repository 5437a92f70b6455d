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

from gltf_builder import GltfBuilder

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'levels', 'sample')
RECORD_DIR = 'data/levels/sample'


class Gltf(GltfBuilder):
    def __init__(self):
        super().__init__('make_sample_level.py')

    def material(self, name, **extras):
        return self._material(name, 0.8, extras=extras)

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



def grid(x0, z0, x1, z1, y, cells, uv_scale=1.0):
    """A flat grid facing +Y: positions, normals, uvs, indices."""
    positions, normals, uvs, indices = [], [], [], []
    for j in range(cells + 1):
        for i in range(cells + 1):
            x = x0 + (x1 - x0) * i / cells
            z = z0 + (z1 - z0) * j / cells
            positions.append((x, y, z))
            normals.append((0.0, 1.0, 0.0))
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


def road_loop(half_outer, half_inner, y):
    o, i = half_outer, half_inner
    return quads([
        ((-o, y, -o), (o, y, -o), (o, y, -i), (-o, y, -i)),
        ((-o, y, i), (o, y, i), (o, y, o), (-o, y, o)),
        ((-o, y, -i), (-i, y, -i), (-i, y, i), (-o, y, i)),
        ((i, y, -i), (o, y, -i), (o, y, i), (i, y, i)),
    ])


def write_tga(path, width, height, texel):
    """An uncompressed 32-bit TGA (type 2), bottom-up rows, BGRA texels."""
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(texel(x, y))
    with open(path, 'wb') as f:
        f.write(header + pixels)


def sample_level():
    g = Gltf()
    # The level's surfaces draw with the scene shader (diffuse only without
    # further maps); the grass tufts keep the default.
    ground = g.material('ground_dirt', shader=55)
    asphalt = g.material('road_asphalt', shader=55, priority=1)
    concrete = g.material('building_concrete', shader=55)
    crate = g.material('crate_wood', shader=55)
    meadow = g.material('meadow_grass', shader=55, textures=[{'slot': 11, 'image': 0}],
                        clutter=[{'density': 0.25, 'fadeStart': 30.0, 'fadeEnd': 60.0, 'orientation': 'normal',
                                  'channel': 'red', 'scene': RECORD_DIR + '/clutter.scne', 'object': 'grass_tuft'}])
    g.doc['images'] = [{'name': 'grassmap', 'uri': 'grassmap.tga'}]

    g.node('ground', g.mesh('ground', [(ground,) + grid(-100, -100, 100, 100, 0.0, 8, 8.0)]),
           extras={'collision': 'mesh'})
    g.node('road', g.mesh('road', [(asphalt,) + road_loop(80.0, 70.0, 0.05)]), extras={'collision': 'mesh'})
    g.node('meadow', g.mesh('meadow', [(meadow,) + grid(-30, -15, 30, 15, 0.02, 4, 4.0)]))

    building_mesh = g.mesh('building', [(concrete,) + box(10.0, 12.0, 10.0)])
    tall_mesh = g.mesh('tower', [(concrete,) + box(8.0, 30.0, 8.0)])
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
    # The race course's two pieces (their records are converted beside this one).
    g.node('course_a', extras={'subscene': RECORD_DIR + '/course_a.scne', 'start': True})
    g.node('course_b', extras={'subscene': RECORD_DIR + '/course_b.scne'})
    add_prefab_yards(g)
    # Camera markers, unrendered (flags 0): the results cutscene looks from
    # "resultcamera" over the start gate at "resultcamera_target"; the pit
    # view from "pitcamera" along the west straight at "pitcamera_target".
    camera_marker = g.mesh('camera_marker', [(g.material('camera_marker', shader=55),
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
    wood = g.material('yard_wood', shader=55)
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
    lane_marker = g.mesh('traffic_lane_marker', [(g.material('traffic_lane_marker', shader=55),) +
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
    paint = g.material('traffic_%s_paint' % name, shader=55)
    rubber = g.material('traffic_tire', shader=55)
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
    blade = g.material('grass_blade', shader=15)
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
    mat = g.material('marker', shader=55)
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
    mat = g.material('race_marker', shader=55)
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
    mat = g.material('bridge_concrete', shader=55)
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
    wood = g.material('crate_wood', shader=55)
    crate = g.mesh('crate', [(wood,) + box(0.5, 0.5, 0.5)])
    pad = g.mesh('crate_drop_pad', [(wood,) + box(1.5, 0.02, 1.5)])
    for k in range(3):
        g.node('dropped_crate_%d' % k, crate, translation=[12.0 + 0.3 * k, 3.0 + 1.5 * k, -75.0],
               extras={'dynamic': 'crate', 'flags': 0, 'collision': 'box'})
    g.node('crate_drop_pad', pad, translation=[12.0, 0.05, -75.0], extras={'collision': 'box'})
    g.write(os.path.join(OUT, 'crate_drop.gltf'))


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    sample_level()
    clutter_scene()
    course_piece_a()
    course_piece_b()
    crate_drop_scene()
    yard_scene()
    traffic_vehicle_scene('hatch', (0.9, 0.55, 2.0), 0.35, (0.8, 1.35))
    traffic_vehicle_scene('van', (1.0, 0.9, 2.6), 0.4, (0.9, 1.8))
