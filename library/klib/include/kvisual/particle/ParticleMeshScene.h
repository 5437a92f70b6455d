#pragma once
// The mesh particles' shapes from a scene record (`scne`): each model of the
// scene, by its name, becomes a shape of the mesh pipe, made of the batches
// of its finest mesh in the model's own space. Mesh groups name their
// variants' shapes, so the scene loads before the groups.

#include <cstdint>
#include <string>
#include <vector>

#include "kvisual/particle/ParticlePipes.h"

namespace KVISUAL {

struct ModelRecord;

// The triangles of a model's finest mesh as shape vertices and indices;
// false (with the reason) when it has none or they do not fit one shape.
// Normals are taken from the triangles, each vertex the area-weighted mean
// of the faces that use it.
bool BuildParticleMeshShape(const ModelRecord& model, std::vector<ParticleMeshVertex>* vertices,
                            std::vector<uint16_t>* indices, std::string* why);

// Replaces the pipe's shapes with the models of the named scene record (the
// built-in cube stays shape 0); returns the number of shapes loaded. A scene
// that cannot be opened, or a model that gives no shape, is reported.
uint32_t LoadParticleMeshScene(ParticleMeshPipe& pipe, const char* name);

}  // namespace KVISUAL
