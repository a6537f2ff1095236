#pragma once
// TKVRStateCache: the object through which every renderer changes fixed-function OpenGL state. It keeps
// a copy of what it has set and calls OpenGL only when a requested value differs, and it keeps two
// small stacks (frame buffers being rendered into, shaders being applied) so that nested render targets
// and shaders restore their predecessors. It is only right while every change of its items goes
// through it; code that calls OpenGL directly for a cached item resets the cache afterwards.
#include <cstdint>
#include <string>

#include "core/maths/KVRVectorTypes.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {

class TKVRFBOHandle;
struct TRenderContextInfo;

enum TKVRCapability {
  capAlphaTest, capAutoNormal, capBlend, capColorMaterial, capCullFace, capDepthTest, capDither,
  capFog, capLighting, capLineSmooth, capLineStipple, capIndexLogicOp, capColorLogicOp, capNormalize,
  capPointSmooth, capPolygonSmooth, capPolygonStipple, capScissorTest, capStencilTest, capTexture1D,
  capTexture2D, capTextureCubeMap, capTextureRect, capClipPlane0, capPolygonOffsetPoint,
  capPolygonOffsetLine, capPolygonOffsetFill, capDepthClamp
};
inline constexpr int KVR_CAPABILITY_COUNT = 28;
// A set of TKVRCapability, bit n for member n.
using TKVRCapabilities = uint32_t;
constexpr TKVRCapabilities CapabilityBit(TKVRCapability c) { return 1u << c; }
// The GL capability of a state.
GLenum CapabilityToGL(TKVRCapability c);

// The depth and alpha test functions, in this order (not the order of the GL constants).
enum TKVRTestFunction {
  testNever, testAlways, testLess, testLessEqual, testEqual, testGreater, testNotEqual, testGreaterEqual
};
GLenum TestFunctionToGL(TKVRTestFunction f);

enum TKVRBlendFactor {
  blendZero, blendOne, blendSrcColor, blendOneMinusSrcColor, blendDstColor, blendOneMinusDstColor,
  blendSrcAlpha, blendOneMinusSrcAlpha, blendDstAlpha, blendOneMinusDstAlpha, blendConstantColor,
  blendOneMinusConstantColor, blendConstantAlpha, blendOneMinusConstantAlpha, blendSrcAlphaSaturate
};
GLenum BlendFactorToGL(TKVRBlendFactor f);

// In the order of GL_CLEAR (0x1500) .. GL_SET (0x150F).
enum TKVRPixelLogic {
  logicClear, logicAnd, logicAndReverse, logicCopy, logicAndInverted, logicNoOp, logicXor, logicOr,
  logicNor, logicEquiv, logicInvert, logicOrReverse, logicCopyInverted, logicOrInverted, logicNand,
  logicSet
};

enum TKVRCulledFaces { cullFront, cullBack, cullFrontAndBack };

class TKVRStateCache;

// The members of the cache's ShaderFlags that the applied custom shader raises and the mesh
// renderers read: tangents wanted, skinning by bone matrices in the shader, per-object uniforms to
// set, texture units named by ShaderIndices.
enum TKVRShaderFlag { sfTangentSpace, sfBoneMatrices, sfObjectUniforms, sfTexLevels };

// What the cache's shader stack expects of a shader; the material shaders derive from it.
class TKVRStateShader {
public:
  virtual ~TKVRStateShader() = default;
  // Whether the other is the same shader; the base answers whether it is this very object.
  virtual bool IsSame(const TKVRStateShader* other) const { return other == this; }
  // Another shader is pushed over this one while it is applied.
  virtual void DoSuspend() {}
  // This shader becomes the top again.
  virtual void DoResume() {}
  // Enable and disable of a state while this shader is active; the base calls GL.
  virtual void DoEnable(TKVRCapability state);
  virtual void DoDisable(TKVRCapability state);
  // The texture mapping mode changed while this shader is active; the base does nothing.
  virtual void DoTextureMapping(int mode) { (void)mode; }
  // The location of a uniform of the shader's program; -1 when it has none of that name.
  virtual int32_t GetUniformLocation(const std::string& name) { (void)name; return -1; }
  // The shader's own apply and unapply; UnApply answers whether another pass is wanted.
  virtual void Apply(TRenderContextInfo& rci, void* sender) = 0;
  virtual bool UnApply(TRenderContextInfo& rci) = 0;
  virtual bool Applied() const = 0;
};

// Texture binds made by all caches; the game's render tree zeroes it every frame.
extern int32_t TextureBindCount;

class TKVRStateCache {
public:
  static constexpr int KVR_TEXTURE_UNITS = 8;
  static constexpr int KVR_STACK_DEPTH = 8;

  TKVRStateCache();

  // Enable states.
  void Enable(TKVRCapability state);
  void Disable(TKVRCapability state);
  void SetGLState(TKVRCapability state, bool enabled);
  TKVRCapabilities States() const { return FStates; }
  bool IsEnabled(TKVRCapability state) const { return (FStates & CapabilityBit(state)) != 0; }

  // Setters that call OpenGL only on a change.
  void SetDepthMask(bool flag);
  void SetDepthFunc(TKVRTestFunction func);
  void SetAlphaFunc(TKVRTestFunction func, float ref);
  void SetBlendFunc(TKVRBlendFactor source, TKVRBlendFactor destination);
  void SetLineWidth(float width);
  void SetLineStippleFactor(int32_t factor);
  void SetLineStipplePattern(uint16_t pattern);
  void SetCullFaceMode(TKVRCulledFaces mode);
  void SetPolygonOffset(float factor, float units);
  void SetColorMaterial(GLenum face, GLenum mode);
  void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
  void SetPointSize(float size);
  void SetLogicOp(TKVRPixelLogic op);
  void SetPolygonMode(GLenum face, GLenum mode);
  // The caller has made the unit active; units beyond 7 are ignored.
  void SetTextureBinding(int unit, GLenum target, GLuint name);

  bool DepthMask() const { return FDepthWriteMask; }
  TKVRTestFunction DepthFunc() const { return FDepthFunc; }
  TKVRTestFunction AlphaFunc() const { return FAlphaFunc; }
  float AlphaRef() const { return FAlphaRef; }
  TKVRBlendFactor BlendSource() const { return FBlendSrc; }
  TKVRBlendFactor BlendSourceAlpha() const { return FBlendSrcAlpha; }
  TKVRBlendFactor BlendDestination() const { return FBlendDst; }
  TKVRBlendFactor BlendDestinationAlpha() const { return FBlendDstAlpha; }
  float LineWidth() const { return FLineWidth; }
  int32_t LineStippleFactor() const { return FLineStippleFactor; }
  uint16_t LineStipplePattern() const { return FLineStipplePattern; }
  TKVRCulledFaces CullFaceMode() const { return FCullFaceMode; }
  float PolygonOffsetFactor() const { return FPolygonOffsetFactor; }
  float PolygonOffsetUnits() const { return FPolygonOffsetUnits; }
  GLenum ColorMaterialFace() const { return FColorMaterialFace; }
  GLenum ColorMaterialMode() const { return FColorMaterialMode; }
  GLenum PolygonModeFront() const { return FPolygonMode[0]; }
  GLenum PolygonModeBack() const { return FPolygonMode[1]; }
  // -1 when the next bind is forced.
  int64_t TextureBinding(int unit) const;
  float PointSize() const { return FPointSize; }
  TKVRPixelLogic LogicOp() const { return FLogicOp; }

  // Material colours; face is GL_FRONT or GL_BACK (other faces are ignored by the per-face setters).
  void SetMaterialEmission(GLenum face, const TVector4f& color);
  void SetMaterialAmbient(GLenum face, const TVector4f& color);
  void SetMaterialDiffuse(GLenum face, const TVector4f& color);
  void SetMaterialSpecular(GLenum face, const TVector4f& color);
  void SetMaterialShininess(GLenum face, int32_t value);
  void SetMaterialColors(GLenum face, const TVector4f& emission, const TVector4f& ambient,
                         const TVector4f& diffuse, const TVector4f& specular, int32_t shininess);
  void SetMaterialAlpha(GLenum face, float alpha);
  void SetFrontAndBackMaterialColors(const TVector4f& emission, const TVector4f& ambient,
                                     const TVector4f& diffuse, const TVector4f& specular, int32_t shininess);
  void ResetMaterialColors();
  TVector4f GetMaterialEmission(GLenum face) const;
  TVector4f GetMaterialAmbient(GLenum face) const;
  TVector4f GetMaterialDiffuse(GLenum face) const;
  TVector4f GetMaterialSpecular(GLenum face) const;
  int32_t GetMaterialShininess(GLenum face) const;
  float GetMaterialDiffuseAlpha(GLenum face) const;

  // Texture matrix and winding.
  void SetTextureMatrix(const TMatrix4f& matrix);
  void ResetTextureMatrix();
  bool TextureMatrixIsIdentity() const { return FTextureMatrixIsIdentity; }
  void InvertFrontFace();
  void SetFrontFaceCW();
  void SetFrontFaceCCW();
  bool FrontFaceCCW() const { return FFrontFaceCCW; }
  void ResetFrontFace();

  // Resets.
  void ResetPolygonMode();
  void ResetTextureBindings();
  void ResetGLStates();
  void ResetAllGLStates();

  // Frame buffers and shaders.
  TKVRFBOHandle* GetActiveFrameBuffer() const;
  void PushFrameBuffer(TKVRFBOHandle* fbo);
  void PopFrameBuffer(TKVRFBOHandle* fbo);
  int FrameBufferDepth() const { return FFrameBufferCount; }
  TKVRStateShader* GetActiveShader() const;
  void PushShader(TKVRStateShader* shader, TRenderContextInfo& rci, void* sender);
  void PopShader(TKVRStateShader* shader, TRenderContextInfo& rci);
  int ShaderDepth() const { return FShaderCount; }

  void SetTextureMappingMode(int mode);
  int TextureMappingMode() const { return FTextureMappingMode; }
  // n 0..7; larger numbers are ignored.
  void IncludeShaderFlag(int n);
  void ExcludeShaderFlag(int n);
  void IncludeShaderIndex(int n);
  void ClearShaderIndices() { FShaderIndices = 0; }
  uint8_t ShaderFlags() const { return FShaderFlags; }
  uint8_t ShaderIndices() const { return FShaderIndices; }
  // What the scene is drawn for: 0 the view, 1 the water's reflection (the terrain then draws its
  // coarse mesh).
  uint8_t PassMode = 0;
  // The bone-matrix uniform location the active shader offers, -1 when none.
  int32_t BoneMatrixUniformLocation = -1;
  // Whether materials may set dynamic uniforms and apply their extra texture units.
  bool DynamicUniformsAllowed = true;
  bool ExtraTexUnitsAllowed = true;
  void PushAttrib(GLbitfield mask);
  void PopAttrib();

private:
  friend void DirectSetGLState(TKVRStateCache& cache, TKVRCapability state, bool enabled);
  void SetFaceColor(GLenum face, GLenum pname, TVector4f (&cached)[2], const TVector4f& color, bool compareAlpha);
  // Gives GL the cached value of every state switched while a shader was active; called whenever the
  // active shader changes, before the next one is applied.
  void SyncShaderSwitchedStates();

  TVector4f FEmission[2], FAmbient[2], FDiffuse[2], FSpecular[2];
  int32_t FShininess[2] = {0, 0};
  TKVRCapabilities FStates = 0;
  // The states switched while a shader was active: the shader may have kept them from GL (the light
  // shader turns the colour-material switch into a uniform of its program).
  TKVRCapabilities FShaderSwitched = 0;
  int64_t FTextureBinding[KVR_TEXTURE_UNITS] = {};
  GLenum FPolygonMode[2] = {0, 0};
  bool FFrontFaceCCW = true;
  bool FTextureMatrixIsIdentity = false;
  int FTextureMappingMode = 0;
  int FFrameBufferCount = 0;
  TKVRFBOHandle* FFrameBuffers[KVR_STACK_DEPTH] = {};
  int FShaderCount = 0;
  TKVRStateShader* FShaders[KVR_STACK_DEPTH] = {};
  uint8_t FShaderFlags = 0, FShaderIndices = 0;
  bool FDepthWriteMask = true;
  TKVRTestFunction FDepthFunc = testLess;
  TKVRTestFunction FAlphaFunc = testAlways;
  float FAlphaRef = 0;
  TKVRBlendFactor FBlendSrc = blendOne, FBlendSrcAlpha = blendOne, FBlendDst = blendZero, FBlendDstAlpha = blendZero;
  float FLineWidth = 1;
  int32_t FLineStippleFactor = 1;
  uint16_t FLineStipplePattern = 0xFFFF;
  TKVRCulledFaces FCullFaceMode = cullBack;
  float FPolygonOffsetFactor = 0, FPolygonOffsetUnits = 0;
  GLenum FColorMaterialFace = GL_FRONT_AND_BACK, FColorMaterialMode = GL_AMBIENT_AND_DIFFUSE;
  int32_t FScissor[4] = {0, 0, 0, 0};
  float FPointSize = 1;
  TKVRPixelLogic FLogicOp = logicCopy;
};

// Free forms of Enable and Disable; the DirectSet forms update the set and call GL (or the shader hook)
// without comparing first.
void DirectEnable(TKVRStateCache& cache, TKVRCapability state);
void DirectDisable(TKVRStateCache& cache, TKVRCapability state);
void DirectSetEnabled(TKVRStateCache& cache, TKVRCapability state);
void DirectSetDisabled(TKVRStateCache& cache, TKVRCapability state);
void DirectSetGLState(TKVRStateCache& cache, TKVRCapability state, bool enabled);

// capTexture1D, capTexture2D, capTextureCubeMap or capTextureRect for their targets; capTexture2D for
// any other value.
TKVRCapability TextureTargetToKVRState(GLenum target);

}  // namespace kvr
