//! vertex
// A full-screen quad given in clip space.
layout(location = LOC_POSITION) in vec3 inPosition;
void main() { gl_Position = OutputPosition(vec4(inPosition, 1.0)); }
