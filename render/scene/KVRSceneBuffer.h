#pragma once
// TKVRSceneBuffer: what a viewer renders through. It owns the viewer's rendering context and GL state
// cache, the frame settings (background, ambient light, fog, lighting, face culling, depth test, shade
// model, pixel-format options) and the camera it looks through. Render draws one whole frame: it
// activates the context, clears, sets up projection and view from the camera, lights and fog, and
// hands the scene graph to the scene's RenderScene. The buffer also converts between window and scene
// coordinates, takes snapshots and counts frames per second.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRRenderContextInfo.h"

class QImage;

namespace kvr {

class TKVRBaseSceneObject;
class TKVRBitmap32;
class TKVRColor;
class TKVRFogEnvironment;
class TKVRScene;
class TKVRTexture;
class TPersistentObjectList;
class TSingleList;

enum TContextOption {
  roDoubleBuffer, roStencilBuffer, roRenderToWindow, roTwoSideLighting, roStereo, roDestinationAlpha,
  roNoColorBuffer, roNoColorBufferClear, roNoSwapBuffers
};
// A set of TContextOption, bit n for member n.
using TContextOptions = uint16_t;
constexpr TContextOptions ContextOptionBit(TContextOption o) { return static_cast<TContextOptions>(1u << o); }
extern const char* const KVRContextOptionNames[9];

enum TKVRDepthPrecision { dpDefault, dp16bits, dp24bits, dp32bits };
enum TKVRColorDepth { cdDefault, cd8bits, cd16bits, cd24bits, cdFloat64bits, cdFloat128bits };
enum TKVRShadeModel { smDefault, smSmooth, smFlat };
extern const char* const KVRDepthPrecisionNames[4];
extern const char* const KVRColorDepthNames[6];
extern const char* const KVRShadeModelNames[3];
extern const char* const KVRDrawStateNames[4];
// Depth and colour bits of the enumerations.
int DepthPrecisionBits(TKVRDepthPrecision p);
int ColorDepthBits(TKVRColorDepth d);

// The window-system colour of the system's button faces (system colour index 15).
inline constexpr uint32_t clBtnFace = 0xFF00000Fu;

using TDirectRenderEvent = std::function<void(TObject* sender, TRenderContextInfo& rci)>;

// Something that draws after the whole scene of a frame: object effects whose after-scene pass is on
// put themselves on the buffer's AfterRenderList while their object is drawn.
class TKVRAfterSceneRenderer {
public:
  virtual ~TKVRAfterSceneRenderer() = default;
  virtual void RenderAfterScene(TKVRSceneBuffer* buffer, TRenderContextInfo& rci) = 0;
};

class TKVRSceneBuffer : public TKVRUpdateAbleObject {
public:
  // The owner is the viewer; BeforeRender, PostRender and AfterRender run only when it is a component.
  explicit TKVRSceneBuffer(TPersistent* owner);
  ~TKVRSceneBuffer() override;

  // Calls NotifyChangeEvent.
  void NotifyChange(TObject* sender) override;
  // OnChange(this), unless a frame is being rendered.
  void NotifyChangeEvent();
  // OnStructuralChange(this): the viewer recreates the context.
  void StructuralChange();

  // ---- Rendering context --------------------------------------------------------------------------
  // Frees any former context and makes a new one from the process-wide context manager: off screen of
  // the viewport size with bufferCount buffers (memoryContext), else on the output device. Raises
  // EKVRContext "Failed to create RenderingContext." without a context class and EOpenGLError "Need at
  // least OpenGL version 1.1" on an older driver.
  void CreateRenderingContext(void* outputDevice, bool memoryContext, int bufferCount);
  void FreeRenderingContext();
  bool HasRenderingContext() const { return FRenderingContext != nullptr; }
  TKVRContext* RenderingContext() const { return FRenderingContext.get(); }
  // The pixel-format wishes of the buffer's settings onto a context, then OnContextPrepare.
  void ApplyContextSettings(TKVRContext& context);
  // The frame-start GL state (the context is current).
  void SetupRenderingContext();
  // Width and height at least 1; the GL viewport follows when a context exists.
  void Resize(int width, int height);
  void SetViewport(int x, int y, int width, int height);
  int GetViewportWidth() const { return FViewport.Width; }
  int GetViewportHeight() const { return FViewport.Height; }
  const TRectangle& Viewport() const { return FViewport; }

  // ---- Frame --------------------------------------------------------------------------------------
  // One whole frame of the camera's scene (baseObject null: the scene's object root). Ignored while a
  // frame is in progress or the context is active, without a context, and without a camera in a scene.
  void Render(TKVRBaseSceneObject* baseObject = nullptr);
  // Projection and view, lights and fog, then the scene's RenderScene.
  void RenderScene(const TRectangle& viewport, int dpi, TKVRBaseSceneObject* baseObject, TDrawState drawState);
  // A frame into the texture through the frame buffer (needs "GL_EXT_framebuffer_object"): the
  // texture gets its GL name and is attached with a depth render buffer of its size on first use.
  void RenderToTexture(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, TKVRBaseSceneObject* baseObject = nullptr);
  void ClearBuffers();
  // pickRect (Left, Top, Right, Bottom) narrows the projection to a pick region; null for none.
  void PrepareViewMatrices(const TRectangle& viewport, int dpi, const TVector4i* pickRect);
  bool Rendering() const { return FRendering; }
  // A zeroed render context filled for a pass through the camera: the scene's modes, this buffer's
  // settings and state cache, the camera's clipping values and the frustum of the GL model-view and
  // projection matrices in force.
  void FillRenderContext(TRenderContextInfo& rci, TKVRScene* scene, TDrawState drawState, TKVRCamera* camera,
                         const TVector4f& cameraPosition, const TVector4f& cameraDirection,
                         const TMatrix4f* modelViewMatrix, int viewPortSizeX, int viewPortSizeY);

  // ---- Camera -------------------------------------------------------------------------------------
  TKVRCamera* Camera() const { return FCamera.Get(); }
  // A camera outside a scene is not taken (the buffer is then without a camera).
  void SetCamera(TKVRCamera* camera);
  // The scene of the camera, when the camera belongs to one.
  TKVRScene* CameraScene() const;

  // ---- Matrices -----------------------------------------------------------------------------------
  const TMatrix4f& ProjectionMatrix() const { return FProjectionMatrix; }
  const TMatrix4f& ModelViewMatrix() const { return FModelViewMatrix; }
  const TMatrix4f& PreCameraProjection() const { return FPreCameraProjection; }
  const TVector4f& CameraAbsolutePosition() const { return FCameraAbsolutePosition; }
  void PushModelViewMatrix(const TMatrix4f& m);
  void PopModelViewMatrix();
  void PushProjectionMatrix(const TMatrix4f& m);
  void PopProjectionMatrix();

  // ---- Coordinates (each returns its input without a camera) --------------------------------------
  TAffineVector ScreenToWorld(const TAffineVector& screenPoint) const;
  // W = 1.
  TVector4f ScreenToWorld(const TVector4f& screenPoint) const;
  // Y measured from the window's top.
  TAffineVector PixelToWorld(int x, int y) const;
  TAffineVector WorldToScreen(const TAffineVector& point) const;
  // W = 0.
  TVector4f WorldToScreen(const TVector4f& point) const;
  // Without GLU: the point through both matrices and the viewport; a clip W of 0 is not divided by.
  TAffineVector WorldToScreenFast(const TAffineVector& point) const;
  // From the camera position towards the unprojected screen point (not normalised, W = 0).
  TVector4f ScreenRayDirection(const TVector4f& screenPoint) const;
  bool ScreenRayHitPlane(const TVector4f& screenPoint, const TVector4f& planePoint, const TVector4f& planeNormal,
                         TVector4f& intersect) const;
  bool ScreenRayHitPlaneXZ(const TVector4f& screenPoint, float planeY, TVector4f& intersect) const;

  // ---- Images -------------------------------------------------------------------------------------
  // The viewport's pixels (after a buffer swap); the caller owns it.
  std::unique_ptr<TKVRBitmap32> CreateSnapShot();
  std::unique_ptr<QImage> CreateSnapShotBitmap();
  // Copies a width x height region of the frame at (xSrc, ySrc) into the texture at (xDest, yDest).
  // target > 0 names the GL target (a cube-map face binds the cube map); otherwise the texture image's
  // own target. A new texture (or a mipmapped one, whose name is renewed) or forceReadPixels defines
  // the whole image from the read pixels; otherwise the region is copied into the existing image.
  void CopyToTexture(TKVRTexture* texture, int xSrc, int ySrc, int width, int height, int xDest, int yDest,
                     GLenum target = 0, bool forceReadPixels = false);

  // ---- Statistics ---------------------------------------------------------------------------------
  void ResetPerformanceMonitor();
  void AddFramesRendered(int count);
  int32_t FrameCount() const { return FFrameCount; }
  float FramesPerSecond() const { return FFramesPerSecond; }
  float FrameTime() const { return FFrameTime; }
  int64_t FirstFrameTick() const { return FFirstFrameTick; }
  int32_t RenderDPI() const { return FRenderDPI; }

  // ---- Deferral -----------------------------------------------------------------------------------
  // Appends the object and its distance while both deferred lists are lent; with unique an object
  // already listed is not added again.
  void AddDeferredObject(TKVRBaseSceneObject* object, bool unique, float distance);
  TPersistentObjectList* DeferredObjList = nullptr;
  TSingleList* DeferredDistList = nullptr;
  // Drawn after the whole scene, in order; emptied at every frame.
  std::vector<TKVRAfterSceneRenderer*>& AfterRenderList() { return FAfterRenderList; }

  TKVRStateCache& GLStates() { return *FGLStates; }

  // ---- Settings -----------------------------------------------------------------------------------
  bool FaceCulling() const { return FFaceCulling; }
  void SetFaceCulling(bool value);
  bool FogEnable() const { return FFogEnable; }
  void SetFogEnable(bool value);
  bool Lighting() const { return FLighting; }
  void SetLighting(bool value);
  bool DepthTest() const { return FDepthTest; }
  void SetDepthTest(bool value);
  uint32_t BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(uint32_t value);
  float BackgroundAlpha() const { return FBackgroundAlpha; }
  void SetBackgroundAlpha(float value) { FBackgroundAlpha = value; }
  // The background as RGBA, system colours resolved.
  TVector4f BackgroundColorVector() const;
  TKVRColor* AmbientColor() const { return FAmbientColor.get(); }
  // Copies the colour value; no notice.
  void SetAmbientColor(const TKVRColor* value);
  TKVRFogEnvironment* FogEnvironment() const { return FFogEnvironment.get(); }
  // Assigns into the own fog environment, then the change notice.
  void SetFogEnvironment(const TKVRFogEnvironment* value);
  TKVRShadeModel ShadeModel() const { return FShadeModel; }
  void SetShadeModel(TKVRShadeModel value);
  TContextOptions ContextOptions() const { return FContextOptions; }
  bool HasContextOption(TContextOption o) const { return (FContextOptions & ContextOptionBit(o)) != 0; }
  void SetContextOptions(TContextOptions value);
  TKVRAntiAliasing AntiAliasing() const { return FAntiAliasing; }
  void SetAntiAliasing(TKVRAntiAliasing value);
  void SetDirectAntiAliasing(TKVRAntiAliasing value) { FAntiAliasing = value; }
  TKVRDepthPrecision DepthPrecision() const { return FDepthPrecision; }
  void SetDepthPrecision(TKVRDepthPrecision value);
  TKVRColorDepth ColorDepth() const { return FColorDepth; }
  void SetColorDepth(TKVRColorDepth value);
  int32_t AccumBufferBits() const { return FAccumBufferBits; }
  void SetAccumBufferBits(int32_t value);
  bool RenderTexture() const { return FRenderTexture; }
  void SetRenderTexture(bool value);
  bool RenderDepthTexture() const { return FRenderDepthTexture; }
  void SetRenderDepthTexture(bool value);
  bool RenderTextureMipMap() const { return FRenderTextureMipMap; }
  void SetRenderTextureMipMap(bool value);
  TKVRRenderTextureFormat RenderTextureFormat() const { return FRenderTextureFormat; }
  void SetRenderTextureFormat(TKVRRenderTextureFormat value);
  TKVRRenderTextureTarget RenderTextureTarget() const { return FRenderTextureTarget; }
  void SetRenderTextureTarget(TKVRRenderTextureTarget value);
  TDrawState DrawState() const { return FDrawState; }
  void SetDrawState(TDrawState value) { FDrawState = value; }

  // ---- Events -------------------------------------------------------------------------------------
  TKVRNotifyEvent OnChange, OnStructuralChange;
  // After the context settings are made, before the context is created.
  TKVRNotifyEvent OnContextPrepare;
  TKVRNotifyEvent BeforeRender;
  // After the view matrices are set up, before BeforeRender.
  TKVRNotifyEvent OnViewerSetup;
  TKVRNotifyEvent PostRender, AfterRender;
  TDirectRenderEvent InitiateRendering, WrapUpRendering;

  // The published settings in form order (FogEnvironment only when not default; the events are not
  // stored).
  void DefineProperties(TFiler& filer) override;

private:
  friend class TKVRScene;
  // Runs fn with the context active (activating it when it is not).
  template <class F>
  void WithContext(F&& fn);
  bool OwnerIsComponent() const;
  void CountFrame(int64_t t0, int frames);
  // The scene's lights and the fog of a frame (the view is set up).
  void ConfigureLightsAndFog(TKVRScene& scene);
  void LeaveScene();

  std::unique_ptr<TKVRStateCache> FGLStates;
  bool FRendering = false;
  std::unique_ptr<TKVRContext> FRenderingContext;
  std::vector<TKVRAfterSceneRenderer*> FAfterRenderList;
  TMatrix4f FProjectionMatrix = IdentityMatrix;
  TMatrix4f FModelViewMatrix = IdentityMatrix;
  std::vector<TMatrix4f> FModelViewStack, FProjectionStack;
  TMatrix4f FPreCameraProjection = IdentityMatrix;
  TVector4f FCameraAbsolutePosition{0, 0, 0, 1};
  TRectangle FViewport{0, 0, 1, 1};
  bool FFaceCulling = true, FFogEnable = false, FLighting = true, FDepthTest = true;
  uint32_t FBackgroundColor = clBtnFace;
  float FBackgroundAlpha = 1;
  std::unique_ptr<TKVRColor> FAmbientColor;
  TKVRAntiAliasing FAntiAliasing = aaDefault;
  TKVRDepthPrecision FDepthPrecision = dpDefault;
  TKVRColorDepth FColorDepth = cdDefault;
  TContextOptions FContextOptions = ContextOptionBit(roDoubleBuffer) | ContextOptionBit(roRenderToWindow);
  TKVRShadeModel FShadeModel = smDefault;
  int32_t FRenderDPI = 96;
  std::unique_ptr<TKVRFogEnvironment> FFogEnvironment;
  int32_t FAccumBufferBits = 0;
  bool FRenderTexture = false, FRenderDepthTexture = false, FRenderTextureMipMap = false;
  TKVRRenderTextureFormat FRenderTextureFormat = rtfRGB;
  TKVRRenderTextureTarget FRenderTextureTarget = rtt2D;
  // Weak: a freed camera leaves the buffer without one.
  TComponentRef<TKVRCamera> FCamera;
  // The scene the buffer registered with at its last frame.
  TComponentRef<TKVRScene> FRegisteredScene;
  int32_t FFrameCount = 0;
  float FFramesPerSecond = 0;
  int64_t FFirstFrameTick = 0;
  float FFrameTime = 0;
  TDrawState FDrawState = dsRendering;
};

}  // namespace kvr
