/*
 * Checks a curve through key points: evaluating it by parameter, choosing the segment for a
 * parameter, and finding the parameter nearest to a point. The tests write the curve's fields
 * directly, so they must keep its order of work themselves. Keys go in first and selectedSegment
 * is reset, the sample count is set before a search, and a window is given before Resample fills
 * the samples that ProjectOntoSamples measures against.
 */
#include "kcore/math/SplineCurve.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using KCORE::SplineCurve;
using KCORE::Vector3;

// Resets selectedSegment to -1 because SelectSegment keeps its control points while the index
// stays the same; without the reset, a second set of keys could be evaluated with the control
// points of the first.
void SetKeys(SplineCurve& curve, std::initializer_list<Vector3> points) {
  curve.keyPoints.Clear();
  for (const Vector3& p : points) curve.keyPoints.PushBack(p);
  curve.selectedSegment = -1;
}

void SetSamples(SplineCurve& curve, int count) { curve.samples.Resize(count); }

#define EXPECT_VEC_NEAR(actual, ex, ey, ez)   \
  do {                                        \
    const Vector3 v_ = (actual);              \
    EXPECT_NEAR(v_.x, (ex), 1e-4f);           \
    EXPECT_NEAR(v_.y, (ey), 1e-4f);           \
    EXPECT_NEAR(v_.z, (ez), 1e-4f);           \
  } while (0)

TEST(SplineCurve, EvaluatePassesThroughKeyPoints) {
  SplineCurve curve;
  SetKeys(curve, {{0, 0, 0}, {2, 4, 6}});
  EXPECT_VEC_NEAR(curve.Evaluate(0.5f), 1, 2, 3);  // two keys: a straight line
  EXPECT_VEC_NEAR(curve.Evaluate(1.0f), 2, 4, 6);
  EXPECT_VEC_NEAR(curve.Evaluate(3.0f), 2, 4, 6);
  EXPECT_VEC_NEAR(curve.Evaluate(0.0f), 0, 0, 0);

  SetKeys(curve, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  EXPECT_VEC_NEAR(curve.Evaluate(1.0f / 3.0f), 1, 0, 0);
  EXPECT_VEC_NEAR(curve.Evaluate(0.5f), 1.5f, 0, 0);

  SetKeys(curve, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  EXPECT_VEC_NEAR(curve.Evaluate(0.5f), 1, 1, 0);
  // Three keys give two segments, so 0.25 is local 0.5 in the first. The value fits a cubic whose
  // missing neighbour is mirrored to y = -1: t + t^2 - t^3 = 0.5 + 0.25 - 0.125 = 0.625.
  EXPECT_NEAR(curve.Evaluate(0.25f).y, 0.625f, 1e-4f);
  // Local t is -1 * 2 = -2, and the same cubic gives -2 + 4 + 8 = 10.
  EXPECT_VEC_NEAR(curve.Evaluate(-1.0f), -2, 10, 0);  // before the start: the first segment extended
}

TEST(SplineCurve, ParametersAndSegments) {
  SplineCurve curve;
  SetKeys(curve, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  EXPECT_FLOAT_EQ(curve.PointParameter(0), 0.0f);
  EXPECT_FLOAT_EQ(curve.PointParameter(2), 0.5f);
  EXPECT_FLOAT_EQ(curve.PointParameter(7), 1.0f);
  // Five keys make four segments: 0.6 * 4 = 2.4, so segment 2 with a local parameter of 0.4.
  EXPECT_NEAR(curve.SelectSegmentForParameter(0.6f), 0.4f, 1e-5f);
  EXPECT_EQ(curve.selectedSegment, 2);
  EXPECT_TRUE(curve.controlPresent[0] && curve.controlPresent[3]);
  // Parameter 1 lands on the last key with local parameter 0, so there is no following key for
  // control[2].
  EXPECT_FLOAT_EQ(curve.SelectSegmentForParameter(1.0f), 0.0f);
  EXPECT_FALSE(curve.controlPresent[2]);

  // The same index keeps its control points, even after the keys moved.
  curve.SelectSegment(1);
  curve.keyPoints[1] = Vector3(9, 9, 9);
  curve.SelectSegment(1);
  EXPECT_VEC_NEAR(curve.control[1], 1, 0, 0);
  curve.selectedSegment = -1;
  curve.SelectSegment(1);
  EXPECT_VEC_NEAR(curve.control[1], 9, 9, 9);
}

TEST(SplineCurve, NearestParameterSearch) {
  SplineCurve curve;
  // Keys 2.5 apart on the x axis from 0 to 10 make the expected parameter x / 10, held to 0..1 for
  // points past either end.
  SetKeys(curve, {{0, 0, 0}, {2.5f, 0, 0}, {5, 0, 0}, {7.5f, 0, 0}, {10, 0, 0}});
  SetSamples(curve, 8);
  struct Case {
    Vector3 point;
    float start;
    float expected;
  } cases[] = {
      {{1, 2, 0}, 0.0f, 0.1f},
      {{7.3f, -1, 0}, 0.0f, 0.73f},
      {{7.3f, 1, 0}, 0.7f, 0.73f},
      {{-5, 0, 0}, 0.0f, 0.0f},
      {{20, 0, 0}, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(curve.FindNearestParameter(c.point, c.start), c.expected, 0.01f)
        << c.point.x << "," << c.point.y << " from " << c.start;
  }
  // Every sample count finds a point beyond the first segment.
  for (int m = 2; m <= 12; ++m) {
    SetSamples(curve, m);
    EXPECT_NEAR(curve.FindNearestParameter({7.3f, 0.5f, 0}), 0.73f, 0.02f) << m << " samples";
  }
  curve.searchIterations = 0;
  EXPECT_EQ(curve.FindNearestParameter({5, 0, 0}), 0.0f);
}

TEST(SplineCurve, DegenerateCurvesAnswerWithoutFault) {
  SplineCurve empty;
  EXPECT_VEC_NEAR(empty.Evaluate(0.5f), 0, 0, 0);
  EXPECT_EQ(empty.FindNearestParameter({1, 1, 1}), 0.0f);

  SplineCurve single;
  SetKeys(single, {{4, 5, 6}});
  SetSamples(single, 4);
  EXPECT_VEC_NEAR(single.Evaluate(0.7f), 4, 5, 6);
  EXPECT_EQ(single.FindNearestParameter({1, 1, 1}), 0.0f);

  // One sample: the window's start and no spacing to divide by.
  SplineCurve one;
  SetKeys(one, {{0, 0, 0}, {10, 0, 0}});
  SetSamples(one, 1);
  one.windowStart = 0.3f;
  one.windowEnd = 0.9f;
  one.Resample();
  EXPECT_VEC_NEAR(one.samples[0], 3, 0, 0);
  EXPECT_EQ(one.ProjectOntoSamples({5, 0, 0}), 0.0f);
  EXPECT_EQ(one.FindNearestParameter({5, 0, 0}), 0.0f);

  // Coincident samples stop the projection at once.
  SplineCurve flat;
  SetKeys(flat, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  SetSamples(flat, 5);
  const float answer = flat.FindNearestParameter({3, 3, 3});
  // Each parameter is equally near here, so the test asks only for a value in range.
  EXPECT_GE(answer, 0.0f);
  EXPECT_LE(answer, 1.0f);
}

TEST(SplineCurve, ProjectionMeasuresByPieces) {
  SplineCurve curve;
  SetKeys(curve, {{0, 0, 0}, {10, 0, 0}});
  SetSamples(curve, 3);
  curve.windowStart = 0.0f;
  curve.windowEnd = 1.0f;
  curve.Resample();
  EXPECT_VEC_NEAR(curve.samples[1], 5, 0, 0);
  // The samples 0, 5 and 10 make two pieces. x = 2.5 is halfway along piece 0, so (0 + 0.5) / 2 =
  // 0.25, and searchCursor keeps the piece's index.
  EXPECT_NEAR(curve.ProjectOntoSamples({2.5f, 3, 0}), 0.25f, 1e-6f);
  EXPECT_EQ(curve.searchCursor, 0);
  EXPECT_NEAR(curve.ProjectOntoSamples({7.5f, 0, 0}), 0.75f, 1e-6f);
  EXPECT_EQ(curve.searchCursor, 1);
  EXPECT_NEAR(curve.ProjectOntoSamples({-3, 0, 0}), 0.0f, 1e-6f);
  EXPECT_GT(curve.ProjectOntoSamples({30, 0, 0}), 0.99f);  // past the end: all pieces
}

}  // namespace
