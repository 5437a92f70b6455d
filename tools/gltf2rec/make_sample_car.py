#!/usr/bin/env python3
"""Writes the glTF sources of the sample cars under data/cars/coupe/ and
data/cars/wagon/.

The cars are the listing's coupe and wagon (Data.Cars.Coupe, Data.Cars.Wagon).
The coupe has four tires of radius 0.32 on a 2.6 m wheelbase and a 1.56 m
track, the physical bottom box 1.8 x 0.9 x 4.0 m and cabin (top box)
1.56 x 0.5 x 1.6 m; the wagon tires of radius 0.34 on 2.8 m and a longer,
taller body (see CARS). Each has a solid body for collisions, the physical
boxes, collision spheres, a deformation lattice with its constraints, two
proxy boxes over the lattice's front and rear faces (the body's stiffness
groups "crumple_front" and "crumple_rear", tuned by the car description's
"SbDeform.crumple_front" and "SbDeform.crumple_rear" tables) and a visible
body (see write_car): a shell with wheel arches, bonnet, cabin roof, glass
in eight pieces (window_<front|rear|left|right>_<1|2>, the car's window
anchors, their materials window_<side>), doors, bumpers, head lamps
(material "headlight") and tail lamps ("brakelight"), wheel hubs, an
exhaust pipe with its two outlet dummies, the tire placeholder and light
dummies. Its textures are small DDS files beside the glTF, painted by
tools/sampleart/sample_textures.py. The car's origin lies midway between
the axles on the ground.

Coordinates are the engine's car space, which gltf2rec copies unchanged (as
it does a level's): x to the car's right, y up, z forward, a left-handed
frame. The left wheels (tire_fl, tire_rl) therefore stand at -x, as the car
body and its physics expect; gltf2rec refuses a car whose left tires stand on
the right. A viewer that reads the file as right-handed shows the car
mirrored. Every triangle is wound counter-clockwise seen from outside, its
normal (b - a) x (c - a) pointing away from the part, as the level's are.

tools/gltf2rec writes the vehicle records (body.vhcl) and the bitmaps from
them in every build; run this script only to change the cars, and commit its
output.

    python3 tools/gltf2rec/make_sample_car.py [output folder, default data/cars]

glTF conventions of a vehicle file (see tools/gltf2rec/main.cpp): nodes with
a mesh are models; extras "sphere" (radius) makes a collision sphere at the
node, "box" ("top", "bottom" or "proxy") with "half" [x, y, z] a box about
the node, "deform" the deformation arrays; every other node without a mesh
is a dummy.
"""
import math
import os
import sys

from gltf_builder import GltfBuilder, merge_geometry, shift_geometry

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'sampleart'))
sys.dont_write_bytecode = True  # nothing written into the source tree
import sample_textures as textures  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'cars')

# The listing's two cars (Data.Cars.Coupe and Data.Cars.Wagon): tire radius
# and width as their FrontTires/RearTires, axles at +-axle_z, wheels at
# +-track_x, and the bottom box and the cabin (top box) as centre and half
# extents.
CARS = [
    {'folder': 'coupe', 'paint': (200, 30, 30), 'tire_radius': 0.32, 'tire_half_width': 0.1125, 'axle_z': 1.3,
     'track_x': 0.78, 'bottom': {'centre': (0.0, 0.6, 0.0), 'half': (0.9, 0.45, 2.0)},    # 1.8 x 0.9 x 4.0
     'top': {'centre': (0.0, 1.3, -0.1), 'half': (0.78, 0.25, 0.8)},                      # 1.56 x 0.5 x 1.6
     # The visible shell: sill, waist and roof heights, the cabin's rear
     # window foot and top and its windscreen top and foot (z).
     'body': {'half_width': 0.88, 'sill': 0.26, 'top': 0.9, 'roof': 1.42, 'cabin_z': (-1.1, -0.6, 0.2, 0.86)}},
    {'folder': 'wagon', 'paint': (40, 90, 160), 'tire_radius': 0.34, 'tire_half_width': 0.1175, 'axle_z': 1.4,
     'track_x': 0.8, 'bottom': {'centre': (0.0, 0.62, 0.0), 'half': (0.92, 0.45, 2.3)},   # 1.84 x 0.9 x 4.6
     'top': {'centre': (0.0, 1.37, -0.35), 'half': (0.8, 0.3, 1.5)},                      # 1.6 x 0.6 x 3.0
     'body': {'half_width': 0.9, 'sill': 0.28, 'top': 0.95, 'roof': 1.6, 'cabin_z': (-2.1, -2.0, 0.35, 0.95)}},
]

class Gltf(GltfBuilder):
    def __init__(self):
        super().__init__('make_sample_car.py', textures=True)

    def image(self, uri):
        self.doc['images'].append({'uri': uri})
        self.doc['textures'].append({'source': len(self.doc['images']) - 1})
        return len(self.doc['textures']) - 1

    def material(self, name, texture=None, **extras):
        return self._material(name, 0.4, texture, extras)

    def mesh(self, name, parts):
        """parts: list of (material index, (positions, normals, uvs, indices))."""
        return self._mesh(name, [(material, *geometry) for material, geometry in parts])

    def node(self, name, mesh=None, translation=None, extras=None):
        node = {'name': name}
        if mesh is not None:
            node['mesh'] = mesh
        if translation:
            node['translation'] = [round(float(c), 6) for c in translation]
        if extras:
            node['extras'] = extras
        self.doc['nodes'].append(node)
        self.doc['scenes'][0]['nodes'].append(len(self.doc['nodes']) - 1)



def box(centre, half):
    """A box with one quad per face (outward normals): positions, normals, uvs, indices."""
    positions, normals, uvs, indices = [], [], [], []
    cx, cy, cz = centre
    for axis in range(3):
        for sign in (1.0, -1.0):
            # u x v must be +axis: (y, z) for x, (z, x) for y, (x, y) for z.
            u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
            base = len(positions)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [0.0, 0.0, 0.0]
                p[axis] = sign * half[axis]
                p[u_axis] = du * half[u_axis]
                p[v_axis] = dv * half[v_axis]
                positions.append((cx + p[0], cy + p[1], cz + p[2]))
                n = [0.0, 0.0, 0.0]
                n[axis] = sign
                normals.append(tuple(n))
                uvs.append(((du + 1) * 0.5, (dv + 1) * 0.5))
            quad = [base, base + 1, base + 2, base, base + 2, base + 3]
            if sign < 0:  # keep the winding facing outwards
                quad = [base, base + 2, base + 1, base, base + 3, base + 2]
            indices += quad
    return positions, normals, uvs, indices


def cylinder(radius, half_length, axis, segments=16):
    """A closed cylinder about the origin along axis 0 (x) or 2 (z)."""
    positions, normals, uvs, indices = [], [], [], []

    def point(angle, along):
        c, s = math.cos(angle) * radius, math.sin(angle) * radius
        return (along, c, s) if axis == 0 else (c, s, along)

    def direction(angle):
        c, s = math.cos(angle), math.sin(angle)
        return (0.0, c, s) if axis == 0 else (c, s, 0.0)

    for i in range(segments + 1):
        a = 2 * math.pi * i / segments
        for along in (-half_length, half_length):
            positions.append(point(a, along))
            normals.append(direction(a))
            uvs.append((i / segments, 0.0 if along < 0 else 1.0))
    for i in range(segments):
        a, b, c, d = 2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 3
        indices += [a, c, b, b, c, d]
    for along in (-half_length, half_length):
        centre = len(positions)
        positions.append((along, 0.0, 0.0) if axis == 0 else (0.0, 0.0, along))
        cap = (1.0 if along > 0 else -1.0, 0.0, 0.0) if axis == 0 else (0.0, 0.0, 1.0 if along > 0 else -1.0)
        normals.append(cap)
        uvs.append((0.5, 0.5))
        first = len(positions)
        for i in range(segments):
            a = 2 * math.pi * i / segments
            positions.append(point(a, along))
            normals.append(cap)
            uvs.append((0.5 + 0.5 * math.cos(a), 0.5 + 0.5 * math.sin(a)))  # the cap's face, as drawn
        for i in range(segments):
            j = (i + 1) % segments
            indices += ([centre, first + i, first + j] if along > 0 else [centre, first + j, first + i])
    return positions, normals, uvs, indices


def deformation(bottom):
    """A lattice over the bottom box: 3 x 2 x 3 nodes, edges as distance
    constraints, the cells' tetrahedra as altitude constraints."""
    (cx, cy, cz), (hx, hy, hz) = bottom['centre'], bottom['half']
    xs = (cx - hx, cx, cx + hx)
    ys = (round(cy - hy, 6), round(cy + hy, 6))
    zs = (cz - hz, cz, cz + hz)
    nodes, index = [], {}
    for i, x in enumerate(xs):
        for j, y in enumerate(ys):
            for k, z in enumerate(zs):
                index[(i, j, k)] = len(nodes)
                nodes.append([x, y, z, 1.0])
    distance, altitude = [], []
    for (i, j, k), a in sorted(index.items(), key=lambda e: e[1]):
        for di, dj, dk in ((1, 0, 0), (0, 1, 0), (0, 0, 1)):
            b = index.get((i + di, j + dj, k + dk))
            if b is not None:
                distance.append([a, b])
    # Each of the four cells splits into five tetrahedra (one about the
    # cell's middle and one at each of its other four corners): every
    # altitude constraint spans a volume, so it holds the cell against
    # shearing and its frame carries the points riding on the body.
    for i in range(2):
        for k in range(2):
            c = {(a, b, d): index[(i + a, b, k + d)] for a in (0, 1) for b in (0, 1) for d in (0, 1)}
            altitude.append([c[(0, 0, 0)], c[(1, 1, 0)], c[(1, 0, 1)], c[(0, 1, 1)]])
            altitude.append([c[(1, 0, 0)], c[(0, 0, 0)], c[(1, 1, 0)], c[(1, 0, 1)]])
            altitude.append([c[(0, 1, 0)], c[(0, 0, 0)], c[(1, 1, 0)], c[(0, 1, 1)]])
            altitude.append([c[(0, 0, 1)], c[(0, 0, 0)], c[(1, 0, 1)], c[(0, 1, 1)]])
            altitude.append([c[(1, 1, 1)], c[(1, 1, 0)], c[(1, 0, 1)], c[(0, 1, 1)]])
    positions = [[round(x, 6), cy, round(z, 6), 0.0] for x in (-(hx - 0.05), hx - 0.05)
                 for z in (-(hz - 0.4), 0.0, hz - 0.4)]
    # Each collision sphere rides on a node of its own at its centre, the
    # last nodes of the body, tied to the four lattice nodes nearest to it:
    # the solver moves the spheres with the dents and keeps them, and no
    # node below them, off the floor of the spheres.
    lattice = len(nodes)
    for p in positions:
        near = sorted(range(lattice), key=lambda n: (sum((nodes[n][k] - p[k]) ** 2 for k in range(3)), n))[:4]
        distance += [[n, len(nodes)] for n in sorted(near)]
        nodes.append([p[0], p[1], p[2], 1.0])
    return {'nodes': nodes, 'distance': distance, 'altitude': altitude, 'positions': positions, 'radius': 0.3}


def hexahedron(corners):
    """A convex solid of eight corners, bottom four then top four, each four
    in the order (-x, -z), (+x, -z), (+x, +z), (-x, +z): one flat quad per
    face, wound so (b - a) x (c - a) points away from the solid."""
    centre = [sum(c[k] for c in corners) / 8.0 for k in range(3)]
    faces = [(0, 1, 2, 3), (4, 7, 6, 5), (0, 4, 5, 1), (1, 5, 6, 2), (2, 6, 7, 3), (3, 7, 4, 0)]
    positions, normals, uvs, indices = [], [], [], []
    for face in faces:
        quad(positions, normals, uvs, indices, [corners[i] for i in face], centre)
    return positions, normals, uvs, indices


def quad(positions, normals, uvs, indices, points, inside, uv=((0, 1), (1, 1), (1, 0), (0, 0))):
    """Appends one flat quad facing away from the point `inside`."""
    a, b, c = points[0], points[1], points[2]
    u = [b[k] - a[k] for k in range(3)]
    v = [c[k] - a[k] for k in range(3)]
    n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    middle = [sum(p[k] for p in points) / 4.0 for k in range(3)]
    if sum(n[k] * (middle[k] - inside[k]) for k in range(3)) < 0:
        points = [points[0], points[3], points[2], points[1]]
        uv = (uv[0], uv[3], uv[2], uv[1])
        n = [-x for x in n]
    length = math.sqrt(sum(x * x for x in n)) or 1.0
    base = len(positions)
    for p, t in zip(points, uv):
        positions.append(tuple(round(x, 6) for x in p))
        normals.append(tuple(x / length for x in n))
        uvs.append(t)
    indices += [base, base + 1, base + 2, base, base + 2, base + 3]


def span_box(lo, hi):
    """A box between two corners."""
    return box(tuple((lo[k] + hi[k]) / 2 for k in range(3)), tuple((hi[k] - lo[k]) / 2 for k in range(3)))


def merge(*parts):
    return merge_geometry(parts)


def offset(geometry, by):
    return shift_geometry(geometry, tuple(-b for b in by), digits=6)


def write_textures(car, out):
    """The car's surface textures (DDS), written beside its glTF."""
    textures.write_dds(os.path.join(out, car['folder'] + '_body_c.dds'), textures.paint(car['paint']))
    for name, rows in (('windows_c', textures.glass()), ('tire_c', textures.tyre()), ('rim_c', textures.rim()),
                       ('trim_c', textures.trim()), ('interior_c', textures.interior()), ('lights_c', textures.headlight()),
                       ('taillights_c', textures.taillight())):
        textures.write_dds(os.path.join(out, name + '.dds'), rows)


def write_car(car, out):
    """The car: physical parts as the listing's car data expects (boxes,
    spheres, deformation lattice, tires and dummies at their places) and a
    body that reads as a car: sills and arches over the wheels, bonnet,
    cabin with its roof and glass (two pieces to each window, the window
    anchors), boot, bumpers, doors, head and tail lamps, hubs on the
    wheels."""
    os.makedirs(out, exist_ok=True)
    write_textures(car, out)
    bottom, top = car['bottom'], car['top']
    (_, by, _), (bx_half, by_half, bz_half) = bottom['centre'], bottom['half']
    radius = car['tire_radius']
    axle = car['axle_z']
    body = car['body']
    half_w, sill, top_y, roof_y = body['half_width'], body['sill'], body['top'], body['roof']
    arch_top = 2 * radius + 0.06
    arch = radius + 0.1
    nose = bz_half - 0.05

    def r6(*values):
        return tuple(round(v, 6) for v in values)

    g = Gltf()
    body_paint = g.material('car_body', g.image(car['folder'] + '_body_c.dds'), shader=5)
    windows = {side: g.material('window_' + side, g.image('windows_c.dds'), shader=6)
               for side in ('front', 'rear', 'left', 'right')}
    tire = g.material('tire', g.image('tire_c.dds'), shader=9)
    rim = g.material('car_rim', g.image('rim_c.dds'), shader=8)
    metal = g.material('car_metal', g.image('trim_c.dds'), shader=8)
    interior = g.material('car_interior', g.image('interior_c.dds'), shader=8)
    headlight = g.material('headlight', g.image('lights_c.dds'), shader=10)
    brake = g.material('brakelight_glass', g.image('taillights_c.dds'), shader=10)

    # The body shell: a middle between the arches, the sections over the
    # arches, the nose and the tail; a dark wheel house fills the space
    # between the wheels under the arches.
    shell = merge(span_box((-half_w, sill, -(axle - arch)), (half_w, top_y, axle - arch)),
                  span_box((-half_w, arch_top, axle - arch), (half_w, top_y, axle + arch)),
                  span_box((-half_w, arch_top, -(axle + arch)), (half_w, top_y, -(axle - arch))),
                  span_box((-half_w, sill, axle + arch), (half_w, top_y - 0.02, nose)),
                  span_box((-half_w, sill, -nose), (half_w, top_y, -(axle + arch))))
    house = merge(*[span_box((-(car['track_x'] - car['tire_half_width'] - 0.04), sill + 0.02, sign * axle - arch),
                             (car['track_x'] - car['tire_half_width'] - 0.04, arch_top, sign * axle + arch))
                    for sign in (1, -1)])
    # The cabin: roof in paint; the glass is its own pieces (below).
    zr0, zr1, zf1, zf0 = body['cabin_z']
    wb, wt = half_w - 0.06, half_w - 0.16
    roof = hexahedron([(-wt, roof_y - 0.04, zr1), (wt, roof_y - 0.04, zr1), (wt, roof_y - 0.04, zf1),
                       (-wt, roof_y - 0.04, zf1), (-wt, roof_y, zr1), (wt, roof_y, zr1), (wt, roof_y, zf1),
                       (-wt, roof_y, zf1)])
    # Behind the glass the cabin is dark: an inner hull a little smaller.
    inner = hexahedron([(-wb + 0.03, top_y, zr0 + 0.04), (wb - 0.03, top_y, zr0 + 0.04),
                        (wb - 0.03, top_y, zf0 - 0.04), (-wb + 0.03, top_y, zf0 - 0.04),
                        (-wt + 0.03, roof_y - 0.04, zr1 + 0.02), (wt - 0.03, roof_y - 0.04, zr1 + 0.02),
                        (wt - 0.03, roof_y - 0.04, zf1 - 0.02), (-wt + 0.03, roof_y - 0.04, zf1 - 0.02)])
    lamps = merge(*[box((sx * 0.62, top_y - 0.2, nose + 0.01), (0.16, 0.06, 0.012)) for sx in (-1, 1)])
    body_mesh = g.mesh('body', [(body_paint, shell), (body_paint, roof), (interior, house), (interior, inner),
                                (headlight, lamps)])
    body_lod = g.mesh('body_lod1', [(body_paint, merge(shell, roof)), (interior, merge(house, inner))])
    g.node('body', body_mesh, extras={'lods': [body_lod]})
    g.node('solidbody', g.mesh('solidbody', [(body_paint, box(bottom['centre'], bottom['half']))]),
           extras={'collision': 'box', 'flags': 0})

    # The glass: each window in two pieces, the pieces' places its anchors
    # (1 the left or front piece, 2 the right or rear one).
    cabin_centre = (0.0, (top_y + roof_y) / 2, (zr0 + zf0) / 2)

    def glass_piece(name, side, points):
        centre = tuple(sum(p[k] for p in points) / 4.0 for k in range(3))
        positions, normals, uvs, indices = [], [], [], []
        quad(positions, normals, uvs, indices, points, cabin_centre)
        mesh = g.mesh(name, [(windows[side], offset((positions, normals, uvs, indices), centre))])
        g.node(name, mesh, r6(*centre))

    lerp = lambda a, b, t: tuple(a[k] + (b[k] - a[k]) * t for k in range(3))  # noqa: E731
    fl, fr = (-wb, top_y, zf0), (wb, top_y, zf0)
    tl, tr = (-wt, roof_y - 0.04, zf1), (wt, roof_y - 0.04, zf1)
    rl, rr = (-wb, top_y, zr0), (wb, top_y, zr0)
    bl, br = (-wt, roof_y - 0.04, zr1), (wt, roof_y - 0.04, zr1)
    fm, tm = lerp(fl, fr, 0.5), lerp(tl, tr, 0.5)
    glass_piece('window_front_1', 'front', [fl, fm, tm, tl])
    glass_piece('window_front_2', 'front', [fm, fr, tr, tm])
    rm, bm = lerp(rl, rr, 0.5), lerp(bl, br, 0.5)
    glass_piece('window_rear_1', 'rear', [rl, rm, bm, bl])
    glass_piece('window_rear_2', 'rear', [rm, rr, br, bm])
    for side, (f, t, b, r) in (('left', (fl, tl, bl, rl)), ('right', (fr, tr, br, rr))):
        fm, tm = lerp(r, f, 0.5), lerp(b, t, 0.5)
        glass_piece('window_%s_1' % side, side, [fm, f, t, tm])
        glass_piece('window_%s_2' % side, side, [r, fm, tm, b])

    tire_mesh = g.mesh('tire', [(tire, cylinder(radius, car['tire_half_width'], 0))])
    hub_mesh = g.mesh('wheelhub', [(rim, cylinder(radius * 0.68, 0.015, 0))])
    x, z = car['track_x'], axle
    for corner, cx, cz in (('fl', -x, z), ('fr', x, z), ('rl', -x, -z), ('rr', x, -z)):
        g.node('tire_' + corner, tire_mesh, (cx, radius, cz))
        # The hub on the wheel's outer face.
        g.node('wheelhub_' + corner, hub_mesh, r6(cx + math.copysign(car['tire_half_width'], cx), radius, cz))
        g.node('placeholder_tire_' + corner, translation=(cx, radius, cz))

    # The loose panels: bonnet, doors, bumpers.
    hood_length = nose - zf0
    g.node('hood', g.mesh('hood', [(body_paint, box((0, 0, 0), (half_w - 0.04, 0.015, hood_length / 2)))]),
           r6(0, top_y + 0.015, zf0 + hood_length / 2))
    door_front, door_rear = axle - arch - 0.04, -(axle - arch) + 0.04
    door_centre_z = (door_front + door_rear) / 2
    door_y = (sill + 0.05 + top_y - 0.02) / 2
    # A mesh to each door: the body's deformation rewrites a panel's matrix
    # indices in its vertices, and each door rides on its own side.
    for side, sx in (('left', -1), ('right', 1)):
        door = g.mesh('door_' + side, [(body_paint, box((0, 0, 0), (0.012, (top_y - sill - 0.07) / 2,
                                                                    (door_front - door_rear) / 2)))])
        g.node('door_' + side, door, r6(sx * (half_w + 0.012), door_y, door_centre_z))
    # The hinges the loose panels swing about: the bonnet's at its rear
    # edge, each door's at its front edge.
    g.node('hood_joint_1', translation=r6(0, top_y + 0.015, zf0 + 0.01))
    g.node('door_left_joint_1', translation=r6(-half_w - 0.012, door_y, door_front - 0.01))
    g.node('door_right_joint_1', translation=r6(half_w + 0.012, door_y, door_front - 0.01))
    bumper = g.mesh('bumper', [(metal, box((0, 0, 0), (half_w - 0.02, 0.11, 0.07)))])
    g.node('bumper_front', bumper, r6(0, sill + 0.1, nose + 0.07))
    g.node('bumper_rear', bumper, r6(0, sill + 0.1, -nose - 0.07))
    tail = merge(*[box((sx * 0.6, top_y - 0.18, 0), (0.2, 0.06, 0.012)) for sx in (-1, 1)])
    g.node('brakelight', g.mesh('brakelight', [(brake, tail)]), r6(0, 0, -nose - 0.01))

    # The exhaust pipe and its outlets: the healthy one at the pipe's end,
    # the broken one where a torn-off pipe leaves the body.
    g.node('exhaust_left', g.mesh('exhaust', [(metal, cylinder(0.04, 0.12, 2))]), r6(-0.5, 0.25, -bz_half))
    g.node('exhaust_left_dummy_1', translation=r6(-0.5, 0.25, -bz_half - 0.13))
    g.node('exhaust_left_dummy_2', translation=r6(-0.5, 0.25, -bz_half + 0.12))

    lamp_y = top_y - 0.2
    for name, position in (('light_front_left', (-0.62, lamp_y, nose + 0.02)),
                           ('light_front_right', (0.62, lamp_y, nose + 0.02)),
                           ('light_brake_left', (-0.6, top_y - 0.18, -nose - 0.03)),
                           ('light_brake_right', (0.6, top_y - 0.18, -nose - 0.03)),
                           ('light_reverse', (0.0, sill + 0.3, -nose - 0.03))):
        g.node(name, translation=r6(*position))

    sz = bz_half - 0.4
    ty = top['centre'][1]
    for name, position, sphere in (('sphere_front_left', (-0.6, 0.5, sz), 0.35),
                                   ('sphere_front_right', (0.6, 0.5, sz), 0.35),
                                   ('sphere_rear_left', (-0.6, 0.5, -sz), 0.35),
                                   ('sphere_rear_right', (0.6, 0.5, -sz), 0.35),
                                   ('sphere_roof', (0.0, ty - 0.1, top['centre'][2]), 0.5)):
        g.node(name, translation=r6(*position), extras={'sphere': sphere})

    g.node('box_top', translation=top['centre'], extras={'box': 'top', 'half': list(top['half'])})
    g.node('box_bottom', translation=bottom['centre'], extras={'box': 'bottom', 'half': list(bottom['half'])})
    # The stiffness groups: each proxy box holds one end face of the lattice
    # (the nodes at z = +-half length) and none of its middle.
    (cx, cy, cz) = bottom['centre']
    for name, sign in (('crumple_front', 1), ('crumple_rear', -1)):
        g.node(name, translation=r6(cx, cy, cz + sign * bz_half),
               extras={'box': 'proxy', 'half': list(r6(bx_half + 0.05, by_half + 0.05, 0.25))})
    # The cabin's floor does not give: the middle slice's bottom nodes and
    # the spheres' nodes beside them are pinned, so the body dents about
    # them (the roof too) and never drifts in the car's frame.
    g.node('cabin_fixed', translation=r6(cx, cy - by_half / 2, cz),
           extras={'box': 'proxy', 'half': list(r6(bx_half + 0.05, by_half / 2 + 0.05, 0.25))})
    g.node('deformation', extras={'deform': deformation(bottom)})

    path = os.path.join(out, 'body.gltf')
    g.write(path)
    print('wrote', path)


def main():
    for car in CARS:
        write_car(car, os.path.join(OUT, car['folder']))


if __name__ == '__main__':
    main()
