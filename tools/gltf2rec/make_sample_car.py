#!/usr/bin/env python3
"""Writes the glTF source of the sample car under data/cars/coupe/.

The car is the listing's coupe (Data.Cars.Coupe): four tires of radius 0.32
on a 2.6 m wheelbase and a 1.56 m track, a body of two boxes (the bottom box
1.8 x 0.9 x 4.0 m, the cabin 1.56 x 0.5 x 1.6 m), a solid body for
collisions, wheel hubs, hood, doors, bumpers, a brake light, windows (a
glass batch of the body), an exhaust pipe with its two outlet dummies, the
tire placeholder and light dummies, collision spheres, the top and bottom
boxes, and a deformation lattice with its constraints. The car's origin lies
midway between the axles on the ground; y is up and z forward, so +x is the
car's left.

tools/gltf2rec writes the vehicle record (body.vhcl) and the bitmaps from it
in every build; run this script only to change the car, and commit its
output.

    python3 tools/gltf2rec/make_sample_car.py [output folder]

glTF conventions of a vehicle file (see tools/gltf2rec/main.cpp): nodes with
a mesh are models; extras "sphere" (radius) makes a collision sphere at the
node, "box" ("top", "bottom" or "proxy") with "half" [x, y, z] a box about
the node, "deform" the deformation arrays; every other node without a mesh
is a dummy.
"""
import base64
import json
import math
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'data', 'cars', 'coupe')

TIRE_RADIUS = 0.32      # Data.Cars.Coupe.FrontTires/RearTires.Radius
TIRE_HALF_WIDTH = 0.1125  # Width 0.225
AXLE_Z = 1.3            # front axle at +1.3, rear at -1.3: the origin lies between them
TRACK_X = 0.78
BOTTOM = {'centre': (0.0, 0.6, 0.0), 'half': (0.9, 0.45, 2.0)}   # 1.8 x 0.9 x 4.0
TOP = {'centre': (0.0, 1.3, -0.1), 'half': (0.78, 0.25, 0.8)}    # 1.56 x 0.5 x 1.6


class Gltf:
    def __init__(self):
        self.doc = {'asset': {'version': '2.0', 'generator': 'make_sample_car.py'},
                    'scene': 0, 'scenes': [{'nodes': []}], 'nodes': [], 'meshes': [],
                    'materials': [], 'textures': [], 'images': [], 'accessors': [], 'bufferViews': [],
                    'buffers': []}
        self.data = bytearray()
        self.material_ids = {}

    def _view(self, payload, target):
        while len(self.data) % 4:
            self.data.append(0)
        view = {'buffer': 0, 'byteOffset': len(self.data), 'byteLength': len(payload)}
        if target:
            view['target'] = target
        self.data += payload
        self.doc['bufferViews'].append(view)
        return len(self.doc['bufferViews']) - 1

    def _accessor(self, values, kind):
        flat = [c for v in values for c in v]
        view = self._view(struct.pack('<%df' % len(flat), *flat), 34962)
        acc = {'bufferView': view, 'componentType': 5126, 'count': len(values), 'type': kind}
        if kind == 'VEC3':
            acc['min'] = [min(v[i] for v in values) for i in range(3)]
            acc['max'] = [max(v[i] for v in values) for i in range(3)]
        self.doc['accessors'].append(acc)
        return len(self.doc['accessors']) - 1

    def _indices(self, indices):
        view = self._view(struct.pack('<%dH' % len(indices), *indices), 34963)
        self.doc['accessors'].append({'bufferView': view, 'componentType': 5123, 'count': len(indices),
                                      'type': 'SCALAR'})
        return len(self.doc['accessors']) - 1

    def image(self, uri):
        self.doc['images'].append({'uri': uri})
        self.doc['textures'].append({'source': len(self.doc['images']) - 1})
        return len(self.doc['textures']) - 1

    def material(self, name, texture=None, **extras):
        if name not in self.material_ids:
            mat = {'name': name, 'pbrMetallicRoughness': {'roughnessFactor': 0.4, 'metallicFactor': 0.0}}
            if texture is not None:
                mat['pbrMetallicRoughness']['baseColorTexture'] = {'index': texture}
            if extras:
                mat['extras'] = extras
            self.doc['materials'].append(mat)
            self.material_ids[name] = len(self.doc['materials']) - 1
        return self.material_ids[name]

    def mesh(self, name, parts):
        """parts: list of (material index, (positions, normals, uvs, indices))."""
        primitives = []
        for material, (positions, normals, uvs, indices) in parts:
            attributes = {'POSITION': self._accessor(positions, 'VEC3'),
                          'NORMAL': self._accessor(normals, 'VEC3'),
                          'TEXCOORD_0': self._accessor(uvs, 'VEC2')}
            primitives.append({'attributes': attributes, 'indices': self._indices(indices), 'material': material,
                               'mode': 4})
        self.doc['meshes'].append({'name': name, 'primitives': primitives})
        return len(self.doc['meshes']) - 1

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

    def write(self, path):
        self.doc['buffers'] = [{'byteLength': len(self.data),
                                'uri': 'data:application/octet-stream;base64,' +
                                       base64.b64encode(bytes(self.data)).decode('ascii')}]
        with open(path, 'w') as f:
            json.dump(self.doc, f, indent=1, sort_keys=True)
            f.write('\n')


def box(centre, half):
    """A box with one quad per face (outward normals): positions, normals, uvs, indices."""
    positions, normals, uvs, indices = [], [], [], []
    cx, cy, cz = centre
    for axis in range(3):
        for sign in (1.0, -1.0):
            u_axis, v_axis = [a for a in range(3) if a != axis]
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


def deformation():
    """A lattice over the bottom box: 3 x 2 x 3 nodes, edges as distance
    constraints, the vertical faces as altitude constraints."""
    xs = (-0.9, 0.0, 0.9)
    ys = (0.15, 1.05)
    zs = (-2.0, 0.0, 2.0)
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
    positions = [[x, 0.6, z, 0.0] for x in (-0.85, 0.85) for z in (-1.6, 0.0, 1.6)]
    return {'nodes': nodes, 'distance': distance, 'altitude': altitude, 'positions': positions, 'radius': 0.3}


def main():
    os.makedirs(OUT, exist_ok=True)
    paint = tga(8, 8, lambda x, y: (200, 30 + 8 * ((x + y) % 2), 30, 255))
    with open(os.path.join(OUT, 'coupe_body_c.tga'), 'wb') as f:
        f.write(paint)
    glass = tga(4, 4, lambda x, y: (40, 60, 80, 160))
    with open(os.path.join(OUT, 'windows_c.tga'), 'wb') as f:
        f.write(glass)

    g = Gltf()
    body_paint = g.material('car_body', g.image('coupe_body_c.tga'), shader=5)
    window = g.material('car_window', g.image('windows_c.tga'), shader=6)
    tire = g.material('tire', shader=9)
    metal = g.material('car_metal', shader=8)
    brake = g.material('brakelight_glass', shader=10)

    # The body: bottom box, cabin and glass; a coarser second level of detail.
    cabin_glass = (TOP['centre'], (TOP['half'][0] + 0.01, TOP['half'][1] - 0.05, TOP['half'][2] + 0.01))
    body = g.mesh('body', [(body_paint, box(*BOTTOM.values())), (body_paint, box(*TOP.values())),
                           (window, box(*cabin_glass))])
    body_lod = g.mesh('body_lod1', [(body_paint, box(BOTTOM['centre'], (0.9, 0.45 + 0.25, 2.0)))])
    g.node('body', body, extras={'lods': [body_lod]})
    g.node('solidbody', g.mesh('solidbody', [(body_paint, box(*BOTTOM.values()))]),
           extras={'collision': 'box', 'flags': 0})

    tire_mesh = g.mesh('tire', [(tire, cylinder(TIRE_RADIUS, TIRE_HALF_WIDTH, 0))])
    hub_mesh = g.mesh('wheelhub', [(metal, cylinder(0.18, 0.04, 0))])
    for corner, x, z in (('fl', TRACK_X, AXLE_Z), ('fr', -TRACK_X, AXLE_Z),
                         ('rl', TRACK_X, -AXLE_Z), ('rr', -TRACK_X, -AXLE_Z)):
        g.node('tire_' + corner, tire_mesh, (x, TIRE_RADIUS, z))
        inboard = x - math.copysign(0.12, x)
        g.node('wheelhub_' + corner, hub_mesh, (inboard, TIRE_RADIUS, z))
        g.node('placeholder_tire_' + corner, translation=(x, TIRE_RADIUS, z))

    g.node('hood', g.mesh('hood', [(body_paint, box((0, 0, 0), (0.8, 0.015, 0.5)))]), (0, 1.065, 1.45))
    door = g.mesh('door', [(body_paint, box((0, 0, 0), (0.015, 0.35, 0.6)))])
    g.node('door_left', door, (0.915, 0.65, 0.1))
    g.node('door_right', door, (-0.915, 0.65, 0.1))
    bumper = g.mesh('bumper', [(metal, box((0, 0, 0), (0.85, 0.12, 0.06)))])
    g.node('bumper_front', bumper, (0, 0.38, 2.06))
    g.node('bumper_rear', bumper, (0, 0.38, -2.06))
    g.node('brakelight', g.mesh('brakelight', [(brake, box((0, 0, 0), (0.6, 0.04, 0.02)))]), (0, 0.95, -2.02))

    # The exhaust pipe and its outlets: the healthy one at the pipe's end,
    # the broken one where a torn-off pipe leaves the body.
    g.node('exhaust_left', g.mesh('exhaust', [(metal, cylinder(0.04, 0.12, 2))]), (0.5, 0.25, -2.0))
    g.node('exhaust_left_dummy_1', translation=(0.5, 0.25, -2.13))
    g.node('exhaust_left_dummy_2', translation=(0.5, 0.25, -1.88))

    for name, position in (('light_front_left', (0.65, 0.75, 2.0)), ('light_front_right', (-0.65, 0.75, 2.0)),
                           ('light_brake_left', (0.7, 0.85, -2.0)), ('light_brake_right', (-0.7, 0.85, -2.0)),
                           ('light_reverse', (0.0, 0.6, -2.0))):
        g.node(name, translation=position)

    for name, position, radius in (('sphere_front_left', (0.6, 0.5, 1.6), 0.35),
                                   ('sphere_front_right', (-0.6, 0.5, 1.6), 0.35),
                                   ('sphere_rear_left', (0.6, 0.5, -1.6), 0.35),
                                   ('sphere_rear_right', (-0.6, 0.5, -1.6), 0.35),
                                   ('sphere_roof', (0.0, 1.2, -0.1), 0.5)):
        g.node(name, translation=position, extras={'sphere': radius})

    g.node('box_top', translation=TOP['centre'], extras={'box': 'top', 'half': list(TOP['half'])})
    g.node('box_bottom', translation=BOTTOM['centre'], extras={'box': 'bottom', 'half': list(BOTTOM['half'])})
    g.node('proxy_body', translation=BOTTOM['centre'], extras={'box': 'proxy', 'half': list(BOTTOM['half'])})
    g.node('deformation', extras={'deform': deformation()})

    path = os.path.join(OUT, 'body.gltf')
    g.write(path)
    print('wrote', path)


if __name__ == '__main__':
    main()
