#!/usr/bin/env python3
"""Writes the mesh particles' sample scene as glTF
(data/art/effects/particles/particlesmesh.gltf), which the build converts
into the scene record the particle settings name ("MeshScene"): three
flat-shaded debris chunks about a unit across, each a model named as the
debris mesh group names its variants: "chunk_small" (a squashed
octahedron), "chunk_flat" (a slab with bevelled corners) and "chunk_large"
(a lumpy wedge). The particles scale them by their size curve."""

import base64
import json
import math
import os
import struct
import sys


def octahedron():
    top, bottom = (0.0, 0.45, 0.0), (0.05, -0.4, -0.05)
    ring = [(0.5, 0.0, 0.1), (0.05, 0.05, 0.5), (-0.45, -0.05, 0.0), (0.0, 0.0, -0.5)]
    faces = []
    for i in range(4):
        a, b = ring[i], ring[(i + 1) % 4]
        faces.append((top, b, a))
        faces.append((bottom, a, b))
    return faces


def prism(outline, low, high):
    """A prism over a convex outline (counter-clockwise seen from above)."""
    faces = []
    n = len(outline)
    for i in range(1, n - 1):
        faces.append(((outline[0][0], high, outline[0][1]), (outline[i + 1][0], high, outline[i + 1][1]),
                      (outline[i][0], high, outline[i][1])))
        faces.append(((outline[0][0], low, outline[0][1]), (outline[i][0], low, outline[i][1]),
                      (outline[i + 1][0], low, outline[i + 1][1])))
    for i in range(n):
        a, b = outline[i], outline[(i + 1) % n]
        faces.append(((a[0], low, a[1]), (a[0], high, a[1]), (b[0], high, b[1])))
        faces.append(((a[0], low, a[1]), (b[0], high, b[1]), (b[0], low, b[1])))
    return faces


def slab():
    c = 0.12
    outline = [(-0.5 + c, -0.4), (0.5 - c, -0.4), (0.5, -0.4 + c), (0.5, 0.4 - c), (0.5 - c, 0.4), (-0.5 + c, 0.4),
               (-0.5, 0.4 - c), (-0.5, -0.4 + c)]
    return prism(outline, -0.12, 0.12)


def wedge():
    outline = [(-0.55, -0.35), (0.5, -0.45), (0.6, 0.3), (-0.1, 0.5), (-0.6, 0.2)]
    faces = prism(outline, -0.3, 0.1)
    # A ridge over the top: the top face's triangles meet at a raised point.
    ridge = (0.0, 0.4, 0.0)
    top = [(x, 0.1, z) for x, z in outline]
    faces = [f for f in faces if not all(abs(v[1] - 0.1) < 1e-6 for v in f)]
    for i in range(len(top)):
        faces.append((ridge, top[(i + 1) % len(top)], top[i]))
    return faces


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(v):
    length = math.sqrt(sum(c * c for c in v)) or 1.0
    return tuple(c / length for c in v)


def build(chunks):
    data = bytearray()
    accessors, views, meshes, nodes = [], [], [], []

    def add_view(payload, target):
        while len(data) % 4:
            data.append(0)
        views.append({"buffer": 0, "byteOffset": len(data), "byteLength": len(payload), "target": target})
        data.extend(payload)
        return len(views) - 1

    for index, (name, faces) in enumerate(chunks):
        positions, normals, uvs, indices = [], [], [], []
        for face in faces:
            n = unit(cross(sub(face[1], face[0]), sub(face[2], face[0])))
            for corner in face:
                indices.append(len(positions))
                positions.append(corner)
                normals.append(n)
                uvs.append((corner[0] + 0.5, corner[2] + 0.5))
        low = [min(p[k] for p in positions) for k in range(3)]
        high = [max(p[k] for p in positions) for k in range(3)]
        base = len(accessors)
        view = add_view(b"".join(struct.pack("<3f", *p) for p in positions), 34962)
        accessors.append({"bufferView": view, "componentType": 5126, "count": len(positions), "type": "VEC3",
                          "min": low, "max": high})
        view = add_view(b"".join(struct.pack("<3f", *n) for n in normals), 34962)
        accessors.append({"bufferView": view, "componentType": 5126, "count": len(normals), "type": "VEC3"})
        view = add_view(b"".join(struct.pack("<2f", *t) for t in uvs), 34962)
        accessors.append({"bufferView": view, "componentType": 5126, "count": len(uvs), "type": "VEC2"})
        view = add_view(b"".join(struct.pack("<H", i) for i in indices), 34963)
        accessors.append({"bufferView": view, "componentType": 5123, "count": len(indices), "type": "SCALAR"})
        meshes.append({"name": name, "primitives": [{"attributes": {"POSITION": base, "NORMAL": base + 1,
                                                                    "TEXCOORD_0": base + 2},
                                                     "indices": base + 3, "material": 0, "mode": 4}]})
        # Side by side, so that the scene's models keep apart; the particles
        # use each in its own space.
        nodes.append({"mesh": index, "name": name, "translation": [2.0 * index, 0.0, 0.0]})
    return {
        "asset": {"generator": "make_particle_mesh.py", "version": "2.0"},
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(data)).decode()}],
        "materials": [{"name": "debris", "extras": {"shader": 15},
                       "pbrMetallicRoughness": {"metallicFactor": 0.0, "roughnessFactor": 0.9}}],
        "meshes": meshes,
        "nodes": nodes,
        "scene": 0,
        "scenes": [{"nodes": list(range(len(nodes)))}],
    }


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    path = os.path.join(root, "data", "art", "effects", "particles", "particlesmesh.gltf")
    document = build([("chunk_small", octahedron()), ("chunk_flat", slab()), ("chunk_large", wedge())])
    with open(path, "w") as out:
        json.dump(document, out, indent=1, sort_keys=True)
        out.write("\n")
    print(path)


if __name__ == "__main__":
    main()
