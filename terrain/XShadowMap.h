#pragma once
// The shadow map: the render tree's part that draws the shadow-receiving world (horizon, terrain,
// group markers and highlights, the partition's objects, the ground cover). With shadows on and
// the driver able to, it first renders the terrain and the objects from the light into a depth
// texture, through a light projection fitted to the part of the world the camera sees and warped
// by the trapezoidal transformation so that near ground gets more of the texture; then it draws
// the world with that texture compared on texture unit 3. It owns the scene's light shader
// selector, whose target it switches for each kind of thing it draws, and offers the hooks with
// which other renderers take the selector and the shadow texture off around their own drawing.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/maths/KVRVectorTypes.h"
#include "render/game/XRenderParts.h"

namespace kvr {

class TKVRFBOHandle;
class TKVRTextureHandle;
class TXLightShader;
class TXViewFrustum;
struct TKVRGLExtensionFlags;

// The matrix of the light's clip space that maps the trapezoid with base line (v0, v1) and top line
// (v3, v2) onto the square -1 .. 1 (base at y = 1, top at y = -1), only translation, rotation and
// scaling when the side lines are parallel. False (out unchanged) for a trapezoid without extent.
bool TrapezoidToSquareMatrix(const TVector4f (&v)[4], TMatrix4f& out);

class TXShadowMap : public TXShadowMapPart {
public:
  explicit TXShadowMap(TComponent* owner = nullptr);
  ~TXShadowMap() override;

  // The driver's extension flags unless a table is given (also for the light shader).
  void SetGLCapabilities(const TKVRGLExtensionFlags* flags);
  // Every setting to its default; capabilities to be examined again; no textures.
  void Reset();
  void CheckCapabilities();
  bool IsSupported();
  // Shadows wanted and possible.
  bool GetShadowed();
  void SetShadowed(bool value) { Shadowed = value; }
  // Shadows lightened by the blending colour; needs GL_ARB_shadow_ambient.
  bool GetBlendingShadow();
  bool ARBShadowAmbient() const { return FARBShadowAmbient; }
  bool EXTFrameBufferObject() const { return FEXTFrameBufferObject; }
  bool ColorAttachment() const { return FColorAttachment; }

  int32_t DepthTextureWidth() const { return FDepthTextureWidth; }
  int32_t DepthTextureHeight() const { return FDepthTextureHeight; }
  // Powers of two only; a new size makes the textures afresh before the next depth pass.
  void SetDepthTextureWidth(int32_t value);
  void SetDepthTextureHeight(int32_t value);
  void SetDepthTextureSize(int32_t width, int32_t height);
  int32_t ShadowMapResolution() const { return FDepthTextureWidth; }
  // The largest power of two not above max(value, 128), for both sides.
  void SetShadowMapResolution(int32_t value);
  bool ReallocateDepthTextureHandleNeeded() const { return FReallocate; }

  TKVRTextureHandle* DepthTexture() const { return FDepthTexture.get(); }
  int32_t DepthUnit() const { return 3; }
  uint32_t DepthHandle() const;
  uint32_t DepthTarget() const { return 0x0DE1; }  // GL_TEXTURE_2D
  TKVRFBOHandle* FrameBuffer() const { return FFrameBuffer.get(); }

  TXLightShader* GetLightShader() const { return FLightShaderSelector.get(); }
  TXViewFrustum* Frustum() const { return FFrustum.get(); }
  // The light view of the last depth pass.
  const TMatrix4f& LightProjectionMatrix() const { return FLightProjection; }
  const TMatrix4f& LightModelViewMatrix() const { return FLightModelView; }

  void CreateTextures();
  void FreeTextures();

  void DoProgress(const TKVRProgressTimes& progressTime) override;
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // The parts are drawn by DoRender in their own order.
  void RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) override;
  TXShaderPassState BeginShaderPass(TRenderContextInfo& rci) override;
  void EndShaderPass(TRenderContextInfo& rci, const TXShaderPassState& held) override;

  // The light projection and view of the depth pass, pushed on GL's matrix stacks (from the camera
  // matrices held in the light matrices).
  void SetupLightMatrices(TRenderContextInfo& rci);
  void RenderDepthPass(TRenderContextInfo& rci);
  void BeginShadowTexture(TRenderContextInfo& rci);
  void EndShadowTexture(TRenderContextInfo& rci);

  // The terrain's ground cover: whether it is to be drawn (and shaded), and its drawing inside the
  // terrain's matrix. Nothing is drawn until the terrain installs them.
  std::function<bool(bool& shaded)> GroundCoverWanted;
  std::function<void(TRenderContextInfo& rci)> RenderGroundCover;

  float PolygonOffsetScale = 10;
  float PolygonOffsetBias = 2;
  float MinShadowedHeight = 0, AvShadowedHeight = 0, MaxShadowedHeight = 0;
  float LightDepth = 100;
  float CriticalAltitude = 0.07f;
  float CorrectAltitude = 0.07f;
  float AddHeight = 3;

  // The object pools' light shader switches.
  bool LightShaderUsable() const override;
  TXShaderPassState SwitchLightShader(TRenderContextInfo& rci, int32_t shaderId) override;
  void RestoreLightShader(TRenderContextInfo& rci, const TXShaderPassState& held) override;
  void ApplyDynamicUniforms(TXDynamicUniforms& uniforms) override;

private:
  void ApplyLightShader(TRenderContextInfo& rci, int target);
  void RemoveLightShader(TRenderContextInfo& rci);
  void SetUnit3Texturing(bool on);
  // The trapezoid-to-square matrix of the light's clip space (identity for the plain fit).
  TMatrix4f TrapezoidMatrix(const TXGroundQuad (&footprints)[4], const float (&levels)[4], float& scaleX,
                            float& scaleY, bool measure);

  const TKVRGLExtensionFlags* FCaps = nullptr;
  std::unique_ptr<TXLightShader> FLightShaderSelector;
  std::unique_ptr<TXViewFrustum> FFrustum;
  std::unique_ptr<TKVRTextureHandle> FDepthTexture, FColorTexture;
  std::unique_ptr<TKVRFBOHandle> FFrameBuffer;
  int32_t FDepthTextureWidth = 1024, FDepthTextureHeight = 1024;
  bool FReallocate = true;
  bool FExamined = false, FSupported = false;
  bool FARBDepthTexture = false, FARBShadow = false, FARBMultitexture = false, FARBShadowAmbient = false,
       FEXTFrameBufferObject = false, FColorAttachment = false;
  int32_t FTextureUnits = 0;
  TMatrix4f FLightProjection{}, FLightModelView{};
  double FLastProgressTime = 0;
};

}  // namespace kvr
