"""The glTF document the sample-data scripts build: buffer views, float
accessors, 16-bit index accessors and primitives in one embedded buffer,
written as sorted, indented JSON so the files diff well."""
import base64
import json
import struct


class GltfBuilder:
    def __init__(self, generator, textures=False):
        self.doc = {'asset': {'version': '2.0', 'generator': generator},
                    'scene': 0, 'scenes': [{'nodes': []}], 'nodes': [], 'meshes': [],
                    'materials': [], 'accessors': [], 'bufferViews': [], 'buffers': []}
        if textures:
            self.doc['textures'] = []
            self.doc['images'] = []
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

    def _material(self, name, roughness, texture=None, extras=None):
        if name not in self.material_ids:
            mat = {'name': name, 'pbrMetallicRoughness': {'roughnessFactor': roughness, 'metallicFactor': 0.0}}
            if texture is not None:
                mat['pbrMetallicRoughness']['baseColorTexture'] = {'index': texture}
            if extras:
                mat['extras'] = extras
            self.doc['materials'].append(mat)
            self.material_ids[name] = len(self.doc['materials']) - 1
        return self.material_ids[name]

    def _mesh(self, name, parts):
        """parts: list of (material index, positions, normals, uvs, indices)."""
        primitives = []
        for material, positions, normals, uvs, indices in parts:
            attributes = {'POSITION': self._accessor(positions, 'VEC3'),
                          'NORMAL': self._accessor(normals, 'VEC3'),
                          'TEXCOORD_0': self._accessor(uvs, 'VEC2')}
            primitives.append({'attributes': attributes, 'indices': self._indices(indices), 'material': material,
                               'mode': 4})
        self.doc['meshes'].append({'name': name, 'primitives': primitives})
        return len(self.doc['meshes']) - 1

    def write(self, path):
        self.doc['buffers'] = [{'byteLength': len(self.data),
                                'uri': 'data:application/octet-stream;base64,' +
                                       base64.b64encode(bytes(self.data)).decode('ascii')}]
        with open(path, 'w') as f:
            json.dump(self.doc, f, indent=1, sort_keys=True)
            f.write('\n')


def merge_geometry(parts):
    """One (positions, normals, uvs, indices) of several, indices rebased."""
    positions, normals, uvs, indices = [], [], [], []
    for p, n, t, i in parts:
        base = len(positions)
        positions += p
        normals += n
        uvs += t
        indices += [base + k for k in i]
    return positions, normals, uvs, indices


def shift_geometry(geometry, by, digits=None):
    """The geometry moved by a vector (positions rounded to `digits` when given)."""
    p, n, t, i = geometry
    moved = [tuple(a + b for a, b in zip(q, by)) for q in p]
    if digits is not None:
        moved = [tuple(round(a, digits) for a in q) for q in moved]
    return moved, n, t, i
