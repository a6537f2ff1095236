#pragma once
// TXPHDR: the game's full-screen post-processing. The render tree has it capture the frame into a
// colour texture (and a depth texture for depth of field); from the capture it builds two
// quarter-size images, a bright-pass glow and a blurred copy of the scene, and then draws one
// full-screen quad with the tone-map shader, which combines the capture, both images, the depth and
// an optional colour-curve texture into the picture on the screen.
//
// The four frame steps run in this order: BeginCapture, EndCapture, RenderBlur, RenderToneMap. The
// passes run exactly for a frame whose BeginCapture captured it, so a change of Enabled between the
// capture and the passes takes effect at the next capture. Each step restores every stack, matrix,
// viewport, state and texture unit it changed, also when a shader build raises out of it.
#include <cstdint>
#include <memory>
#include <string>

#include "render/game/KVRHDRShaders.h"
#include "render/gl/KVRContext.h"

namespace kvr {

class TKVRMaterialLibrary;
class TKVRStateCache;
class TXPHDRCollection;
struct TRenderContextInfo;

class TXPHDR {
public:
  TXPHDR();
  ~TXPHDR();
  TXPHDR(const TXPHDR&) = delete;
  TXPHDR& operator=(const TXPHDR&) = delete;

  TXPHDRGaussShader& GaussShader() { return *FGaussShader; }
  TXPHDRFilterShader& FilterShader() { return *FFilterShader; }
  TXPHDRToneMapShader& ToneMapShader() { return *FToneMapShader; }

  TKVRTextureHandle& SceneTexture() { return FSceneTexture; }
  TKVRTextureHandle& DepthTexture() { return FDepthTexture; }
  TKVRTextureHandle& PingTexture() { return FPingTexture; }
  TKVRTextureHandle& BlurTexture() { return FBlurTexture; }
  TKVRTextureHandle& GlowTexture() { return FGlowTexture; }
  TKVRFBOHandle& MultisampleBuffer() { return FMultisampleBuffer; }
  TKVRRBOHandle& MultisampleColor() { return FMultisampleColor; }
  TKVRRBOHandle& MultisampleDepth() { return FMultisampleDepth; }
  TKVRFBOHandle& SceneBuffer() { return FSceneBuffer; }
  TKVRFBOHandle& PingBuffer() { return FPingBuffer; }
  TKVRFBOHandle& BlurBuffer() { return FBlurBuffer; }
  TKVRFBOHandle& GlowBuffer() { return FGlowBuffer; }

  // Switched by the presets.
  bool Enabled = false;
  bool Capturing() const { return FCapturing; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t SmallWidth() const { return FSmallWidth; }
  int32_t SmallHeight() const { return FSmallHeight; }
  bool MultisampleDirty() const { return FMultisampleDirty; }
  bool SmallDirty() const { return FSmallDirty; }
  bool SceneDirty() const { return FSceneDirty; }
  bool DepthDirty() const { return FDepthDirty; }
  // The depth texture is the scene buffer's depth attachment.
  bool DepthAttached() const { return FDepthAttached; }
  // Blur repetitions of the scene copy and of the bright pass.
  int32_t BlurNumPasses = 5;
  int32_t HDRNumPasses = 5;
  // The target of all five textures.
  static constexpr GLenum TextureTarget = GL_TEXTURE_2D;
  // Set by the project; not owned.
  TXPHDRCollection* Presets = nullptr;
  // The colour-curve materials, owned.
  TKVRMaterialLibrary& MaterialLibrary() { return *FMaterialLibrary; }
  // Last loaded colour-curve library and shader library file, kept by the resource set.
  std::string MaterialLibraryFileName;
  std::string ShaderLibFileName;
  // GL_MAX_SAMPLES, read once on first use (-1 before).
  int32_t MaxSamples() const { return FMaxSamples; }

  // ---- Driver capabilities ----
  // Frame buffers, GLSL, float textures and textures of any size.
  static bool Supported();
  // Supported and several draw buffers.
  static bool ExtendedSupported();
  bool Active() const { return Enabled && Supported(); }
  static bool MultisampleSupported();
  // The capture goes through the multisample buffers: the driver has them, the scene buffer asks for
  // anti-aliasing, and the driver is NVIDIA's with a sub-version-and-build below 131091.
  bool MultisampleActive(const TRenderContextInfo& rci);

  // ---- Feature switches (kept in the tone-map shader) ----
  // Depth of field, ambient occlusion and edge smoothing need several draw buffers; without them the
  // setters store False. Ambient occlusion and edge smoothing exist only with depth of field.
  void SetDOF(bool value);
  bool DOFActive() const;
  void SetCont(bool value);
  bool ContActive() const;
  void SetGamma(bool value);
  bool GammaActive() const;
  void SetSSAO(bool value);
  bool SSAOActive() const;
  void SetFXAA(bool value);
  bool FXAAActive() const;

  // ---- The frame's steps ----
  void BeginCapture(TRenderContextInfo& rci);
  void EndCapture(TRenderContextInfo& rci);
  void RenderBlur(TRenderContextInfo& rci);
  void RenderToneMap(TRenderContextInfo& rci);

  // ---- Resources ----
  // Frees every GL object; all of them are made again when next needed.
  void FreeResources();
  // Marks every resource for rebuilding (after a map load or generation).
  void MarkDirty();
  // A change of the full size marks the full-size resources, one of the small size the small ones.
  void SetSize(int32_t w, int32_t h);
  void SetSmallSize(int32_t w, int32_t h);

  // ---- Shader texts ----
  // Reads the shader library file: a structured text document whose first section names, by key, the
  // source files of the three shaders (built-in texts where none is named). The names are confined
  // to the game's folders; a refused name is logged and leaves the built-in text. The shaders then
  // load their texts, and their programs are made again on the next use. A document without sections
  // changes nothing.
  void LoadShaderFiles(const std::string& fileName);
  // The shaders load their texts again and free their programs, which are built again on the next use.
  void ReloadShaders();
  // Loads the colour-curve library and keeps its name. The materials of the previous library go, so
  // the tone map and the bound presets forget the ones they had found (found again by name on the
  // next apply).
  void LoadMaterialLibrary(const std::string& fileName);

private:
  TKVRStateCache& States(TRenderContextInfo& rci);
  void MakeTexture(TKVRStateCache& states, TKVRTextureHandle& texture, GLint internalFormat, GLenum format,
                   int32_t w, int32_t h, bool depth);
  void AttachColorTarget(TKVRStateCache& states, TKVRFBOHandle& buffer, TKVRTextureHandle& texture, int32_t w,
                         int32_t h);
  void FreeTarget(TKVRTextureHandle& texture, TKVRFBOHandle& buffer);
  void RecreateSceneTexture(TKVRStateCache& states);
  void FreeDepthTexture(TKVRStateCache& states);
  void BuildDepthTexture(TKVRStateCache& states);
  void RecreateSmallTextures(TKVRStateCache& states);
  void RecreateMultisampleBuffers(TKVRStateCache& states, TRenderContextInfo& rci);
  void AttachDepth(TKVRStateCache& states);
  void DetachDepth(TKVRStateCache& states);
  // One quarter-size pass: the source texture drawn into the target, with the shader when given.
  void Pass(TRenderContextInfo& rci, TKVRShader* shader, TKVRTextureHandle& source, TKVRFBOHandle& target);

  std::unique_ptr<TXPHDRGaussShader> FGaussShader;
  std::unique_ptr<TXPHDRFilterShader> FFilterShader;
  std::unique_ptr<TXPHDRToneMapShader> FToneMapShader;
  TKVRTextureHandle FSceneTexture, FDepthTexture, FPingTexture, FBlurTexture, FGlowTexture;
  TKVRFBOHandle FMultisampleBuffer;
  TKVRRBOHandle FMultisampleColor, FMultisampleDepth;
  TKVRFBOHandle FSceneBuffer, FPingBuffer, FBlurBuffer, FGlowBuffer;
  bool FCapturing = false;
  // What this frame's capture pushed (nil when it captured nothing): EndCapture pops exactly that,
  // and the passes run only after a capture.
  TKVRFBOHandle* FCaptureTarget = nullptr;
  bool FFrameCaptured = false;
  int32_t FWidth = 0, FHeight = 0, FSmallWidth = 0, FSmallHeight = 0;
  bool FMultisampleDirty = true, FSmallDirty = true, FSceneDirty = true, FDepthDirty = true;
  bool FDepthAttached = false;
  std::unique_ptr<TKVRMaterialLibrary> FMaterialLibrary;
  int32_t FMaxSamples = -1;
};

}  // namespace kvr
