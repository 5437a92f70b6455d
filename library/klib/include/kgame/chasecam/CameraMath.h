#pragma once
// Free functions the camera trackers frame their targets with and keep the
// camera out of walls by: horizontal distance keeping, framing angles, a
// closest point on a 2D segment, and visibility probes that combine a ray
// against the level's static collision with box tests against the dynamic
// bodies near the segment. Main thread; no state.

#include <cstdint>
#include <unordered_set>

#include "kcore/math/Vector.h"

namespace KCORE {
class RandomMT;
}
namespace KC {
class Body;
class World;
}  // namespace KC

namespace KGAME {
namespace CameraMath {

// Probe results.
constexpr int kProbeClear = -1;
constexpr int kProbeStatic = 1;
constexpr int kProbeDynamic = 2;
// Bodies one probe gathers at most.
constexpr int kMaxProbeBodies = 1024;
// Bodies counted by the probes: their category has this bit.
constexpr uint32_t kProbeCategoryBit = 0x10;

// Bodies whose owner id (the body's user value) is listed never block.
using IgnoreSet = std::unordered_set<uint32_t>;

// Moves p horizontally away from q until it is at least m from it; p.y
// never changes, and points that coincide horizontally stay.
void KeepDistanceXZ(KCORE::Vector3& p, const KCORE::Vector3& q, float m);
// atan(r / |c - eye|), 1.6 when the eye is on the centre.
float SubtendedAngle(const KCORE::Vector3& eye, const KCORE::Vector3& centre, float radius);
// The angle that frames the main target (and, for a blend below 0.5, the
// second one with it).
float FramingAngle(const KCORE::Vector3& eye, const KCORE::Vector3& second, float secondRadius,
                   const KCORE::Vector3& main, float mainRadius, float blend);
// x and y only: the closest point c = s + d t, t offset by k and clamped to
// [0, 1]; past is set when the point lies beyond the end. Returns |p - c|^2.
float ClosestPointOnSegment2D(const KCORE::Vector3& s, const KCORE::Vector3& d, const KCORE::Vector3& p,
                              KCORE::Vector3& c, float& t, float k, bool& past);

// The static ray from `from` to `to`; on a hit f is the hit's fraction of
// the segment, otherwise f is left alone. No world: no hit.
bool LineOfSight(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f);
// The ray from + t u L against the body's bounds box (in the body's frame);
// t is the entry parameter (negative when `from` is inside, not limited to 1).
bool SegmentHitsProxy(const KCORE::Vector3& from, const KCORE::Vector3& u, const KC::Body& body, float length,
                      float& t);
// Whether a body takes part in probes (category bit, no sensor, has a shape,
// owner not ignored).
bool ProbeCounts(const KC::Body& body, const IgnoreSet* ignore);
// The static ray and the listed bodies; f is clamped to [0.0001, 1].
int ProbeSegmentAgainst(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                        KC::Body* const* bodies, int count, const IgnoreSet* ignore);
// Gathers the bodies in the cube around the segment (half size 0.7 of its
// length) and probes.
int ProbeSegment(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                 const IgnoreSet* ignore);
// The segment shifted by +-o along x, z and y (in that order), never
// unshifted: true at the first blocked one.
bool ProbeShiftedSegments(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                          float o, const IgnoreSet* ignore);
// The segment, then (when blocked) the end moved 1.5 sideways or 0.8 up and
// down: the first clear one makes the target visible (-1).
int ProbeOcclusion(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                   const IgnoreSet* ignore);

// Random signs of the camera trackers from one generator word: the shake's
// (negative when the lowest bit is 0) and the action cameras' (positive
// when bit 1 is set).
inline float SignFromLowestBit(uint32_t word) { return (word & 1u) ? 1.0f : -1.0f; }
inline float SignFromBitOne(uint32_t word) { return (word & 2u) ? 1.0f : -1.0f; }
// A generator word as a uniform value in [0, 1).
float UniformFromWord(uint32_t word);
// The cameras' own generator on the calling thread (fixed seed): camera
// draws happen per frame, and taking them from the generator the race
// actions use would make a race depend on the frame rate.
KCORE::RandomMT& CameraRandom();

}  // namespace CameraMath
}  // namespace KGAME
