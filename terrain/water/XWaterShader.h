#pragma once
// The water shader: draws every water surface of a map with the current water kind. It renders the
// reflection of a list of scene objects into a texture through a frame buffer object, then draws
// the water through a custom shader of the light shader's library, through its own GLSL program (a
// wave-animated vertex stage and a Fresnel-weighted fragment stage mixing the water colour with the
// distorted reflection), or, without GLSL, through fixed-function texturing with two scrolling
// layers. It also turns a water depth into the per-vertex transparency of the water cells.
//
// The capability switches (GLSL, frame buffers, multitexturing) are read from the driver's extension
// flags unless a table is injected, so that every path can be exercised on one driver.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialExtra.h"

namespace kvr {

class TKVRBaseSceneObject;
class TKVRFBOHandle;
class TKVRLibMaterial;
class TKVRMaterialLibrary;
class TKVRParserStruct;
class TKVRProgramHandle;
class TKVRTextureHandle;
class TXDynamicUniforms;
class TXLightShader;
class TXShadowMap;
struct TKVRGLExtensionFlags;

// The values the water shader hands its program, in the order of their flags.
enum TXWaterUniform : uint8_t {
  wstReflectTex, wstWaveTex, wstTime, wstEyePos, wstDeepColor, wstShallowColor, wstReflectAmount,
  wstWaterAmount, wstFresnelPower, wstFresnelBias, wstHdrMultiplier, wstWaveFreq, wstWaveAmp,
  wstDistFactor, wstBumpFactor, wstTexScaleS, wstTexScaleT, wstWaveDir0, wstWaveDir1, wstFogEnabled,
  wstHMapTex, wstHMapWidth, wstHMapHeight, wstHMapMin, wstHMapMax, wstShadowed, wstShadowTex,
  wstShadowSize, wstShadowColor, wstCameraModel
};
inline constexpr int cWaterUniformCount = 30;
// Bit n for member n.
using TXWaterUniformSet = uint32_t;
inline constexpr TXWaterUniformSet cAllWaterUniforms = (1u << cWaterUniformCount) - 1;

// The uniform names of the water program and which of them are set.
class TXWaterUniforms {
public:
  TXWaterUniforms() { Reset(); }

  // The flag names ("wstReflectTex" ..), the keys of the names ("fReflectTex" ..) and the default
  // names ("reflectionMap" ..).
  static std::string_view FlagName(int member);
  static std::string_view NameKey(int member);
  static std::string_view DefaultName(int member);

  // Default names, every flag set.
  void Reset();
  void Assign(const TXWaterUniforms& source);
  bool Has(int member) const { return (Flags >> member) & 1u; }
  void SetFlag(int member, bool on);

  // "fWaterStates" (boolean children by flag name) and the 30 name keys: whatever is missing
  // keeps its value.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

  std::array<std::string, cWaterUniformCount> Names;
  TXWaterUniformSet Flags = cAllWaterUniforms;
};

class TXWaterShader : public TKVRShader {
public:
  explicit TXWaterShader(TComponent* owner = nullptr);
  ~TXWaterShader() override;

  // The driver's extension flags unless a table is given (nil puts the driver's back).
  void SetGLCapabilities(const TKVRGLExtensionFlags* flags) { FCaps = flags; }
  // GLSL shader objects with vertex and fragment shaders.
  bool IsShaderSupported() const;
  // Whether the water is drawn with its reflection (GLSL is there).
  bool IsReflecting() const { return IsShaderSupported(); }
  bool FrameBufferSupported() const;
  bool MultitextureSupported() const;

  // Every kind value to the values of a new kind; no height texture, no materials, default names.
  void Reset();

  // Alpha of the water at a depth: the depth ramp from (MinDepth, MinAlpha) to (MaxDepth, MaxAlpha),
  // clamped at both ends. A ramp whose MaxDepth is not above MinDepth is a step: MaxAlpha at or
  // above MaxDepth, MinAlpha below.
  float AlphaByDepth(float depth) const;

  // ---- Programs ----
  // Each drops the program; the file is read whole through the file layer (empty when missing).
  void SetVertexProgramFile(const std::string& fileName);
  void SetFragmentProgramFile(const std::string& fileName);
  void SetVertexProgramText(const std::string& text);
  void SetFragmentProgramText(const std::string& text);
  // An empty text first becomes the built-in program of the stage.
  const std::string& GetVertexProgramText();
  const std::string& GetFragmentProgramText();
  static const std::string& BuiltInVertexProgram();
  static const std::string& BuiltInFragmentProgram();
  // The built-in stages with the sun (light 0) on the water's colour and, while the "shadowed"
  // uniform is 1, the shadow map's lookup through texture matrix 3, for a water file's own program
  // files; made from the same source as the built-in ones.
  static const std::string& LitVertexProgram();
  static const std::string& LitFragmentProgram();
  TKVRProgramHandle* Program() const { return FProgram.get(); }
  // Builds the program when none exists (GL context needed).
  void BuildProgram();

  // ---- Materials ----
  TKVRMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  // Forgets the three materials.
  void SetMaterialLibrary(TKVRMaterialLibrary* library);
  // Looked up by name in the material library; nil when not found.
  void SetWaveMapMaterial(const std::string& name);
  void SetDiffuseMaterial(const std::string& name);
  void SetCustomMaterial(const std::string& name);
  TKVRLibMaterial* WaveMapMaterial() const { return FWaveMap; }
  TKVRLibMaterial* DiffuseMaterial() const { return FDiffuse; }
  TKVRLibMaterial* CustomMaterial() const { return FCustomMaterial; }

  // ---- Reflection ----
  void AddReflectedObject(TKVRBaseSceneObject* object) { FReflected.push_back(object); }
  void ClearReflectedObjects() { FReflected.clear(); }
  const std::vector<TKVRBaseSceneObject*>& ReflectedObjects() const { return FReflected; }
  int32_t ReflectionWidth() const { return FReflectionWidth; }
  int32_t ReflectionHeight() const { return FReflectionHeight; }
  // Ignored unless both are powers of two and the size differs; the reflection target is released.
  void SetReflectionSize(int32_t width, int32_t height);
  TKVRTextureHandle* ReflectionTexture() const { return FReflectionTexture.get(); }
  TKVRFBOHandle* ReflectionFrameBuffer() const { return FFrameBuffer.get(); }
  // The reflection texture and frame buffer lose their GL names.
  void ReleaseReflectionTarget();
  // Draws the reflected objects, mirrored at y = 0, into the reflection texture through the
  // camera of the render context's scene. Nothing without multitexturing, frame buffers or GLSL,
  // or in the custom path without CustomReflection.
  void DrawReflection(TRenderContextInfo& rci);
  // The projective texture matrix of the reflection for the scene's current camera.
  TMatrix4f ReflectionTextureMatrix(TRenderContextInfo& rci) const;
  double LastReflectionTime() const { return FLastReflectionTime; }

  // ---- The kind values ----
  float MaxDepth, MinDepth, MaxAlpha, MinAlpha;
  TVector4f DeepColor, ShallowColor;
  float ReflectionAmount, WaterAmount, FresnelPower, FresnelBias, HDRMultiplier, WaveFreq, WaveAmp, DistFactor,
      BumpFactor, TexScaleS, TexScaleT;
  TTexPoint WaveDir0, WaveDir1;
  float Speed;
  // Scene time, from the water manager's progress.
  double Time = 0;

  // Height texture (not owned; nil when none) with the map's size and height range.
  TKVRTextureHandle* HeightTexture = nullptr;
  uint32_t HeightTextureTarget = 0x0DE1;  // GL_TEXTURE_2D
  int32_t HeightMapTexUnit = 2;
  int32_t HeightMapWidth = 0, HeightMapHeight = 0;
  float HeightMapMin = 0, HeightMapMax = 0;

  TXShadowMap* ShadowMap = nullptr;
  TXLightShader* LightShader = nullptr;
  TXWaterUniforms Uniforms;
  int32_t MirrorTexUnit = 0, NormalTexUnit = 1, DiffuseTexUnit = 0;
  TBlendingMode BlendingMode = bmTransparency;
  TVector4f DiffuseTexScale0, DiffuseTexScale1;
  // Clips the reflection below the water (set by the water manager in the high modes).
  bool ReflectionClip = false;
  std::array<double, 4> ClipPlane{0, 0, 0, 1};
  float ReflectionFarDistance = 50;
  // Releases the reflection target after the next off-screen draw.
  bool ReleaseAfterOffScreen = false;
  std::string CombinerText;

  bool CustomEnable = false;
  int32_t CustomShaderID = 0;
  TXDynamicUniforms& CustomUniforms() { return *FCustomUniforms; }
  bool CustomUseUniforms = false;
  bool CustomReflection = false;
  int32_t CustomReflectionUnit = 0;
  bool CustomTexCoord = true;
  float CustomTexCoordScale = 1;
  bool CustomTexReflectMatrix = false;
  int32_t CustomTexReflectMatrixUnit = 0;

  // The path the last apply took.
  enum TPath : uint8_t { wpNone, wpCustom, wpGLSL, wpFixed };
  TPath AppliedPath() const { return FPath; }

  // TKVRShader.
  void DoApply(TRenderContextInfo& rci, void* sender) override;
  bool DoUnApply(TRenderContextInfo& rci) override;
  void Suspend() override {}
  void Resume() override {}
  int32_t GetUniformLocation(const std::string& name) override;
  int32_t GetAttribLocation(const std::string& name) override;

private:
  void CreateReflectionTarget();
  void SetProgramUniforms(TRenderContextInfo& rci, TKVRProgramHandle& program);
  void BindHeightAndShadow();
  void UnbindHeightAndShadow();
  void ApplyBlending(TRenderContextInfo& rci);
  void RestoreBlending(TRenderContextInfo& rci);
  void ApplyCustom(TRenderContextInfo& rci);
  void UnApplyCustom(TRenderContextInfo& rci);
  void ApplyGLSL(TRenderContextInfo& rci);
  void UnApplyGLSL(TRenderContextInfo& rci);
  void ApplyFixed(TRenderContextInfo& rci);
  void UnApplyFixed(TRenderContextInfo& rci);
  void LoadLayerMatrix(const TVector4f& scale);

  const TKVRGLExtensionFlags* FCaps = nullptr;
  std::unique_ptr<TKVRFBOHandle> FFrameBuffer;
  std::unique_ptr<TKVRTextureHandle> FReflectionTexture;
  std::unique_ptr<TKVRProgramHandle> FProgram;
  bool FProgramLinked = false;
  std::unique_ptr<TXDynamicUniforms> FCustomUniforms;
  TKVRMaterialLibrary* FMaterialLibrary = nullptr;
  TKVRLibMaterial* FWaveMap = nullptr;
  TKVRLibMaterial* FDiffuse = nullptr;
  TKVRLibMaterial* FCustomMaterial = nullptr;
  std::vector<TKVRBaseSceneObject*> FReflected;
  int32_t FReflectionWidth = 512, FReflectionHeight = 512;
  double FLastReflectionTime = 0;
  std::string FVertexText, FFragmentText;

  // What an apply changed, for its unapply.
  TPath FPath = wpNone;
  bool FSavedTexture2D = false;
  bool FSavedBlend = false, FSavedAlphaTest = false, FSavedCull = false;
  TKVRBlendFactor FSavedSrc{}, FSavedDst{};
  TKVRTestFunction FSavedAlphaFunc{};
  float FSavedAlphaRef = 0;
  TVector4f FSavedFront[4]{}, FSavedBack[4]{};
  int32_t FSavedShininess[2]{};
  bool FBlendingApplied = false;
  bool FHeightBound = false, FShadowBound = false;
  bool FReflectionBound = false, FWaveBound = false;
  bool FCustomLightShader = false, FCustomReflectionBound = false, FCustomMatrixPushed = false;
  bool FFixedUnit1 = false;
};

}  // namespace kvr
