#pragma once
// The view frustum of a camera and its ground footprints. The projection and model-view matrices
// give six planes and the eight corners of the view volume; cutting the volume with a horizontal
// plane gives the footprint, the quadrilateral of ground the camera sees at that height. Footprints
// at several heights merge into one quadrilateral covering the slab between the lowest ground and
// the highest object, which the partition and the shadow map use to choose what they draw. The
// plane tests the partition needs and the fit of the shadow map's light rectangle live here too.
//
// An all-zero quadrilateral means "no footprint" (the camera looks above the plane).
#include <array>
#include <cstdint>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "core/maths/KVRVectorTypes.h"
#include "render/game/XRenderParts.h"

namespace kvr {

using TXVector3fList = TAffineVectorList;

class TXViewFrustum : public TXViewFrustumPart {
public:
  enum TPlane { fpRight, fpLeft, fpBottom, fpTop, fpFar, fpNear };

  TXViewFrustum() = default;

  // Planes (normalised) of modelView x projection in the order of TPlane, then the corners.
  void ExtractPlanes(const TMatrix4f& projection, const TMatrix4f& modelView) override;
  void UpdateCorners();
  // The crossings of the volume's edges with the plane y = PlaneHeight, put in corner order; the
  // all-zero quadrilateral unless there are exactly four.
  void UpdateGroundFootprint(TXGroundQuad& quad);
  void UpdateScaledGroundFootprint(TXGroundQuad& quad);
  // Footprints at the heights in turn, merged; PlaneHeight is left at the last height.
  void FootprintBetween(TXGroundQuad& quad, float h1, float h2);
  void FootprintBetween3(TXGroundQuad& quad, float h1, float h2, float h3);
  void FootprintBetween4(TXGroundQuad& quad, float h1, float h2, float h3, float h4);
  // The cut heights the render tree and the shadow map pick from the left corners.
  float MiddleCornerHeight() const;
  float MiddleFarCornerHeight() const;

  static void BoundsOf4Points(const TXGroundQuad& quad, TAffineVector& min, TAffineVector& max);
  // In X and Z; points on an edge count as inside (tolerance 0.001 on the cross products).
  static bool PointInQuad(const TXGroundQuad& quad, float x, float z);
  static bool QuadRectOverlap(const TXGroundQuad& quad, bool& fullyInside, float minX, float maxX, float minZ,
                              float maxZ);
  // A quadrilateral holding both; an all-zero one counts as empty.
  static void MergeFootprints(const TXGroundQuad& p, const TXGroundQuad& q, TXGroundQuad& out);
  // The light box around both quadrilaterals seen along the light direction: half sizes of the
  // orthographic projection, and the light view's up vector, centre and eye.
  static void FitLightRectangle(const TAffineVector& lightDirection, const TXGroundQuad& a, const TXGroundQuad& b,
                                float& halfHeight, float& halfWidth, TAffineVector& up, TAffineVector& centre,
                                TAffineVector& eye, float depth);
  static bool SegmentPlaneIntersection(const TAffineVector& a, const TAffineVector& b, const TVector4f& plane,
                                       TAffineVector& out);

  // Planes and corners to zero.
  void Clear();

  // The render tree's view of it.
  float TopNearLeftHeight() const override { return Corners[0].Y; }
  float TopFarLeftHeight() const override { return Corners[1].Y; }
  float BottomNearLeftHeight() const override { return Corners[4].Y; }
  float BottomFarLeftHeight() const override { return Corners[5].Y; }
  // Two, three or four heights; another count gives the all-zero quadrilateral.
  TXGroundQuad GroundQuad(const std::vector<float>& heights) override;

  float GetPlaneHeight() const { return PlaneHeight; }
  void SetPlaneHeight(float value) { PlaneHeight = value; }
  int32_t GetMaxWidth() const { return MaxWidth; }
  int32_t GetMaxHeight() const { return MaxHeight; }
  // Negative values are ignored.
  void SetMaxWidth(int32_t value) {
    if (value >= 0) MaxWidth = value;
  }
  void SetMaxHeight(int32_t value) {
    if (value >= 0) MaxHeight = value;
  }

  std::array<TVector4f, 6> Planes{};
  // c0 near-top-left, c1 far-top-left, c2 far-top-right, c3 near-top-right, c4 near-bottom-left,
  // c5 far-bottom-left, c6 far-bottom-right, c7 near-bottom-right.
  std::array<TAffineVector, 8> Corners{};
  // Near bottom-left, top-left, top-right, bottom-right, then the far ones moved along their edges
  // from the near ones by FarScale.
  std::array<TAffineVector, 8> ScaledCorners{};
  TXVector3fList FootprintPoints, ScaledFootprintPoints;
  float PlaneHeight = 0;
  float FarScale = 1;

private:
  void CollectCrossings(const std::array<TAffineVector, 8>& corners, const int (*edges)[2], TXVector3fList& list,
                        TXGroundQuad& quad);
  void FootprintsBetween(TXGroundQuad& quad, const float* heights, int count);
  int32_t MaxWidth = 0, MaxHeight = 0;
};

}  // namespace kvr
