#pragma once
// TKVRCamera: the scene object a scene buffer looks through. Its style, focal length, depth of view and
// scene scale give the GL projection for a viewport; its position, direction and up vector (or its
// target object) give the view transformation. It also orbits a target, changes the distance to it
// and renders a list of objects through itself into a viewport (mirrored and off-axis views).
#include <cstdint>
#include <functional>
#include <vector>

#include "render/scene/KVRPublished.h"
#include "render/scene/KVRScene.h"

namespace kvr {

// A viewport: left, top, width and height in pixels.
struct TRectangle {
  int32_t Left, Top, Width, Height;
};

enum TKVRCameraStyle { csPerspective, csOrthogonal, csOrtho2D, csCustom, csInfinitePerspective };
extern const char* const KVRCameraStyleNames[5];

// Sets the projection of a csCustom camera; may change the view-port radius used for culling.
using TOnCustomPerspective =
    std::function<void(const TRectangle& viewport, int width, int height, int dpi, float& viewPortRadius)>;

class TKVRCamera : public TKVRBaseSceneObject {
public:
  explicit TKVRCamera(TComponent* owner = nullptr);
  ~TKVRCamera() override;

  // ---- Projection and view --------------------------------------------------------------------
  // Multiplies the current GL matrix (the projection) by the camera's projection for the viewport and
  // stores NearPlane and ViewPortRadius. Nothing when width or height is below 1.
  void ApplyProjection(const TRectangle& viewport, int width, int height, int dpi);
  // The same projection with another depth of view, or another focal length and scene scale; neither
  // stores anything.
  void ApplyProjectionWithDepth(const TRectangle& viewport, int width, int height, int dpi, float depthOfView);
  void ApplyProjectionWithLens(const TRectangle& viewport, int width, int height, int dpi, float focalLength,
                               float sceneScaleX, float sceneScaleY);
  // The view transformation on the current GL matrix (the model-view).
  void Apply();

  // ---- Lens -------------------------------------------------------------------------------------
  // In degrees, for a viewport dimension (pixels).
  float GetFieldOfView(float viewportDimension) const;
  void SetFieldOfView(float fieldOfView, float viewportDimension);
  double GetNearPlane() const { return FNearPlane; }
  double GetFarPlane() const { return double(FNearPlane) + FDepthOfView; }
  float NearPlane() const { return FNearPlane; }
  // A csCustom projection handler stores the near plane it projects with.
  void SetNearPlane(float value) { FNearPlane = value; }
  float ViewPortRadius() const { return FViewPortRadius; }
  const TVector4f& AppliedDirection() const { return FAppliedDirection; }

  // ---- Vectors towards the target (the camera's own without a target) --------------------------
  void GetAbsoluteViewDirection(TVector4f& out);
  void GetAbsoluteViewRight(TVector4f& out);
  void GetAbsoluteViewUp(TVector4f& out);

  // ---- Movement about the target ----------------------------------------------------------------
  // Orbits about the parent's origin in the parent's space (nothing without a target); degrees.
  void MoveAroundTarget(float pitchDelta, float turnDelta);
  void OrbitTargetObject(float pitchDelta, float turnDelta);
  // The distance to the target becomes distanceRatio times the old one (nothing without a target).
  void AdjustDistanceToTarget(float distanceRatio);

  // Renders the visible objects of the list through this camera into the viewport, with the given
  // model-view matrix (multiplied after the camera's view with applyCamera, which writes the result
  // back into matrix). With useGivenRci the caller's render context is used.
  void RenderListThroughCamera(const TRectangle& viewport, int dpi, bool applyCamera, TMatrix4f& matrix,
                               bool useGivenRci, TRenderContextInfo& rci,
                               const std::vector<TKVRBaseSceneObject*>& objects);

  // ---- Overrides --------------------------------------------------------------------------------
  // Only the children (a camera draws nothing itself).
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // A camera cannot be picked.
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;

  // ---- Properties -------------------------------------------------------------------------------
  float FocalLength() const { return FFocalLength; }
  // Values <= 0 become 1; a change rebuilds the transformation.
  void SetFocalLength(float value);
  float DepthOfView() const { return FDepthOfView; }
  void SetDepthOfView(float value);
  void SetDirectDepthOfView(float value) { FDepthOfView = value; }
  float NearPlaneBias() const { return FNearPlaneBias; }
  // Values <= 0 become 1; a change notifies.
  void SetNearPlaneBias(float value);
  void SetDirectNearPlaneBias(float value) { FNearPlaneBias = value; }
  TKVRCameraStyle CameraStyle() const { return FCameraStyle; }
  void SetCameraStyle(TKVRCameraStyle value);
  float SceneScaleX() const { return FSceneScaleX; }
  float SceneScaleY() const { return FSceneScaleY; }
  // 0 becomes 1; negative values are kept; no notice.
  void SetSceneScaleX(float value);
  void SetSceneScaleY(float value);
  TKVRBaseSceneObject* TargetObject() const { return FTargetObject; }
  void SetTargetObject(TKVRBaseSceneObject* target);

  // Resolves a target named in the stream before its object was read.
  void Loaded() override;

  // Replaces the view transformation when assigned.
  TKVRNotifyEvent OnCustomApply;
  TOnCustomPerspective OnCustomPerspective;

protected:
  bool IsCamera() const override { return true; }
  void Notification(TComponent* component, TOperation operation) override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  // The projection of the style with the given lens values onto the current GL matrix.
  void MultiplyProjection(const TRectangle& viewport, int width, int height, int dpi, float focalLength,
                          float depthOfView, float sceneScaleX, float sceneScaleY, bool store);

  float FFocalLength = 50;
  float FDepthOfView = 100;
  float FNearPlane = 0;
  float FNearPlaneBias = 1;
  float FViewPortRadius = 0;
  TKVRBaseSceneObject* FTargetObject = nullptr;
  TPublishedReference<TKVRBaseSceneObject> FTargetReference;
  TVector4f FAppliedDirection{0, 0, -1, 0};
  TKVRCameraStyle FCameraStyle = csPerspective;
  float FSceneScaleX = 1, FSceneScaleY = 1;
};

}  // namespace kvr
