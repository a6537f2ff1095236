// Rendering, bounds and picking of the base scene object: the traversal that draws an object and its
// subtree inside a frame, its display list, its progress step, its bounds and its ray and point tests.
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlLists.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

namespace {

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }

// Turns the depth test off for its lifetime when it is on, and back on afterwards.
class TDepthTestOff {
public:
  TDepthTestOff(TRenderContextInfo& rci, bool wanted)
      : FStates(wanted && rci.GLStates && rci.GLStates->IsEnabled(capDepthTest) ? rci.GLStates : nullptr) {
    if (FStates) FStates->Disable(capDepthTest);
  }
  ~TDepthTestOff() {
    if (FStates) FStates->Enable(capDepthTest);
  }
  TDepthTestOff(const TDepthTestOff&) = delete;
  TDepthTestOff& operator=(const TDepthTestOff&) = delete;

private:
  TKVRStateCache* FStates;
};

// Pops the matrix pushed for an object however its drawing ends.
struct TMatrixPushed {
  TMatrixPushed() { GL->glPushMatrix(); }
  ~TMatrixPushed() { GL->glPopMatrix(); }
  TMatrixPushed(const TMatrixPushed&) = delete;
  TMatrixPushed& operator=(const TMatrixPushed&) = delete;
};

// The depth of view of the camera whose view is set up; a camera's default without one.
float CurrentDepthOfView(const TKVRSceneBase* scene) {
  if (scene && scene->CurrentCamera()) return scene->CurrentCamera()->DepthOfView();
  return 100;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::Render(TRenderContextInfo& rci) {
  const bool hasChildren = !FChildren.empty();
  bool renderSelf = true;
  bool renderChildren = hasChildren;
  switch (rci.VisibilityCulling) {
    case vcObjectBased:
      renderSelf = HasStyle(osNoVisibilityCulling) ||
                   IsSphereInFrustum(Affine(AbsolutePositionRef()), rci.rcci, BoundingSphereRadius());
      break;
    case vcHierarchical:
      if (!HasStyle(osNoVisibilityCulling)) {
        // The subtree's box in the object's own space, taken into scene space where the frustum is.
        TAxisAlignedBox box;
        AxisAlignedBoundingBoxUnscaled(box);
        TransformAxisAlignedBox(box, GetAbsoluteMatrix());
        renderSelf = IsBoxInFrustum(box.MinCorner, box.MaxCorner, rci.rcci);
      }
      renderChildren = renderSelf && hasChildren;
      break;
    default:
      break;
  }
  if (!renderSelf && !renderChildren) return;

  TMatrixPushed pushed;
  GL->glMultMatrixf(&GetLocalMatrixRef()[0][0]);
  TKVRSceneBuffer* buffer = FScene ? FScene->CurrentBuffer() : nullptr;
  if (renderSelf) {
    if (FShowAxes) DrawAxisCross(rci, 0xCCCC);
    TKVRObjectEffects* effects = HasEffects() ? FEffects.get() : nullptr;
    // A deferred object draws neither itself nor its children in this pass.
    if (effects && !effects->RenderPreEffectsOrDefer(buffer, rci)) return;
    // Drawing may call a handler that frees the object (a direct-GL object's render handler).
    const TFreeWatch watch = WatchFree();
    {
      TDepthTestOff depth(rci, HasStyle(osIgnoreDepthBuffer));
      DoRender(rci, true, renderChildren);
    }
    if (!watch.OwnerAlive()) return;
    if (HasStyle(osDoesTemperWithColorsOrFaceWinding) && rci.GLStates) rci.GLStates->ResetGLStates();
    if (effects) effects->RenderPostEffects(buffer, rci);
  } else {
    TDepthTestOff depth(rci, HasStyle(osIgnoreDepthBuffer));
    DoRender(rci, false, renderChildren);
  }
}

bool TKVRBaseSceneObject::HasValidListHandle() const {
  return FListHandle && FListHandle->Handle() != 0 && !HasChange(cfStructureChanged);
}

uint32_t TKVRBaseSceneObject::GetHandle(TRenderContextInfo& rci) {
  if (HasValidListHandle()) return FListHandle->Handle();
  ClearStructureChanged();
  if (!FListHandle) FListHandle = std::make_unique<TKVRListHandle>();
  if (FListHandle->Handle() == 0) FListHandle->AllocateHandle();
  GL->glNewList(FListHandle->Handle(), GL_COMPILE);
  // Building may call a handler that frees the object: then no list is given (0).
  const TFreeWatch watch = WatchFree();
  try {
    BuildList(rci);
  } catch (...) {
    GL->glEndList();
    // A list cut short is not kept: the next render compiles it again.
    if (watch.OwnerAlive()) FChanges |= ChangeBit(cfStructureChanged);
    throw;
  }
  GL->glEndList();
  return watch.OwnerAlive() ? FListHandle->Handle() : 0;
}

void TKVRBaseSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf) {
    // Building the drawing may call a handler that frees the object.
    const TFreeWatch watch = WatchFree();
    if (HasStyle(osDirectDraw) || rci.InsideParentList) {
      BuildList(rci);
    } else {
      const uint32_t list = GetHandle(rci);
      if (watch.OwnerAlive()) GL->glCallList(list);
    }
    if (!watch.OwnerAlive()) return;
  }
  if (renderChildren) RenderChildren(0, GetCount() - 1, rci);
}

void TKVRBaseSceneObject::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  if (FChildren.empty() || firstChildIndex > lastChildIndex) return;
  const TKVRVisibilityCulling savedCulling = rci.VisibilityCulling;
  if (FVisibilityCulling != vcInherited) rci.VisibilityCulling = FVisibilityCulling;
  const TKVRObjectsSorting savedSorting = rci.ObjectsSorting;
  if (firstChildIndex < lastChildIndex && FObjectsSorting != osInherited) rci.ObjectsSorting = FObjectsSorting;
  const TKVRObjectsSorting mode = rci.ObjectsSorting;
  const bool sorted = firstChildIndex < lastChildIndex &&
                      (mode == osRenderFarthestFirst || mode == osRenderBlendedLast || mode == osRenderNearestFirst);
  // The drawing order, last first: a pass steps it from its end.
  std::vector<TKVRBaseSceneObject*> order;
  if (!sorted) {
    if (firstChildIndex == lastChildIndex || mode == osNone)
      order.assign(FChildren.rbegin() + (static_cast<int>(FChildren.size()) - 1 - lastChildIndex),
                   FChildren.rend() - firstChildIndex);
  } else {
    // The objects that go unsorted are drawn first, in their order; then the sorted ones, whose list
    // is drawn from its end.
    TSingleList keys;
    TList objects;
    keys.SetCapacity(lastChildIndex + 1);
    objects.SetCapacity(lastChildIndex + 1);
    std::vector<TKVRBaseSceneObject*> unsorted;
    for (int i = firstChildIndex; i <= lastChildIndex; ++i) {
      TKVRBaseSceneObject* child = FChildren[static_cast<size_t>(i)];
      if (!child->FVisible) continue;
      if (mode == osRenderBlendedLast && !child->Blended()) {
        unsorted.push_back(child);
        continue;
      }
      const float d = static_cast<float>(child->CenterSqrDistanceTo(rci.CameraPosition));
      keys.Add(mode == osRenderNearestFirst ? -1 - d : 1 + d);
      objects.Add(child);
    }
    // By float value: the nearest-first keys are negative and must keep their order.
    if (keys.Count() > 1) QuickSortSingleListWithList(0, keys.Count() - 1, keys, objects);
    order.reserve(static_cast<size_t>(objects.Count()) + unsorted.size());
    for (int i = 0; i < objects.Count(); ++i) order.push_back(static_cast<TKVRBaseSceneObject*>(objects[i]));
    order.insert(order.end(), unsorted.rbegin(), unsorted.rend());
  }
  // A child's drawing may free it, its siblings or this object (a direct-GL render handler): the pass
  // passes over the children freed or removed meanwhile, and ends once this object is gone.
  TFreeWatch pass(FProgressPasses, order);
  while (TKVRBaseSceneObject* child = pass.Next())
    if (child->FVisible) child->Render(rci);
  rci.ObjectsSorting = savedSorting;
  rci.VisibilityCulling = savedCulling;
}

void TKVRBaseSceneObject::DrawAxisCross(TRenderContextInfo& rci, uint16_t pattern) {
  TAffineVector scale;
  GetAbsoluteScale(scale);
  RenderAxes(rci, pattern, CurrentDepthOfView(FScene) / scale.X);
}

void TKVRBaseSceneObject::RenderAxes(TRenderContextInfo& rci, uint16_t pattern, float axisLength) {
  TKVRStateCache& states = *rci.GLStates;
  const bool lighting = states.IsEnabled(capLighting);
  const bool stipple = states.IsEnabled(capLineStipple);
  states.Disable(capLighting);
  states.Enable(capLineStipple);
  const bool blend = states.IsEnabled(capBlend);
  const TKVRBlendFactor blendSource = states.BlendSource(), blendDestination = states.BlendDestination();
  if (!rci.IgnoreBlending) {
    states.Enable(capBlend);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
  }
  const float width = states.LineWidth();
  const int32_t factor = states.LineStippleFactor();
  const uint16_t oldPattern = states.LineStipplePattern();
  states.SetLineWidth(1);
  states.SetLineStippleFactor(1);
  states.SetLineStipplePattern(pattern);

  GL->glBegin(GL_LINES);
  for (int axis = 0; axis < 3; ++axis) {
    float end[3] = {0, 0, 0};
    float dim[3] = {0, 0, 0}, full[3] = {0, 0, 0};
    dim[axis] = 0.5f;
    full[axis] = 1;
    end[axis] = -axisLength;
    GL->glColor3f(dim[0], dim[1], dim[2]);
    GL->glVertex3f(0, 0, 0);
    GL->glVertex3f(end[0], end[1], end[2]);
    end[axis] = axisLength;
    GL->glColor3f(full[0], full[1], full[2]);
    GL->glVertex3f(0, 0, 0);
    GL->glVertex3f(end[0], end[1], end[2]);
  }
  GL->glEnd();

  states.SetLineStipplePattern(oldPattern);
  states.SetLineStippleFactor(factor);
  states.SetLineWidth(width);
  if (!rci.IgnoreBlending) {
    states.SetGLState(capBlend, blend);
    states.SetBlendFunc(blendSource, blendDestination);
  }
  states.SetGLState(capLineStipple, stipple);
  states.SetGLState(capLighting, lighting);
}

// ---------------------------------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::DoProgress(const TKVRProgressTimes& progressTime) {
  // The pass also tells whether a step freed this object, after which nothing of it is touched.
  TKVRProgressPasses<TKVRBaseSceneObject>::TPass pass(FProgressPasses, FChildren);
  while (TKVRBaseSceneObject* child = pass.Next()) child->DoProgress(progressTime);
  if (!pass.OwnerAlive()) return;
  DoProgressBehaviours(progressTime);
  if (!pass.OwnerAlive() || !OnProgress) return;
  // A handler may free the object, and with it the handler: call a copy.
  const TKVRProgressEvent handler = OnProgress;
  handler(this, progressTime.deltaTime, progressTime.newTime);
}

void TKVRBaseSceneObject::DoProgressBehaviours(const TKVRProgressTimes& progressTime) {
  const TKVRProgressPasses<TKVRBaseSceneObject>::TPass watch(FProgressPasses, {});
  if (FBehaviours) FBehaviours->DoProgress(progressTime);
  if (watch.OwnerAlive() && FEffects) FEffects->DoProgress(progressTime);
}

// ---------------------------------------------------------------------------------------------------
// Bounds
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::AxisAlignedDimensionsUnscaled(TVector4f& out) { out = TVector4f{0.5f, 0.5f, 0.5f, 0}; }

void TKVRBaseSceneObject::AxisAlignedDimensions(TVector4f& out) {
  AxisAlignedDimensionsUnscaled(out);
  TAffineVector s;
  GetAbsoluteScale(s);
  out.X *= s.X;
  out.Y *= s.Y;
  out.Z *= s.Z;
}

void TKVRBaseSceneObject::AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& out) {
  TVector4f h;
  AxisAlignedDimensionsUnscaled(h);
  BoxFromHalfSize(out, TAffineVector{std::fabs(h.X), std::fabs(h.Y), std::fabs(h.Z)});
  for (TKVRBaseSceneObject* child : FChildren) {
    TAxisAlignedBox childBox;
    child->AxisAlignedBoundingBoxUnscaled(childBox);
    TransformAxisAlignedBox(childBox, child->GetLocalMatrixRef());
    IncludeInBoundingBox(out, childBox);
  }
}

void TKVRBaseSceneObject::AxisAlignedBoundingBox(TAxisAlignedBox& out) {
  AxisAlignedBoundingBoxUnscaled(out);
  ScaleAxisAlignedBox(out, Affine(ScaleValue()));
}

void TKVRBaseSceneObject::GetExtents(TAxisAlignedBox& out) { AxisAlignedBoundingBoxUnscaled(out); }

float TKVRBaseSceneObject::BoundingSphereRadius() {
  TVector4f d;
  AxisAlignedDimensions(d);
  return static_cast<float>(AffineVectorLength(Affine(d)));
}

float TKVRBaseSceneObject::BoundingSphereRadiusUnscaled() {
  TVector4f d;
  AxisAlignedDimensionsUnscaled(d);
  return static_cast<float>(AffineVectorLength(Affine(d)));
}

float TKVRBaseSceneObject::BoundingSphereRadiusWithChildren() {
  float r = BoundingSphereRadius();
  for (TKVRBaseSceneObject* c : FChildren) r += c->BoundingSphereRadiusWithChildren();
  return r;
}

// ---------------------------------------------------------------------------------------------------
// Picking
// ---------------------------------------------------------------------------------------------------

bool TKVRBaseSceneObject::PointInObject(const TVector4f& point) {
  const TVector4f p = TransformVector4(point, GetInverseAbsoluteMatrix());
  TVector4f dims;
  AxisAlignedDimensions(dims);
  const TVector4f& s = ScaleValue();
  return std::fabs(p.X * s.X) <= dims.X && std::fabs(p.Y * s.Y) <= dims.Y && std::fabs(p.Z * s.Z) <= dims.Z;
}

bool TKVRBaseSceneObject::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                                           TVector4f* intersectPoint, TVector4f* intersectNormal) {
  const TVector4f centre = AbsolutePositionRef();
  TVector4f i1{}, i2{};
  if (RayCastSphereIntersect(rayStart, rayVector, centre, BoundingSphereRadius(), i1, i2) <= 0) return false;
  if (intersectPoint) *intersectPoint = i1;
  if (intersectNormal) {
    const TAffineVector n = AffineVectorNormalize(AffineVectorSubtract(Affine(i1), Affine(centre)));
    *intersectNormal = TVector4f{n.X, n.Y, n.Z, 0};
  }
  return true;
}

std::unique_ptr<TKVRSilhouette> TKVRBaseSceneObject::GenerateSilhouette(const TSilhouetteRequest& request) {
  // The bounding sphere's outline, slightly inside it.
  float radius = BoundingSphereRadiusUnscaled();
  const TAffineVector& seenFrom = request.EyePosition;
  if (!request.Parallel) radius = SphereApparentRadius(static_cast<float>(AffineVectorLength(seenFrom)), radius);
  return SphereOutlineSilhouette(seenFrom, radius * 0.98f, 21, request.WithCaps, false);
}

}  // namespace kvr
