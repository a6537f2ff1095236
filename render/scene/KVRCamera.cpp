// The camera: projection from its lens values, view transformation from its orientation or target,
// movement about its target and rendering object lists through itself.
#include "render/scene/KVRCamera.h"

#include <algorithm>
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "render/gl/KVRScopeExit.h"

namespace kvr {

// Everything here ends in GL calls or in camera state that other code reads. MultiplyProjection
// turns lens values and a viewport into a projection, and three thin wrappers choose the lens and
// whether the results are kept. Apply then multiplies the view onto the current matrix and keeps
// the world direction in FAppliedDirection, which RenderListThroughCamera later hands to the
// render context, so the view must be applied before that direction is read.
// RenderListThroughCamera runs both for a given list of objects and undoes its state changes
// through scope guards. The array order must follow the enumeration values, since a style's name
// is looked up by its number.
const char* const KVRCameraStyleNames[5] = {"csPerspective", "csOrthogonal", "csOrtho2D", "csCustom",
                                            "csInfinitePerspective"};

namespace {

// Keeps points at infinite distance just inside the depth range of the infinite projection; see
// the matrix in MultiplyProjection.
constexpr double kInfiniteEpsilon = 0.0001;

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }

// W is 0, so a matrix turns or scales the result but does not translate it.
TVector4f Direction4(const TAffineVector& v) { return {v.X, v.Y, v.Z, 0}; }

// The parent's absolute matrix as its children see it: a root's matrix does not reach them.
TMatrix4f ParentMatrix(const TKVRBaseSceneObject& object) {
  TKVRBaseSceneObject* parent = object.Parent();
  if (!parent || parent->IsRoot()) return IdentityMatrix;
  return parent->GetAbsoluteMatrix();
}

}  // namespace

// The cast is unchecked and relies on FCurrentCamera holding a TKVRCamera, which the parameter
// type of the setter below ensures for what passes through it.
TKVRCamera* TKVRSceneBase::CurrentCamera() const { return static_cast<TKVRCamera*>(FCurrentCamera.Get()); }

void TKVRSceneBase::SetCurrentCamera(TKVRCamera* camera) { FCurrentCamera = camera; }

TKVRCamera::TKVRCamera(TComponent* owner) : TKVRBaseSceneObject(owner) {
  // A new camera looks down the negative Z axis, the viewing direction of OpenGL eye space.
  Direction()->Initialize(TVector4f{0, 0, -1, 0});
}

TKVRCamera::~TKVRCamera() {
  // Takes the camera off the target's free notification list, so that a target outliving it does
  // not notify a destroyed object.
  SetTargetObject(nullptr);
  // A scene or buffer must not keep looking through a freed camera.
  if (TKVRSceneBase* scene = Scene())
    if (scene->CurrentCamera() == this) scene->SetCurrentCamera(nullptr);
}

// ---- Projection ----------------------------------------------------------------------------------

void TKVRCamera::MultiplyProjection(const TRectangle& viewport, int width, int height, int dpi, float focalLength,
                                    float depthOfView, float sceneScaleX, float sceneScaleY, bool store) {
  // An empty surface leaves the GL matrix and the stored values as they were; the divisions by w,
  // h and m below rely on this check.
  if (width < 1 || height < 1) return;
  const double w = width, h = height;
  // This style ignores the lens and the viewport: one unit is one pixel. The near plane of -1 is
  // the one gluOrtho2D uses, and the radius is half the pixel diagonal, 500 for 800 by 600.
  if (FCameraStyle == csOrtho2D) {
    GL->gluOrtho2D(0, w, 0, h);
    if (store) {
      FNearPlane = -1;
      FViewPortRadius = static_cast<float>(std::sqrt(w * w + h * h) / 2);
    }
    return;
  }
  if (FCameraStyle == csCustom) {
    float radius = static_cast<float>(std::sqrt(w * w + h * h) / 2);
    // The handler may free the camera.
    const TFreeWatch watch = WatchFree();
    CallHandlerCopy(OnCustomPerspective, viewport, width, height, dpi, radius);
    if (store && watch.OwnerAlive()) FViewPortRadius = radius;
    return;
  }
  // Dividing by the longer side keeps pixels square: with a full viewport of 800 by 600 and bias
  // and scales of 1, right is 0.5 and top is 0.375.
  const double m = std::max(w, h);
  const double bias = FNearPlaneBias;
  double fX, fY;
  if (FCameraStyle == csOrthogonal) {
    // Without perspective, distance does not change size, so the focal length has to scale the box
    // itself. At focal length 100 the factor equals the perspective one; at 50 the box is twice as
    // wide, which shows objects at half the size.
    fX = 100.0 * bias / (w * focalLength * sceneScaleX);
    fY = 100.0 * bias / (h * focalLength * sceneScaleY);
  } else {
    fX = bias / (w * sceneScaleX);
    fY = bias / (h * sceneScaleY);
  }
  // A viewport covering part of the surface gets the matching slice of the whole frustum. With w =
  // 800, bias 1 and scale 1, a viewport with Left 400 and Width 400 gives left 0 and right 0.5,
  // the right half of the full range from -0.5 to 0.5.
  const double right = w * (2.0 * viewport.Width + 2.0 * viewport.Left - w) * fX / (2 * m);
  const double left = -w * (w - 2.0 * viewport.Left) * fX / (2 * m);
  const double top = h * (2.0 * viewport.Height + 2.0 * viewport.Top - h) * fY / (2 * m);
  const double bottom = -h * (h - 2.0 * viewport.Top) * fY / (2 * m);
  // 25.4 converts the focal length from millimetres to inches, and dpi takes it to pixels. Focal
  // length 50 at 96 dpi on 800 pixels gives about 0.472. The bias scales this plane and the four
  // edges alike, so under perspective it moves the near plane without changing the angle of view.
  const double nearPlane = double(focalLength) * 2.0 * dpi / (25.4 * m) * bias;
  const double farPlane = nearPlane + depthOfView;
  switch (FCameraStyle) {
    case csPerspective:
      GL->glFrustum(left, right, bottom, top, nearPlane, farPlane);
      break;
    case csOrthogonal:
      GL->glOrtho(left, right, bottom, top, nearPlane, farPlane);
      break;
    default: {
      // A frustum without a far plane, in OpenGL's column order, so p[3][2] is the depth
      // translation. A point on the near plane maps to depth -1 exactly, while one at infinity
      // maps to 1 - 0.0001 = 0.9999 and so is not clipped. The depth of view has no part in this
      // style.
      TMatrix4f p = IdentityMatrix;
      p[0][0] = static_cast<float>(2 * nearPlane / (right - left));
      p[1][1] = static_cast<float>(2 * nearPlane / (top - bottom));
      p[2][0] = static_cast<float>((right + left) / (right - left));
      p[2][1] = static_cast<float>((top + bottom) / (top - bottom));
      p[2][2] = static_cast<float>(kInfiniteEpsilon - 1);
      p[2][3] = -1;
      p[3][2] = static_cast<float>((kInfiniteEpsilon - 2) * nearPlane);
      p[3][3] = 0;
      GL->glMultMatrixf(&p[0][0]);
      break;
    }
  }
  if (store) {
    FNearPlane = static_cast<float>(nearPlane);
    // The distance from the view axis to the upper right corner, scaled to distance 1. For 0.5 and
    // 0.375 with a near plane of 0.472 it is 0.625 / 0.472, about 1.32.
    FViewPortRadius = static_cast<float>(std::sqrt(right * right + top * top) / nearPlane);
  }
}

void TKVRCamera::ApplyProjection(const TRectangle& viewport, int width, int height, int dpi) {
  // The one wrapper that stores the near plane and viewport radius. The other two project with
  // borrowed values and pass false, so the stored pair keeps describing the camera's own lens.
  MultiplyProjection(viewport, width, height, dpi, FFocalLength, FDepthOfView, FSceneScaleX, FSceneScaleY, true);
}

void TKVRCamera::ApplyProjectionWithDepth(const TRectangle& viewport, int width, int height, int dpi,
                                          float depthOfView) {
  MultiplyProjection(viewport, width, height, dpi, FFocalLength, depthOfView, FSceneScaleX, FSceneScaleY, false);
}

void TKVRCamera::ApplyProjectionWithLens(const TRectangle& viewport, int width, int height, int dpi,
                                         float focalLength, float sceneScaleX, float sceneScaleY) {
  MultiplyProjection(viewport, width, height, dpi, focalLength, FDepthOfView, sceneScaleX, sceneScaleY, false);
}

void TKVRCamera::Apply() {
  // The handler replaces the whole view setup. Nothing of the camera is touched after the call,
  // because the handler may free it.
  if (OnCustomApply) {
    CallHandlerCopy(OnCustomApply, this);
    return;
  }
  const TVector4f eye = AbsolutePositionRef();
  if (FTargetObject) {
    const TVector4f t = FTargetObject->AbsolutePositionRef();
    FAppliedDirection = Direction4(AffineVectorNormalize(AffineVectorSubtract(Affine(t), Affine(eye))));
    const TVector4f& up = Up()->AsVector();
    GL->gluLookAt(eye.X, eye.Y, eye.Z, t.X, t.Y, t.Z, up.X, up.Y, up.Z);
  } else {
    const TMatrix4f p = ParentMatrix(*this);
    TVector4f d = Direction()->AsVector();
    // W is cleared so that the parent's translation does not leak into the vectors: a parent moved
    // to (10, 0, 0) but not turned leaves (0, 0, -1) unchanged.
    d.W = 0;
    TVector4f u = Up()->AsVector();
    u.W = 0;
    FAppliedDirection = TransformVector4(d, p);
    u = TransformVector4(u, p);
    // gluLookAt wants a point to look at, not a direction, hence eye plus direction. The sum is
    // made in double because far from the origin a float would swallow a step of length 1.
    GL->gluLookAt(eye.X, eye.Y, eye.Z, double(eye.X) + FAppliedDirection.X, double(eye.Y) + FAppliedDirection.Y,
                  double(eye.Z) + FAppliedDirection.Z, u.X, u.Y, u.Z);
  }
  ClearStructureChanged();
}

// ---- Lens ------------------------------------------------------------------------------------------

float TKVRCamera::GetFieldOfView(float viewportDimension) const {
  // The angle is twice the arctangent of half the dimension over the focal length: dimension 100
  // at focal length 50 gives 90 degrees. A focal length of zero yields 0 instead of a meaningless
  // half turn.
  if (FFocalLength == 0) return 0;
  return static_cast<float>(RadToDegExt(2 * std::atan2(double(viewportDimension) / 2, double(FFocalLength))));
}

void TKVRCamera::SetFieldOfView(float fieldOfView, float viewportDimension) {
  // The inverse of GetFieldOfView: 90 degrees over dimension 100 gives 100 / (2 * 1) = 50. An
  // angle between 180 and 360 makes the tangent negative, and SetFocalLength then falls back to 1.
  SetFocalLength(static_cast<float>(viewportDimension / (2 * std::tan(DegToRadExt(fieldOfView / 2.0L)))));
}

// ---- Vectors towards the target ------------------------------------------------------------------------

void TKVRCamera::GetAbsoluteViewDirection(TVector4f& out) {
  if (!FTargetObject) {
    GetAbsoluteDirection(out);
    return;
  }
  out = Direction4(AffineVectorNormalize(
      AffineVectorSubtract(Affine(FTargetObject->AbsolutePositionRef()), Affine(AbsolutePositionRef()))));
}

void TKVRCamera::GetAbsoluteViewRight(TVector4f& out) {
  if (!FTargetObject) {
    GetAbsoluteRight(out);
    return;
  }
  TVector4f up;
  GetAbsoluteUp(up);
  const TAffineVector toTarget =
      AffineVectorSubtract(Affine(FTargetObject->AbsolutePositionRef()), Affine(AbsolutePositionRef()));
  // The operand order fixes the sign: looking along (0, 0, -1) with up (0, 1, 0) gives (1, 0, 0).
  // Swapping the operands would mirror the result.
  out = Direction4(AffineVectorNormalize(AffineVectorCrossProduct(toTarget, Affine(up))));
}

void TKVRCamera::GetAbsoluteViewUp(TVector4f& out) {
  if (!FTargetObject) {
    GetAbsoluteUp(out);
    return;
  }
  TVector4f right, direction;
  GetAbsoluteViewRight(right);
  GetAbsoluteViewDirection(direction);
  // No normalising is needed, since right and direction are unit vectors at right angles. This up
  // vector is tilted to suit the line to the target and so may differ from the camera's own.
  out = Direction4(AffineVectorCrossProduct(right, direction));
}

// ---- Movement about the target ---------------------------------------------------------------------------

void TKVRCamera::MoveAroundTarget(float pitchDelta, float turnDelta) {
  if (!FTargetObject) return;
  const TAffineVector v = Position()->GetAsAffineVector();
  const TAffineVector n = OrbitedOffset(v, Up()->GetAsAffineVector(), pitchDelta, turnDelta);
  // The result equals n apart from float rounding.
  const TAffineVector p = AffineVectorAdd(v, AffineVectorSubtract(n, v));
  Position()->SetAsVector(TVector4f{p.X, p.Y, p.Z, 1});
}

void TKVRCamera::OrbitTargetObject(float pitchDelta, float turnDelta) {
  OrbitAroundObject(FTargetObject, pitchDelta, turnDelta);
}

void TKVRCamera::AdjustDistanceToTarget(float distanceRatio) {
  if (!FTargetObject) return;
  const TAffineVector c = Affine(AbsolutePositionRef());
  const TAffineVector t = Affine(FTargetObject->AbsolutePositionRef());
  // Moves along the line from target to camera by ratio - 1 of the present distance: at distance
  // 10, ratio 0.5 ends at 5, 2 ends at 20, and 1 leaves the camera in place.
  const TAffineVector p = AffineVectorCombine(c, AffineVectorSubtract(c, t), distanceRatio - 1);
  TVector4f local{p.X, p.Y, p.Z, 1};
  TKVRBaseSceneObject* parent = Parent();
  // The new point is absolute while Position is relative to the parent, so it is converted. A root
  // parent is skipped, as in ParentMatrix, because its matrix does not reach its children.
  if (parent && !parent->IsRoot()) parent->AbsoluteVectorToLocal(TVector4f{p.X, p.Y, p.Z, 1}, local);
  Position()->SetAsVector(local);
}

// ---- Rendering a list through the camera --------------------------------------------------------------

void TKVRCamera::RenderListThroughCamera(const TRectangle& viewport, int dpi, bool applyCamera, TMatrix4f& matrix,
                                         bool useGivenRci, TRenderContextInfo& rci,
                                         const std::vector<TKVRBaseSceneObject*>& objects) {
  // The scene and its current buffer may both be null; the steps that depend on them are then left
  // out. Guards run in reverse order of declaration: buffer stacks first, then the scene's camera,
  // then the GL state.
  TKVRSceneBase* scene = Scene();
  TKVRSceneBuffer* buffer = scene ? scene->CurrentBuffer() : nullptr;
  GL->glViewport(viewport.Left, viewport.Top, viewport.Width, viewport.Height);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  // The GL matrices, the buffer's viewport, its matrix stacks and the scene's camera are given back
  // however the drawing ends.
  bool modelViewPushed = false;
  TKVRScopeExit restoreGL([buffer, &modelViewPushed] {
    if (buffer) {
      const TRectangle& v = buffer->Viewport();
      GL->glViewport(v.Left, v.Top, v.Width, v.Height);
    }
    // The flag is captured by reference and set only after the push, so an exception thrown while
    // projecting does not pop a model view matrix that was never pushed.
    if (modelViewPushed) {
      GL->glMatrixMode(GL_MODELVIEW);
      GL->glPopMatrix();
    }
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
  });
  GL->glLoadIdentity();
  ApplyProjection(viewport, viewport.Width, viewport.Height, dpi);
  TMatrix4f projection;
  // Read back from GL because the projection is built by GL calls, or by a handler, and the
  // buffer's stack needs the finished matrix.
  GL->glGetFloatv(GL_PROJECTION_MATRIX, &projection[0][0]);
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();
  modelViewPushed = true;
  GL->glLoadIdentity();
  // Held weakly: the former camera may be this one, which a handler may free.
  const TComponentRef<TKVRCamera> formerCamera(scene ? scene->CurrentCamera() : nullptr);
  if (scene) scene->SetCurrentCamera(this);
  TKVRScopeExit restoreCamera([scene, &formerCamera] {
    if (scene) scene->SetCurrentCamera(formerCamera.Get());
  });
  if (applyCamera) {
    // A custom apply handler may free the camera: nothing is drawn through it then.
    const TFreeWatch watch = WatchFree();
    Apply();
    if (!watch.OwnerAlive()) return;
    // Here matrix is both input and output: the caller's matrix is multiplied onto the view and
    // the product is written back. Without applyCamera it is taken as the complete model view
    // matrix and left unchanged.
    GL->glMultMatrixf(&matrix[0][0]);
    GL->glGetFloatv(GL_MODELVIEW_MATRIX, &matrix[0][0]);
  } else {
    GL->glLoadMatrixf(&matrix[0][0]);
  }
  if (buffer) {
    buffer->PushModelViewMatrix(matrix);
    buffer->PushProjectionMatrix(projection);
  }
  // Declared after the pushes, so the early return above, which happens before them, pops nothing
  // from the buffer.
  TKVRScopeExit popBuffer([buffer] {
    if (buffer) {
      buffer->PopModelViewMatrix();
      buffer->PopProjectionMatrix();
    }
  });
  TRenderContextInfo fresh;
  TRenderContextInfo* context = &rci;
  // A fresh context needs a buffer to fill it; without one the caller's context serves even when
  // useGivenRci is false.
  if (!useGivenRci && buffer) {
    TVector4f position = TransformVector4(AbsolutePositionRef(), matrix);
    TVector4f direction = TransformVector4(FAppliedDirection, matrix);
    direction.W = 0;
    buffer->FillRenderContext(fresh, dynamic_cast<TKVRScene*>(scene), dsRendering, this, position,
                              VectorNormalize(direction), &matrix, viewport.Width, viewport.Height);
    context = &fresh;
  }
  for (TKVRBaseSceneObject* object : objects) {
    if (!object || !object->Visible()) continue;
    GL->glPushMatrix();
    TKVRScopeExit pop([] { GL->glPopMatrix(); });
    // The list bypasses the scene tree, so the absolute matrix stands in for the transformations
    // of the object's parents. The push and pop around each object keep it from affecting the
    // next.
    GL->glMultMatrixf(&object->GetAbsoluteMatrix()[0][0]);
    object->DoRender(*context, true, object->GetCount() > 0);
  }
}

// ---- Overrides -------------------------------------------------------------------------------------------

void TKVRCamera::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  (void)renderSelf;
  // The camera draws no shape of its own, only its children. The count check avoids a range ending
  // at -1.
  if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
}

bool TKVRCamera::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                                  TVector4f* intersectNormal) {
  (void)rayStart;
  (void)rayVector;
  (void)intersectPoint;
  (void)intersectNormal;
  return false;
}

void TKVRCamera::Notification(TComponent* component, TOperation operation) {
  // The target is held as a plain pointer, so it must be dropped when the target is removed.
  // SetTargetObject requests this message through FreeNotification.
  if (operation == opRemove && component == FTargetObject) FTargetObject = nullptr;
  TKVRBaseSceneObject::Notification(component, operation);
}

// ---- Properties ------------------------------------------------------------------------------------------

void TKVRCamera::SetFocalLength(float value) {
  // Clamped before the comparison, so setting -5 when the value is already 1 counts as no change.
  // The projection and field of view both rely on a positive focal length.
  if (value <= 0) value = 1;
  if (value == FFocalLength) return;
  FFocalLength = value;
  TransformationChanged();
}

void TKVRCamera::SetDepthOfView(float value) {
  if (value == FDepthOfView) return;
  FDepthOfView = value;
  TransformationChanged();
}

void TKVRCamera::SetNearPlaneBias(float value) {
  if (value <= 0) value = 1;
  if (value == FNearPlaneBias) return;
  FNearPlaneBias = value;
  NotifyChange(this);
}

void TKVRCamera::SetCameraStyle(TKVRCameraStyle value) {
  if (value == FCameraStyle) return;
  FCameraStyle = value;
  NotifyChange(this);
}

// Zero becomes 1 because the projection divides by the scale. No change is announced; the value
// takes effect at the next projection.
void TKVRCamera::SetSceneScaleX(float value) { FSceneScaleX = value == 0 ? 1 : value; }

void TKVRCamera::SetSceneScaleY(float value) { FSceneScaleY = value == 0 ? 1 : value; }

void TKVRCamera::SetTargetObject(TKVRBaseSceneObject* target) {
  if (target == FTargetObject) return;
  // The old target's registration is withdrawn before the pointer changes, so only the current
  // target is watched. During destruction the change is not announced.
  if (FTargetObject) FTargetObject->RemoveFreeNotification(this);
  FTargetObject = target;
  if (FTargetObject) FTargetObject->FreeNotification(this);
  if (!IsDestroying()) TransformationChanged();
}

void TKVRCamera::Loaded() {
  TKVRBaseSceneObject::Loaded();
  // A target name read before its object existed can be resolved only now, when loading has ended.
  FTargetReference.Resolve(this, [this](TKVRBaseSceneObject* target) { SetTargetObject(target); });
}

void TKVRCamera::DefinePublishedProperties(TFiler& filer) {
  DefineSceneObjectProperties(filer, ppDirection | ppPosition | ppUp);
  DefinePublishedFloat(filer, "DepthOfView", FDepthOfView, FDepthOfView != 100,
                       [this](float v) { SetDepthOfView(v); });
  DefinePublishedFloat(filer, "FocalLength", FFocalLength, FFocalLength != 50,
                       [this](float v) { SetFocalLength(v); });
  // The two scales are stored as a pair: with X at 2 and Y at 1, both are written. Values read
  // back go through the setters, so their limits apply to loaded data too.
  const bool scaled = FSceneScaleX != 1 || FSceneScaleY != 1;
  DefinePublishedFloat(filer, "SceneScaleX", FSceneScaleX, scaled, [this](float v) { SetSceneScaleX(v); });
  DefinePublishedFloat(filer, "SceneScaleY", FSceneScaleY, scaled, [this](float v) { SetSceneScaleY(v); });
  DefinePublishedFloat(filer, "NearPlaneBias", FNearPlaneBias, FNearPlaneBias != 1,
                       [this](float v) { SetNearPlaneBias(v); });
  FTargetReference.Define(filer, "TargetObject", FTargetObject, this,
                          [this](TKVRBaseSceneObject* target) { SetTargetObject(target); });
  DefinePublishedEnum(filer, "CameraStyle", KVRCameraStyleNames, FCameraStyle, FCameraStyle != csPerspective,
                      [this](int v) { SetCameraStyle(static_cast<TKVRCameraStyle>(v)); });
}

}  // namespace kvr
