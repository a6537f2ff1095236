// Rendering, bounds and picking of the base scene object: the traversal that draws an object and its
// subtree inside a frame, its display list, its bounds and its ray and point tests.
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRScene.h"

namespace kvr {

void TKVRBaseSceneObject::Render(TRenderContextInfo& rci) {
  const bool renderChildren = !FChildren.empty();
  GL->glPushMatrix();
  GL->glMultMatrixf(&GetLocalMatrixRef()[0][0]);
  DoRender(rci, true, renderChildren);
  GL->glPopMatrix();
}

void TKVRBaseSceneObject::DoProgress(const TKVRProgressTimes& progressTime) {
  for (size_t i = FChildren.size(); i-- > 0;) FChildren[i]->DoProgress(progressTime);
  if (OnProgress) OnProgress(this, progressTime.deltaTime, progressTime.newTime);
}

void TKVRBaseSceneObject::DoProgressBehaviours(const TKVRProgressTimes& progressTime) { (void)progressTime; }

bool TKVRBaseSceneObject::HasValidListHandle() const {
  return FListHandle && FListHandle->Handle() != 0 && !HasChange(cfStructureChanged);
}

uint32_t TKVRBaseSceneObject::GetHandle(TRenderContextInfo& rci) {
  if (HasValidListHandle()) return FListHandle->Handle();
  ClearStructureChanged();
  if (!FListHandle) FListHandle = std::make_unique<TKVRListHandle>();
  if (FListHandle->Handle() == 0) FListHandle->AllocateHandle();
  GL->glNewList(FListHandle->Handle(), GL_COMPILE);
  try {
    BuildList(rci);
  } catch (...) {
    GL->glEndList();
    throw;
  }
  GL->glEndList();
  return FListHandle->Handle();
}

void TKVRBaseSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf) {
    if (HasStyle(osDirectDraw) || rci.InsideParentList)
      BuildList(rci);
    else
      GL->glCallList(GetHandle(rci));
  }
  if (renderChildren) RenderChildren(0, GetCount() - 1, rci);
}

void TKVRBaseSceneObject::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  for (int i = firstChildIndex; i <= lastChildIndex; ++i)
    if (FChildren[i]->FVisible) FChildren[i]->Render(rci);
}

void TKVRBaseSceneObject::AxisAlignedDimensionsUnscaled(TVector4f& out) { out = TVector4f{0.5f, 0.5f, 0.5f, 0}; }

void TKVRBaseSceneObject::AxisAlignedDimensions(TVector4f& out) {
  AxisAlignedDimensionsUnscaled(out);
  TAffineVector s;
  GetAbsoluteScale(s);
  out[0] *= s[0];
  out[1] *= s[1];
  out[2] *= s[2];
}

void TKVRBaseSceneObject::AxisAlignedBoundingBox(TAxisAlignedBox& out) { AxisAlignedBoundingBoxUnscaled(out); }

void TKVRBaseSceneObject::AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& out) {
  TVector4f h;
  AxisAlignedDimensionsUnscaled(h);
  for (int i = 0; i < 3; ++i) {
    out.MinCorner[i] = -std::fabs(h[i]);
    out.MaxCorner[i] = std::fabs(h[i]);
  }
}

void TKVRBaseSceneObject::GetExtents(TAxisAlignedBox& out) { AxisAlignedBoundingBoxUnscaled(out); }

float TKVRBaseSceneObject::BoundingSphereRadius() {
  TVector4f d;
  AxisAlignedDimensions(d);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

float TKVRBaseSceneObject::BoundingSphereRadiusUnscaled() {
  TVector4f d;
  AxisAlignedDimensionsUnscaled(d);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

float TKVRBaseSceneObject::BoundingSphereRadiusWithChildren() {
  float r = BoundingSphereRadius();
  for (TKVRBaseSceneObject* c : FChildren) r += c->BoundingSphereRadiusWithChildren();
  return r;
}

bool TKVRBaseSceneObject::PointInObject(const TVector4f& point) {
  (void)point;
  return false;
}

bool TKVRBaseSceneObject::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                                           TVector4f* intersectPoint, TVector4f* intersectNormal) {
  (void)rayStart;
  (void)rayVector;
  (void)intersectPoint;
  (void)intersectNormal;
  return false;
}

std::unique_ptr<TKVRSilhouette> TKVRBaseSceneObject::GenerateSilhouette(const TSilhouetteRequest& request) {
  (void)request;
  return nullptr;
}

void TKVRBaseSceneObject::DrawAxisCross(TRenderContextInfo& rci, uint16_t pattern) { RenderAxes(rci, pattern, 1); }

void TKVRBaseSceneObject::RenderAxes(TRenderContextInfo& rci, uint16_t pattern, float axisLength) {
  (void)rci;
  (void)pattern;
  (void)axisLength;
}

}  // namespace kvr
