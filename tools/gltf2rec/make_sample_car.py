#!/usr/bin/env python3
"""Writes the glTF sources of the sample cars under data/cars/coupe/ and
data/cars/wagon/.

The cars are the listing's coupe and wagon (Data.Cars.Coupe, Data.Cars.Wagon).
The coupe has four tires of radius 0.32 on a 2.6 m wheelbase and a 1.56 m
track and a body of two boxes (the bottom box 1.8 x 0.9 x 4.0 m, the cabin
1.56 x 0.5 x 1.6 m); the wagon tires of radius 0.34 on 2.8 m and a longer,
taller body (see CARS). Each has a solid body for
collisions, wheel hubs, hood, doors, bumpers, a brake light, windows (a
glass batch of the body), an exhaust pipe with its two outlet dummies, the
tire placeholder and light dummies, collision spheres, the top and bottom
boxes, and a deformation lattice with its constraints. The car's origin lies
midway between the axles on the ground.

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
import struct
import sys

from gltf_builder import GltfBuilder

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'cars')

# The listing's two cars (Data.Cars.Coupe and Data.Cars.Wagon): tire radius
# and width as their FrontTires/RearTires, axles at +-axle_z, wheels at
# +-track_x, and the bottom box and the cabin (top box) as centre and half
# extents.
CARS = [
    {'folder': 'coupe', 'paint': (200, 30, 30), 'tire_radius': 0.32, 'tire_half_width': 0.1125, 'axle_z': 1.3,
     'track_x': 0.78, 'bottom': {'centre': (0.0, 0.6, 0.0), 'half': (0.9, 0.45, 2.0)},    # 1.8 x 0.9 x 4.0
     'top': {'centre': (0.0, 1.3, -0.1), 'half': (0.78, 0.25, 0.8)}},                     # 1.56 x 0.5 x 1.6
    {'folder': 'wagon', 'paint': (40, 90, 160), 'tire_radius': 0.34, 'tire_half_width': 0.1175, 'axle_z': 1.4,
     'track_x': 0.8, 'bottom': {'centre': (0.0, 0.62, 0.0), 'half': (0.92, 0.45, 2.3)},   # 1.84 x 0.9 x 4.6
     'top': {'centre': (0.0, 1.37, -0.35), 'half': (0.8, 0.3, 1.5)}},                     # 1.6 x 0.6 x 3.0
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
            positions.append(point(2 * math.pi * i / segments, along))
            normals.append(cap)
            uvs.append((0.5, 0.5))
        for i in range(segments):
            j = (i + 1) % segments
            indices += ([centre, first + i, first + j] if along > 0 else [centre, first + j, first + i])
    return positions, normals, uvs, indices


def tga(width, height, pixel):
    """An uncompressed 32-bit TGA, rows bottom first; pixel(x, y) gives (r, g, b, a)."""
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8)
    body = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixel(x, y)
            body += bytes((b, g, r, a))
    return header + bytes(body)


def deformation(bottom):
    """A lattice over the bottom box: 3 x 2 x 3 nodes, edges as distance
    constraints, the vertical faces as altitude constraints."""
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
    for i in range(3):
        for k in range(2):
            altitude.append([index[(i, 0, k)], index[(i, 0, k + 1)], index[(i, 1, k + 1)], index[(i, 1, k)]])
    positions = [[round(x, 6), cy, round(z, 6), 0.0] for x in (-(hx - 0.05), hx - 0.05)
                 for z in (-(hz - 0.4), 0.0, hz - 0.4)]
    return {'nodes': nodes, 'distance': distance, 'altitude': altitude, 'positions': positions, 'radius': 0.3}


def write_car(car, out):
    os.makedirs(out, exist_ok=True)
    r, gr, b = car['paint']
    paint_image = car['folder'] + '_body_c.tga'
    with open(os.path.join(out, paint_image), 'wb') as f:
        f.write(tga(8, 8, lambda x, y: (r, gr + 8 * ((x + y) % 2), b, 255)))
    with open(os.path.join(out, 'windows_c.tga'), 'wb') as f:
        f.write(tga(4, 4, lambda x, y: (40, 60, 80, 160)))
    bottom, top = car['bottom'], car['top']
    (_, by, _), (bx_half, by_half, bz_half) = bottom['centre'], bottom['half']
    (tx, ty, tz), (tx_half, ty_half, tz_half) = top['centre'], top['half']
    radius = car['tire_radius']

    def r6(*values):
        return tuple(round(v, 6) for v in values)

    g = Gltf()
    body_paint = g.material('car_body', g.image(paint_image), shader=5)
    window = g.material('car_window', g.image('windows_c.tga'), shader=6)
    tire = g.material('tire', shader=9)
    metal = g.material('car_metal', shader=8)
    brake = g.material('brakelight_glass', shader=10)

    # The body: bottom box, cabin and glass; a coarser second level of detail.
    cabin_glass = ((tx, ty, tz), (tx_half + 0.01, ty_half - 0.05, tz_half + 0.01))
    body = g.mesh('body', [(body_paint, box(bottom['centre'], bottom['half'])),
                           (body_paint, box(top['centre'], top['half'])), (window, box(*cabin_glass))])
    body_lod = g.mesh('body_lod1', [(body_paint, box(bottom['centre'], (bx_half, by_half + ty_half, bz_half)))])
    g.node('body', body, extras={'lods': [body_lod]})
    g.node('solidbody', g.mesh('solidbody', [(body_paint, box(bottom['centre'], bottom['half']))]),
           extras={'collision': 'box', 'flags': 0})

    tire_mesh = g.mesh('tire', [(tire, cylinder(radius, car['tire_half_width'], 0))])
    hub_mesh = g.mesh('wheelhub', [(metal, cylinder(radius * 0.5625, 0.04, 0))])
    x, z = car['track_x'], car['axle_z']
    for corner, cx, cz in (('fl', -x, z), ('fr', x, z), ('rl', -x, -z), ('rr', x, -z)):
        g.node('tire_' + corner, tire_mesh, (cx, radius, cz))
        g.node('wheelhub_' + corner, hub_mesh, r6(cx - math.copysign(0.12, cx), radius, cz))
        g.node('placeholder_tire_' + corner, translation=(cx, radius, cz))

    top_of_bottom = by + by_half
    g.node('hood', g.mesh('hood', [(body_paint, box((0, 0, 0), (bx_half - 0.1, 0.015, 0.5)))]),
           r6(0, top_of_bottom + 0.015, bz_half - 0.55))
    door = g.mesh('door', [(body_paint, box((0, 0, 0), (0.015, 0.35, 0.6)))])
    g.node('door_left', door, r6(-bx_half - 0.015, by + 0.05, 0.1))
    g.node('door_right', door, r6(bx_half + 0.015, by + 0.05, 0.1))
    # The hinges the loose panels swing about: the hood's at its rear edge,
    # each door's at its front edge.
    g.node('hood_joint_1', translation=r6(0, top_of_bottom + 0.015, bz_half - 1.04))
    g.node('door_left_joint_1', translation=r6(-bx_half - 0.015, by + 0.05, 0.69))
    g.node('door_right_joint_1', translation=r6(bx_half + 0.015, by + 0.05, 0.69))
    bumper = g.mesh('bumper', [(metal, box((0, 0, 0), (bx_half - 0.05, 0.12, 0.06)))])
    g.node('bumper_front', bumper, r6(0, 0.38, bz_half + 0.06))
    g.node('bumper_rear', bumper, r6(0, 0.38, -bz_half - 0.06))
    g.node('brakelight', g.mesh('brakelight', [(brake, box((0, 0, 0), (0.6, 0.04, 0.02)))]),
           r6(0, top_of_bottom - 0.1, -bz_half - 0.02))

    # The exhaust pipe and its outlets: the healthy one at the pipe's end,
    # the broken one where a torn-off pipe leaves the body.
    g.node('exhaust_left', g.mesh('exhaust', [(metal, cylinder(0.04, 0.12, 2))]), r6(-0.5, 0.25, -bz_half))
    g.node('exhaust_left_dummy_1', translation=r6(-0.5, 0.25, -bz_half - 0.13))
    g.node('exhaust_left_dummy_2', translation=r6(-0.5, 0.25, -bz_half + 0.12))

    for name, position in (('light_front_left', (-0.65, 0.75, bz_half)), ('light_front_right', (0.65, 0.75, bz_half)),
                           ('light_brake_left', (-0.7, 0.85, -bz_half)), ('light_brake_right', (0.7, 0.85, -bz_half)),
                           ('light_reverse', (0.0, 0.6, -bz_half))):
        g.node(name, translation=position)

    sz = bz_half - 0.4
    for name, position, sphere in (('sphere_front_left', (-0.6, 0.5, sz), 0.35),
                                   ('sphere_front_right', (0.6, 0.5, sz), 0.35),
                                   ('sphere_rear_left', (-0.6, 0.5, -sz), 0.35),
                                   ('sphere_rear_right', (0.6, 0.5, -sz), 0.35),
                                   ('sphere_roof', (0.0, ty - 0.1, tz), 0.5)):
        g.node(name, translation=r6(*position), extras={'sphere': sphere})

    g.node('box_top', translation=top['centre'], extras={'box': 'top', 'half': list(top['half'])})
    g.node('box_bottom', translation=bottom['centre'], extras={'box': 'bottom', 'half': list(bottom['half'])})
    g.node('proxy_body', translation=bottom['centre'], extras={'box': 'proxy', 'half': list(bottom['half'])})
    g.node('deformation', extras={'deform': deformation(bottom)})

    path = os.path.join(out, 'body.gltf')
    g.write(path)
    print('wrote', path)


def main():
    for car in CARS:
        write_car(car, os.path.join(OUT, car['folder']))


if __name__ == '__main__':
    main()
