/*
 * Draws a water surface in one of three ways: through a custom light shader, through the GLSL
 * program built here, or as two scrolling texture layers of the fixed pipeline. DrawReflection
 * renders the mirrored scene into a texture beforehand; DoApply then picks the route, notes it in
 * FPath and sets up textures, matrices and uniforms, and DoUnApply takes back that same route. The
 * bound, pushed and saved members carry the state between the two, so an apply has to be followed
 * by its unapply before the next one. Program and reflection target are made on first use and
 * dropped when the source text or the size changes.
 */
#include "terrain/water/XWaterShader.h"

#include <cmath>
#include <string_view>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRShaderPreprocess.h"
#include "models/KVRTextureCombiners.h"
#include "models/XDynamicUniforms.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"

namespace kvr {

namespace {

// Flag is the element name in the saved set, Key the entry under which the uniform's GLSL name is
// stored, and Name the GLSL name used until another one is loaded.
struct TUniformRow {
  std::string_view Flag, Key, Name;
};

// The row index is the uniform's number and also indexes Names and the bits of Flags. A row moved
// without its wst constant would send values to the wrong GLSL name and change the meaning of
// saved sets.
constexpr TUniformRow cUniformRows[cWaterUniformCount] = {
    {"wstReflectTex", "fReflectTex", "reflectionMap"},
    {"wstWaveTex", "fWaveTex", "waveMap"},
    {"wstTime", "fTime", "time"},
    {"wstEyePos", "fEyePos", "eyePosition"},
    {"wstDeepColor", "fDeepColor", "deepColor"},
    {"wstShallowColor", "fShallowColor", "shallowColor"},
    {"wstReflectAmount", "fReflectAmount", "reflectionAmount"},
    {"wstWaterAmount", "fWaterAmount", "waterAmount"},
    {"wstFresnelPower", "fFresnelPower", "fresnelPower"},
    {"wstFresnelBias", "fFresnelBias", "fresnelBias"},
    {"wstHdrMultiplier", "fHdrMultiplier", "hdrMultiplier"},
    {"wstWaveFreq", "fWaveFreq", "waveFreq"},
    {"wstWaveAmp", "fWaveAmp", "waveAmp"},
    {"wstDistFactor", "fDistFactor", "distFactor"},
    {"wstBumpFactor", "fBumpFactor", "bumpFactor"},
    {"wstTexScaleS", "fTexScaleS", "texScaleS"},
    {"wstTexScaleT", "fTexScaleT", "texScaleT"},
    {"wstWaveDir0", "fWaveDir0", "waveDir0"},
    {"wstWaveDir1", "fWaveDir1", "waveDir1"},
    {"wstFogEnabled", "fFogEnabled", "fogEnabled"},
    {"wstHMapTex", "fHMapTex", "hmapTex"},
    {"wstHMapWidth", "fHMapWidth", "hmapW"},
    {"wstHMapHeight", "fHMapHeight", "hmapH"},
    {"wstHMapMin", "fHMapMin", "hmapMin"},
    {"wstHMapMax", "fHMapMax", "hmapMax"},
    {"wstShadowed", "fShadowed", "shadowed"},
    {"wstShadowTex", "fShadowTex", "shadowMap"},
    {"wstShadowSize", "fShadowSize", "shadowSize"},
    {"wstShadowColor", "fShadowColor", "shadowColor"},
    {"wstCameraModel", "fCameraModel", "cameraModel"},
};

// Collects the flag column in the array form that ReadBooleanSet and WriteBooleanSet take. It is
// built on the first call; the views point at string literals, so they stay valid.
const std::array<std::string_view, cWaterUniformCount>& FlagNames() {
  static const std::array<std::string_view, cWaterUniformCount> names = [] {
    std::array<std::string_view, cWaterUniformCount> n{};
    for (int i = 0; i < cWaterUniformCount; ++i) n[size_t(i)] = cUniformRows[i].Flag;
    return n;
  }();
  return names;
}

// A power of two has a single bit set, and v - 1 clears it: 512 & 511 is 0, while 768 & 767 leaves
// 512. The first test keeps out zero, which would pass the bit test, and negative values.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The active unit is global GL state. The methods below go back to unit 0 after working on another
// one, and new code has to do the same or later binds land on the wrong unit.
void ActiveUnit(int unit) { GL->glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit)); }

// A missing file gives an empty text, just like an empty file. The program getters take an empty
// text as a request for the built-in program, so a wrong file name ends in the default water, not
// in an error.
std::string ReadWholeFile(const std::string& fileName) {
  std::unique_ptr<TStream> stream = FileStreamExists(fileName) ? CreateFileStream(fileName) : nullptr;
  if (!stream) return {};
  std::string text(size_t(stream->Size()), '\0');
  if (!text.empty()) stream->ReadBuffer(text.data(), int32_t(text.size()));
  return text;
}

// The water's programs, written once for both variants. A line that starts with "@lit " belongs to
// the lit variant only and one that starts with "@plain " to the built-in one only (both without
// the mark); every other line belongs to both. The lit variant puts the sun (light 0) on the
// water's colour by the wave normal's turn towards it and, while "shadowed" is 1, the shadow map's
// lookup through texture matrix 3 (the surface's vertices are world coordinates); the reflection
// keeps its own colours.
//
// The wave-animated vertex stage: two waves displace the surface, texture coordinate 0 takes the
// projective reflection coordinates, 1 and 2 the scrolling wave map coordinates.
const char* const cVertexSource = R"(@plain // Water surface: vertex stage.
@lit // Water surface under the sun: vertex stage.
uniform vec4 eyePosition;
uniform float time;
uniform float waveFreq;
uniform float waveAmp;
uniform float texScaleS;
uniform float texScaleT;
uniform vec2 waveDir0;
uniform vec2 waveDir1;
uniform int fogEnabled;
varying vec3 eyeVector;
varying float depthAlpha;
varying float fogCoord;
@lit varying vec4 shadowCoord;
void main()
{
  vec4 v = gl_Vertex;
  float angle0 = dot(waveDir0, v.xz) * waveFreq + time * 0.5;
  float angle1 = dot(waveDir1, v.xz) * (3.0 * waveFreq) + time * 1.7;
  v.y += waveAmp * sin(angle0);
  v.y += 0.33 * waveAmp * sin(angle1);
  gl_TexCoord[0] = gl_TextureMatrix[0] * v;
  gl_TexCoord[1] = v * texScaleS + time * 0.02;
  gl_TexCoord[2] = v * texScaleT + time * 0.02;
  eyeVector = v.xyz - eyePosition.xyz;
@lit   shadowCoord = gl_TextureMatrix[3] * v;
  gl_Position = gl_ModelViewProjectionMatrix * v;
#vendor_ifdef ATI
  fogCoord = abs(gl_Position.z);
#vendor_else
  fogCoord = length(gl_Position);
#vendor_endif
  depthAlpha = gl_Color.r;
}
)";

// The Fresnel-weighted fragment stage: the wave normal distorts the reflection lookup, the viewing
// angle mixes the water colour with the reflection, the depth alpha comes from the vertex colour.
const char* const cFragmentSource = R"(@plain // Water surface: fragment stage.
@lit // Water surface under the sun: fragment stage.
uniform sampler2D waveMap;
uniform sampler2D reflectionMap;
@lit uniform sampler2DShadow shadowMap;
@lit uniform int shadowed;
@lit uniform vec4 shadowColor;
uniform vec4 deepColor;
uniform vec4 shallowColor;
uniform float reflectionAmount;
uniform float waterAmount;
uniform float fresnelPower;
uniform float fresnelBias;
uniform float hdrMultiplier;
uniform float distFactor;
uniform float bumpFactor;
uniform int fogEnabled;
varying vec3 eyeVector;
varying float depthAlpha;
varying float fogCoord;
@lit varying vec4 shadowCoord;
void main()
{
  vec3 n = normalize(texture2D(waveMap, gl_TexCoord[1].xz).rgb + texture2D(waveMap, gl_TexCoord[2].xz).rgb
                     - vec3(1.0, 1.0, 0.0));
  float d = distFactor / length(eyeVector);
  float facing = 1.0 + eyeVector.y * d * (0.1 - n.y * bumpFactor);
  float fresnel = clamp(fresnelBias + pow(facing, fresnelPower), 0.0, 1.0);
  vec2 jitter = n.xy * d;
  jitter.y = abs(jitter.y);
  vec3 p = gl_TexCoord[0].xyw;
  p.xy -= jitter * p.z;
  vec4 reflection = texture2DProj(reflectionMap, p);
  reflection.rgb *= (reflection.r + reflection.g + reflection.b) * hdrMultiplier;
@lit   vec3 up = normalize(gl_NormalMatrix * normalize(vec3(n.x * bumpFactor, 1.0, n.y * bumpFactor)));
@lit   float sun = max(dot(up, normalize(gl_LightSource[0].position.xyz)), 0.0);
@lit   float lit = 1.0;
@lit   if (shadowed == 1) lit = shadow2DProj(shadowMap, shadowCoord).r;
@lit   vec3 light = gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb
@lit                + gl_LightSource[0].diffuse.rgb * sun * mix(shadowColor.rgb, vec3(1.0), lit);
  vec4 water = mix(shallowColor, deepColor, facing) * waterAmount;
  reflection = mix(water, reflection, fresnel) * reflectionAmount;
@plain   vec4 color = water + reflection;
@lit   vec4 color = vec4(water.rgb * light, water.a) + reflection;
  color.a = depthAlpha;
  float f = 1.0;
  if (fogEnabled == 1)
    f = clamp((gl_Fog.end - fogCoord) * gl_Fog.scale, 0.0, 1.0);
  else if (fogEnabled == 2)
    f = clamp(exp2(-gl_Fog.density * fogCoord * 1.442695), 0.0, 1.0);
  else if (fogEnabled == 3)
    f = clamp(exp2(-(gl_Fog.density * fogCoord) * (gl_Fog.density * fogCoord) * 1.442695), 0.0, 1.0);
  color.rgb = mix(gl_Fog.color.rgb, color.rgb, f);
  gl_FragColor = color;
}
)";

// The lines of the source that belong to the variant, without their marks.
std::string ProgramVariant(std::string_view source, bool lit) {
  // The marks include their blank, so what follows keeps its own indentation: "@lit   float"
  // becomes "  float".
  constexpr std::string_view litMark = "@lit ", plainMark = "@plain ";
  std::string text;
  // The variant can't be longer than the source, so one allocation is enough.
  text.reserve(source.size());
  while (!source.empty()) {
    const size_t end = source.find('\n');
    // The line keeps its line break, and a last line without one is taken whole. It is therefore
    // never empty here, and removing it from the source always brings the loop nearer to its end.
    std::string_view line = source.substr(0, end == std::string_view::npos ? source.size() : end + 1);
    source.remove_prefix(line.size());
    if (line.starts_with(litMark)) {
      if (!lit) continue;
      line.remove_prefix(litMark.size());
    } else if (line.starts_with(plainMark)) {
      if (lit) continue;
      line.remove_prefix(plainMark.size());
    }
    text += line;
  }
  return text;
}

// Used by ApplyFixed when a second texture unit exists; Reset puts it into CombinerText.
const char* const cDefaultCombiners = "Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col;";

}  // namespace

// ---- Uniform names --------------------------------------------------------------------------------

std::string_view TXWaterUniforms::FlagName(int member) { return cUniformRows[member].Flag; }
std::string_view TXWaterUniforms::NameKey(int member) { return cUniformRows[member].Key; }
std::string_view TXWaterUniforms::DefaultName(int member) { return cUniformRows[member].Name; }

// The names are copied into strings of their own because loading may replace them one by one,
// while the table stays constant.
void TXWaterUniforms::Reset() {
  for (int i = 0; i < cWaterUniformCount; ++i) Names[size_t(i)] = std::string(cUniformRows[i].Name);
  Flags = cAllWaterUniforms;
}

void TXWaterUniforms::Assign(const TXWaterUniforms& source) {
  Names = source.Names;
  Flags = source.Flags;
}

// Each uniform owns the bit of its number, so member 2 has the mask 4 and the others keep their
// state. The 30 rows of the table fit into the 32 bits; more than 32 would not.
void TXWaterUniforms::SetFlag(int member, bool on) {
  if (on)
    Flags |= 1u << member;
  else
    Flags &= ~(1u << member);
}

// The present flags and names serve as the starting values, with each name passed as the fallback
// for its own key. Call Reset first if old settings must not show through. A null node changes
// nothing.
void TXWaterUniforms::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (!node) return;
  uint32_t set = Flags;
  node->ReadBooleanSet("fWaterStates", FlagNames(), &set, 4);
  // Bits beyond the known uniforms are dropped, so Flags never holds a bit without a row in the
  // table.
  Flags = set & cAllWaterUniforms;
  for (int i = 0; i < cWaterUniformCount; ++i)
    Names[size_t(i)] = node->ReadString(cUniformRows[i].Key, Names[size_t(i)]);
}

// Writes under the keys LoadFromParserStruct reads; a changed key or row order has to suit data
// that is already saved.
void TXWaterUniforms::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  const uint32_t set = Flags;
  node->WriteBooleanSet("fWaterStates", FlagNames(), &set, 4);
  for (int i = 0; i < cWaterUniformCount; ++i) node->WriteString(cUniformRows[i].Key, Names[size_t(i)]);
}

// ---- Shader -----------------------------------------------------------------------------------------

TXWaterShader::TXWaterShader(TComponent* owner)
    : TKVRShader(owner),
      FFrameBuffer(std::make_unique<TKVRFBOHandle>()),
      FReflectionTexture(std::make_unique<TKVRTextureHandle>()),
      FCustomUniforms(std::make_unique<TXDynamicUniforms>()) {
  ShaderStyle = ssReplaceMaterial;
  Reset();
  // Reset has just put the default combiner text in place, and a new shader drops it again. The
  // default therefore counts only after a later call of Reset or an assignment.
  CombinerText.clear();
}

TXWaterShader::~TXWaterShader() {
  FinalizeResources();
  if (FProgram) FProgram->DestroyHandle();
  FReflectionTexture->DestroyHandle();
  FFrameBuffer->DestroyHandle();
}

// FCaps, when set, takes the place of the global extension flags in this and the next two queries,
// so all choices of route follow the same set of capabilities.
bool TXWaterShader::IsShaderSupported() const {
  const TKVRGLExtensionFlags& f = FCaps ? *FCaps : KVRGLExtensions;
  return f.ARB_shader_objects && f.ARB_vertex_shader && f.ARB_fragment_shader;
}

bool TXWaterShader::FrameBufferSupported() const {
  return (FCaps ? *FCaps : KVRGLExtensions).EXT_framebuffer_object;
}

bool TXWaterShader::MultitextureSupported() const { return (FCaps ? *FCaps : KVRGLExtensions).ARB_multitexture; }

// Puts the drawing parameters back and forgets the materials and the height texture. The program
// texts, the reflection target with its size, the material library, the shadow map and the light
// shader stay as they are. FCustomUniforms has to exist already, which the constructor's
// initializers see to.
void TXWaterShader::Reset() {
  MaxDepth = 1;
  MinDepth = 0;
  MaxAlpha = 1;
  MinAlpha = 0;
  DeepColor = {0, 0, 0, 0.5f};
  ShallowColor = {0, 0, 0, 0.5f};
  ReflectionAmount = 0.4f;
  WaterAmount = 0.3f;
  FresnelPower = 4;
  FresnelBias = 0.1f;
  HDRMultiplier = 0.5f;
  WaveFreq = 1;
  WaveAmp = 0.05f;
  DistFactor = 2;
  BumpFactor = 0.02f;
  TexScaleS = 0.4f;
  TexScaleT = 0.8f;
  WaveDir0 = {-1, 0};
  WaveDir1 = {-0.7f, 0.7f};
  Speed = 1;
  Time = 0;
  FLastReflectionTime = 0;
  HeightTexture = nullptr;
  HeightTextureTarget = GL_TEXTURE_2D;
  HeightMapTexUnit = 2;
  HeightMapWidth = HeightMapHeight = 0;
  HeightMapMin = HeightMapMax = 0;
  FWaveMap = FDiffuse = FCustomMaterial = nullptr;
  ReflectionFarDistance = 50;
  // With this plane the clip equation gives 1 for every point, which is not negative, so nothing
  // is cut off until a real plane is set.
  ClipPlane = {0, 0, 0, 1};
  Uniforms.Reset();
  MirrorTexUnit = 0;
  NormalTexUnit = 1;
  DiffuseTexUnit = 0;
  BlendingMode = bmTransparency;
  // X and Y scale the texture coordinates, Z and W are the shift per unit of Time (see
  // LoadLayerMatrix). At Time 10 the first layer has moved by 0.5 in both directions, the second
  // by 1.5 and 0.165; the different scales and speeds keep the two layers from moving as one
  // picture.
  DiffuseTexScale0 = {0.8f, 0.8f, 0.05f, 0.05f};
  DiffuseTexScale1 = {1.6f, 1.6f, 0.15f, 0.0165f};
  CombinerText = cDefaultCombiners;
  CustomEnable = false;
  CustomShaderID = 0;
  FCustomUniforms->Clear();
  CustomUseUniforms = false;
  CustomReflection = false;
  CustomReflectionUnit = 0;
  CustomTexCoord = true;
  CustomTexCoordScale = 1;
  CustomTexReflectMatrix = false;
  CustomTexReflectMatrixUnit = 0;
}

// Limits the depth to MinDepth..MaxDepth and interpolates linearly between the two alphas. With
// depths 2..10 and alphas 0.2..1, a depth of 4 gives t = 2 / 8 = 0.25 and an alpha of 0.2 + 0.25 *
// 0.8 = 0.4; a depth of 12 counts as 10 and gives 1.
float TXWaterShader::AlphaByDepth(float depth) const {
  // A ramp without extent (a kind read without "MaxDepth" has 0 for both ends) has no slope to
  // divide by: it is a step at MaxDepth.
  if (!(MaxDepth > MinDepth)) return depth >= MaxDepth ? MaxAlpha : MinAlpha;
  const float d = depth > MaxDepth ? MaxDepth : (depth < MinDepth ? MinDepth : depth);
  const float t = (d - MinDepth) / (MaxDepth - MinDepth);
  return MinAlpha + t * (MaxAlpha - MinAlpha);
}

// ---- Programs -----------------------------------------------------------------------------------------

const std::string& TXWaterShader::BuiltInVertexProgram() {
  // The variant is cut out of the common source on the first call and then kept, so the reference
  // stays valid for the callers.
  static const std::string text = ProgramVariant(cVertexSource, false);
  return text;
}

const std::string& TXWaterShader::BuiltInFragmentProgram() {
  static const std::string text = ProgramVariant(cFragmentSource, false);
  return text;
}

// BuildProgram falls back to the plain texts, so the lit ones have to be handed to
// SetVertexProgramText and SetFragmentProgramText. Use both together: the lit fragment stage reads
// shadowCoord, which only the lit vertex stage writes.
const std::string& TXWaterShader::LitVertexProgram() {
  static const std::string text = ProgramVariant(cVertexSource, true);
  return text;
}

const std::string& TXWaterShader::LitFragmentProgram() {
  static const std::string text = ProgramVariant(cFragmentSource, true);
  return text;
}

// The old program is dropped at once and the next ApplyGLSL builds the new one, so several texts
// can be set without compiling in between. An empty text brings back the built-in stage.
void TXWaterShader::SetVertexProgramText(const std::string& text) {
  if (FProgram) FProgram->DestroyHandle();
  FProgram.reset();
  FProgramLinked = false;
  FVertexText = text;
}

void TXWaterShader::SetFragmentProgramText(const std::string& text) {
  if (FProgram) FProgram->DestroyHandle();
  FProgram.reset();
  FProgramLinked = false;
  FFragmentText = text;
}

void TXWaterShader::SetVertexProgramFile(const std::string& fileName) { SetVertexProgramText(ReadWholeFile(fileName)); }

void TXWaterShader::SetFragmentProgramFile(const std::string& fileName) {
  SetFragmentProgramText(ReadWholeFile(fileName));
}

// Stores the built-in text in the member and doesn't just return it, because BuildProgram
// preprocesses that member in place. After a build this returns the preprocessed text.
const std::string& TXWaterShader::GetVertexProgramText() {
  if (FVertexText.empty()) FVertexText = BuiltInVertexProgram();
  return FVertexText;
}

const std::string& TXWaterShader::GetFragmentProgramText() {
  if (FFragmentText.empty()) FFragmentText = BuiltInFragmentProgram();
  return FFragmentText;
}

// Builds once per pair of texts. FProgram stays set even when the build fails, so a faulty source
// is compiled and logged once and not on every frame; FProgramLinked holds the outcome.
void TXWaterShader::BuildProgram() {
  if (FProgram) return;
  FProgram = std::make_unique<TKVRProgramHandle>();
  FProgram->AllocateHandle();
  // Called for their effect, not their result: they fill empty members with the built-in texts
  // before the preprocessing.
  GetVertexProgramText();
  GetFragmentProgramText();
  // The sources contain #vendor_ifdef blocks, which are not GLSL, so this step has to come before
  // the compiler sees the text.
  PreprocessShaderText(FVertexText);
  PreprocessShaderText(FFragmentText);
  std::string log;
  bool ok = false;
  try {
    FProgram->CompileAndAttach(ShaderHandleClass<TKVRVertexShaderHandle>(), FVertexText, false);
    FProgram->CompileAndAttach(ShaderHandleClass<TKVRFragmentShaderHandle>(), FFragmentText, false);
    // Validation runs only after a successful link. If either fails, the reason is in the
    // program's log; a failure that throws brings its text along in the exception.
    ok = FProgram->LinkProgram() && FProgram->Validate();
    if (!ok) log = FProgram->ObjectLog();
  } catch (const std::exception& e) {
    log = e.what();
  }
  FProgramLinked = ok;
  if (!ok) {
    DebugLogError("TXWaterShader: " + log);
    // Clears errors the failed build left in GL, so that a later check doesn't blame them on other
    // code. The limit of seven ends the loop even if glGetError keeps reporting an error.
    for (int i = 0; i < 7 && GL->glGetError() != GL_NO_ERROR; ++i) {
    }
  }
}

// ---- Materials ------------------------------------------------------------------------------------------

void TXWaterShader::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  FMaterialLibrary = library;
  FWaveMap = FDiffuse = FCustomMaterial = nullptr;
}

// The name is looked up now and only the pointer is kept, so a name set before the library has no
// effect. Without a wave map ApplyGLSL leaves NormalTexUnit alone.
void TXWaterShader::SetWaveMapMaterial(const std::string& name) {
  FWaveMap = FMaterialLibrary ? FMaterialLibrary->LibMaterialByName(name) : nullptr;
}

void TXWaterShader::SetDiffuseMaterial(const std::string& name) {
  FDiffuse = FMaterialLibrary ? FMaterialLibrary->LibMaterialByName(name) : nullptr;
}

void TXWaterShader::SetCustomMaterial(const std::string& name) {
  FCustomMaterial = FMaterialLibrary ? FMaterialLibrary->LibMaterialByName(name) : nullptr;
}

// ---- Reflection -------------------------------------------------------------------------------------------

void TXWaterShader::SetReflectionSize(int32_t width, int32_t height) {
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) return;
  if (width == FReflectionWidth && height == FReflectionHeight) return;
  FReflectionWidth = width;
  FReflectionHeight = height;
  // No new texture is made here. The missing handle tells the next DrawReflection to create the
  // target in the new size.
  ReleaseReflectionTarget();
}

void TXWaterShader::ReleaseReflectionTarget() {
  FReflectionTexture->DestroyHandle();
  FFrameBuffer->DestroyHandle();
}

void TXWaterShader::CreateReflectionTarget() {
  FReflectionTexture->AllocateHandle();
  GL->glBindTexture(GL_TEXTURE_2D, FReflectionTexture->Handle());
  // The waves shift the projective lookup, so it can leave 0..1 near the border. Clamping repeats
  // the edge pixels there, where wrapping would bring in the opposite side of the picture.
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Only level 0 is ever filled. GL's default minification filter expects mipmaps and would leave
  // the texture incomplete.
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FReflectionWidth, FReflectionHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   nullptr);
  GL->glBindTexture(GL_TEXTURE_2D, 0);
  if (FrameBufferSupported())
    FFrameBuffer->AttachTexture(GL_TEXTURE_2D, FReflectionTexture->Handle(), FReflectionWidth, FReflectionHeight,
                                nullptr, false);
}

// Gives the matrix that turns a surface point into the place in the reflection texture where its
// mirror image lies. The camera loads its projection and view into pushed GL stacks, from which
// they are read back, so the caller's matrices survive; the matrix mode is GL_MODELVIEW on return
// when a camera was found.
TMatrix4f TXWaterShader::ReflectionTextureMatrix(TRenderContextInfo& rci) const {
  // The scene's current camera goes first, then the buffer's, in the same order as in
  // DrawReflection; the picture and its lookup have to use the same camera. With neither, both
  // matrices stay identity.
  TKVRCamera* camera = rci.Scene ? rci.Scene->CurrentCamera() : nullptr;
  if (!camera && rci.Buffer) camera = rci.Buffer->Camera();
  TMatrix4f projection = IdentityMatrix, view = IdentityMatrix;
  if (camera) {
    const TRectangle viewport{0, 0, rci.ViewPortSizeX, rci.ViewPortSizeY};
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    camera->ApplyProjectionWithDepth(viewport, viewport.Width, viewport.Height, rci.RenderDPI > 0 ? rci.RenderDPI : 96,
                                     camera->DepthOfView());
    GL->glGetFloatv(GL_PROJECTION_MATRIX, &projection[0][0]);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    camera->Apply();
    GL->glGetFloatv(GL_MODELVIEW_MATRIX, &view[0][0]);
    GL->glPopMatrix();
  }
  // Points are row vectors: the mirror first, then the view, the projection and the bias into 0..1.
  TMatrix4f m = MatrixMultiply(CreateScaleMatrix(TAffineVector{1, -1, 1}), view);
  m = MatrixMultiply(m, projection);
  // Maps clip space to texture space while w is still in place. For x = -2 and w = 4 the scale
  // gives -1, the translation adds 0.5 * 4, and 1 / 4 = 0.25 remains after the division, just
  // where -0.5 lies between -1 and 1. Z may become 0 because the fragment stage reads only x, y
  // and w.
  m = MatrixMultiply(m, CreateScaleMatrix(TAffineVector{0.5f, 0.5f, 0}));
  return MatrixMultiply(m, CreateTranslationMatrix(TAffineVector{0.5f, 0.5f, 0}));
}

// Call this before the water is drawn: the routes bind the texture only if it exists by then.
// Nothing is rendered for a custom route without CustomReflection, without the needed extensions,
// or without a state cache or camera.
void TXWaterShader::DrawReflection(TRenderContextInfo& rci) {
  if (CustomEnable && !CustomReflection) return;
  if (!MultitextureSupported() || !FrameBufferSupported() || !IsShaderSupported()) return;
  TKVRStateCache* states = rci.GLStates;
  TKVRCamera* camera = rci.Scene ? rci.Scene->CurrentCamera() : nullptr;
  if (!camera && rci.Buffer) camera = rci.Buffer->Camera();
  if (!states || !camera) return;

  // Keeps a 2D texture still enabled on unit 3 from affecting the mirrored scene; the end of the
  // method enables it again if it was on.
  ActiveUnit(3);
  const bool unit3 = GL->glIsEnabled(GL_TEXTURE_2D);
  GL->glDisable(GL_TEXTURE_2D);
  ActiveUnit(0);

  if (FReflectionTexture->Handle() == 0) {
    // Creating the target works on its own frame buffer. The caller's one is therefore taken off
    // the stack first and pushed again afterwards, which makes it the active one again.
    TKVRFBOHandle* current = states->GetActiveFrameBuffer();
    if (current) states->PopFrameBuffer(current);
    CreateReflectionTarget();
    if (current) states->PushFrameBuffer(current);
  }

  const bool frontCCW = states->FrontFaceCCW();
  const bool clipEnabled = states->IsEnabled(capClipPlane0);
  GLdouble savedPlane[4] = {};
  GL->glGetClipPlane(GL_CLIP_PLANE0, savedPlane);
  GLint savedViewport[4] = {};
  GL->glGetIntegerv(GL_VIEWPORT, savedViewport);
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();

  // The water plane is y = 0 in this matrix. ReflectionTextureMatrix mirrors with the scale (1,
  // -1, 1) for the same plane, so the two have to change together.
  TMatrix4f mirror = CreateReflectionMatrix(TAffineVector{0, 0, 0}, TAffineVector{0, 1, 0});

  const float oldScaleX = camera->SceneScaleX(), oldScaleY = camera->SceneScaleY();
  const float oldDepth = camera->DepthOfView();
  // A context without a viewport size falls back on the viewport GL has at the moment.
  const int32_t viewWidth = rci.ViewPortSizeX > 0 ? rci.ViewPortSizeX : savedViewport[2];
  const int32_t viewHeight = rci.ViewPortSizeY > 0 ? rci.ViewPortSizeY : savedViewport[3];
  GL->glViewport(0, 0, FReflectionWidth, FReflectionHeight);
  // Fits the camera to the size of the target, so that the texture holds the same view at another
  // resolution: a target 512 wide for a view 1024 wide halves the horizontal scale. The zero
  // checks avoid a division by zero.
  if (viewWidth > 0) camera->SetSceneScaleX(float(FReflectionWidth) / float(viewWidth) * oldScaleX);
  if (viewHeight > 0) camera->SetSceneScaleY(float(FReflectionHeight) / float(viewHeight) * oldScaleY);
  // Limits how far the mirrored pass sees, and with it its cost; Reset sets 50.
  camera->SetDirectDepthOfView(ReflectionFarDistance);

  states->PushFrameBuffer(FFrameBuffer.get());
  if (ReflectionClip) {
    GL->glClear(GL_DEPTH_BUFFER_BIT);
    // Mirroring turns the winding of every triangle round, so faces that were counter-clockwise
    // now count as front faces when clockwise. Otherwise culling would remove the visible sides.
    states->SetFrontFaceCW();
    // The plane is given in world coordinates: it is loaded under the camera's view.
    GL->glLoadIdentity();
    camera->Apply();
    GL->glClipPlane(GL_CLIP_PLANE0, ClipPlane.data());
    states->Enable(capClipPlane0);
  }
  // Pass mode 1 tells the reflected objects (the terrain draws its coarse mesh) what they draw for.
  const uint8_t oldPassMode = states->PassMode;
  states->PassMode = 1;
  // PassMode must not stay at 1 when the rendering throws, or later passes would draw as if for a
  // reflection. The exception itself goes on to the caller.
  try {
    camera->RenderListThroughCamera(TRectangle{0, 0, FReflectionWidth, FReflectionHeight},
                                    rci.RenderDPI > 0 ? rci.RenderDPI : 96, true, mirror, true, rci, FReflected);
  } catch (...) {
    states->PassMode = oldPassMode;
    throw;
  }
  states->PassMode = oldPassMode;
  if (ReflectionClip) {
    // Goes back to the winding found at the start instead of assuming counter-clockwise, since the
    // caller may have set the other one.
    if (frontCCW)
      states->SetFrontFaceCCW();
    else
      states->SetFrontFaceCW();
    states->SetGLState(capClipPlane0, clipEnabled);
    GL->glClipPlane(GL_CLIP_PLANE0, savedPlane);
  }
  states->PopFrameBuffer(FFrameBuffer.get());
  // The camera is the one the main view uses, so its depth of view and scales have to be back
  // before that view is drawn.
  camera->SetDirectDepthOfView(oldDepth);
  camera->SetSceneScaleX(oldScaleX);
  camera->SetSceneScaleY(oldScaleY);
  GL->glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPopMatrix();

  if (unit3) {
    ActiveUnit(3);
    GL->glEnable(GL_TEXTURE_2D);
    ActiveUnit(0);
  }
  FLastReflectionTime = Time;
}

// ---- Applying -------------------------------------------------------------------------------------------

void TXWaterShader::BindHeightAndShadow() {
  FHeightBound = HeightTexture && HeightTexture->Handle() != 0;
  if (FHeightBound) {
    ActiveUnit(HeightMapTexUnit);
    GL->glEnable(HeightTextureTarget);
    GL->glBindTexture(HeightTextureTarget, HeightTexture->Handle());
    ActiveUnit(0);
  }
  FShadowBound = ShadowMap && ShadowMap->GetShadowed() && ShadowMap->DepthHandle() != 0;
  if (FShadowBound) {
    ActiveUnit(ShadowMap->DepthUnit());
    GL->glEnable(ShadowMap->DepthTarget());
    GL->glBindTexture(ShadowMap->DepthTarget(), ShadowMap->DepthHandle());
    ActiveUnit(0);
  }
}

void TXWaterShader::UnbindHeightAndShadow() {
  // The pointer is tested again because it may have been cleared since the bind.
  if (FShadowBound && ShadowMap) {
    ActiveUnit(ShadowMap->DepthUnit());
    GL->glBindTexture(ShadowMap->DepthTarget(), 0);
    GL->glDisable(ShadowMap->DepthTarget());
    ActiveUnit(0);
  }
  if (FHeightBound) {
    ActiveUnit(HeightMapTexUnit);
    GL->glBindTexture(HeightTextureTarget, 0);
    GL->glDisable(HeightTextureTarget);
    ActiveUnit(0);
  }
  FShadowBound = FHeightBound = false;
}

// Saves the blend and alpha test state before changing it, for RestoreBlending. The blending modes
// leave the alpha test as they find it; the opaque and alpha test modes set both switches.
void TXWaterShader::ApplyBlending(TRenderContextInfo& rci) {
  TKVRStateCache& s = *rci.GLStates;
  FSavedBlend = s.IsEnabled(capBlend);
  FSavedAlphaTest = s.IsEnabled(capAlphaTest);
  FSavedSrc = s.BlendSource();
  FSavedDst = s.BlendDestination();
  FSavedAlphaFunc = s.AlphaFunc();
  FSavedAlphaRef = s.AlphaRef();
  FBlendingApplied = true;
  switch (BlendingMode) {
    case bmOpaque:
      s.Disable(capBlend);
      s.Disable(capAlphaTest);
      break;
    // The water's alpha weighs it against the background: with 0.25, a quarter of the water colour
    // is added to three quarters of what is already there.
    case bmTransparency:
      s.Enable(capBlend);
      s.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
      break;
    case bmAdditive:
      s.Enable(capBlend);
      s.SetBlendFunc(blendSrcAlpha, blendOne);
      break;
    // Fragments are kept or dropped whole: an alpha of 0.5 passes, 0.49 does not. The next mode
    // lets only full alpha through.
    case bmAlphaTest50:
      s.Disable(capBlend);
      s.Enable(capAlphaTest);
      s.SetAlphaFunc(testGreaterEqual, 0.5f);
      break;
    case bmAlphaTest100:
      s.Disable(capBlend);
      s.Enable(capAlphaTest);
      s.SetAlphaFunc(testGreaterEqual, 1.0f);
      break;
    // Multiplies the water colour with the background, so 0.5 over 0.4 gives 0.2 and white changes
    // nothing.
    case bmModulate:
      s.Enable(capBlend);
      s.SetBlendFunc(blendDstColor, blendZero);
      break;
  }
}

void TXWaterShader::RestoreBlending(TRenderContextInfo& rci) {
  // Without a preceding ApplyBlending the saved values are stale, so they must not be written
  // back.
  if (!FBlendingApplied) return;
  TKVRStateCache& s = *rci.GLStates;
  s.SetGLState(capBlend, FSavedBlend);
  s.SetGLState(capAlphaTest, FSavedAlphaTest);
  s.SetBlendFunc(FSavedSrc, FSavedDst);
  s.SetAlphaFunc(FSavedAlphaFunc, FSavedAlphaRef);
  FBlendingApplied = false;
}

// Sends the parameters to any program under the names in Uniforms, for the GLSL route as well as
// for a custom program. The program has to be in use already, since GL sets uniforms on the
// current one.
void TXWaterShader::SetProgramUniforms(TRenderContextInfo& rci, TKVRProgramHandle& program) {
  auto location = [&](int member) -> GLint {
    // A uniform that is switched off gets -1, the same answer GL gives for a name the program
    // doesn't use, so the one test l >= 0 in the setters skips both.
    return Uniforms.Has(member) ? program.GetUniformLocation(Uniforms.Names[size_t(member)]) : -1;
  };
  auto set1i = [&](int member, GLint v) {
    const GLint l = location(member);
    if (l >= 0) program.SetUniform1i(l, v);
  };
  auto set1f = [&](int member, float v) {
    const GLint l = location(member);
    if (l >= 0) program.SetUniform1f(l, v);
  };
  auto set4f = [&](int member, const TVector4f& v) {
    const GLint l = location(member);
    if (l >= 0) program.SetUniform4f(l, &v.X);
  };
  auto set2f = [&](int member, const TTexPoint& v) {
    const GLint l = location(member);
    if (l >= 0) program.SetUniform2f(l, v.S, v.T);
  };
  // Samplers take the number of a texture unit, not a texture handle, so these have to agree with
  // the units ApplyGLSL binds to.
  set1i(wstReflectTex, MirrorTexUnit);
  set1i(wstWaveTex, NormalTexUnit);
  set1f(wstTime, float(Time * Speed));
  set4f(wstEyePos, rci.CameraPosition);
  set4f(wstDeepColor, DeepColor);
  set4f(wstShallowColor, ShallowColor);
  set1f(wstReflectAmount, ReflectionAmount);
  set1f(wstWaterAmount, WaterAmount);
  set1f(wstFresnelPower, FresnelPower);
  set1f(wstFresnelBias, FresnelBias);
  set1f(wstHdrMultiplier, HDRMultiplier);
  set1f(wstWaveFreq, WaveFreq);
  set1f(wstWaveAmp, WaveAmp);
  set1f(wstDistFactor, DistFactor);
  set1f(wstBumpFactor, BumpFactor);
  set1f(wstTexScaleS, TexScaleS);
  set1f(wstTexScaleT, TexScaleT);
  set2f(wstWaveDir0, WaveDir0);
  set2f(wstWaveDir1, WaveDir1);
  // The shader expects 0 for no fog and otherwise the fog mode plus one: 1 is linear, 2
  // exponential, 3 exponential squared. Fog that is on without a fog environment counts as mode 0
  // and so becomes linear.
  int32_t fog = 0;
  if (rci.GLStates && rci.GLStates->IsEnabled(capFog)) {
    const int32_t mode = rci.Buffer && rci.Buffer->FogEnvironment() ? int32_t(rci.Buffer->FogEnvironment()->FogMode()) : 0;
    fog = mode + 1;
  }
  set1i(wstFogEnabled, fog);
  if (HeightTexture && HeightTexture->Handle() != 0) {
    set1i(wstHMapTex, HeightMapTexUnit);
    set1i(wstHMapWidth, HeightMapWidth);
    set1i(wstHMapHeight, HeightMapHeight);
    set1f(wstHMapMin, HeightMapMin);
    set1f(wstHMapMax, HeightMapMax);
  }
  if (ShadowMap) {
    // With 0 the lit fragment stage skips the shadow lookup, so it doesn't depend on a depth
    // texture that isn't there. The condition matches the one in BindHeightAndShadow.
    set1i(wstShadowed, ShadowMap->GetShadowed() && ShadowMap->DepthHandle() != 0 ? 1 : 0);
    set1i(wstShadowTex, ShadowMap->DepthUnit());
    set1i(wstShadowSize, ShadowMap->DepthTextureWidth());
    set4f(wstShadowColor, ShadowMap->BlendingDiffuse);
    const GLint l = location(wstCameraModel);
    if (l >= 0) {
      const TMatrix4f m = LightShader ? LightShader->Condition().CameraMVM : IdentityMatrix;
      program.SetUniformMatrix4fv(l, &m[0][0]);
    }
  }
}

// Layers the custom light shader, the custom material, the reflection and the height and shadow
// textures, each of them optional. A flag records each part that UnApplyCustom can't tell from the
// settings alone.
void TXWaterShader::ApplyCustom(TRenderContextInfo& rci) {
  FCustomLightShader = false;
  if (IsShaderSupported() && LightShader && LightShader->IsValidShaderID(CustomShaderID)) {
    LightShader->SetCustomShader(CustomShaderID);
    LightShader->Apply(rci, this);
    FCustomLightShader = true;
    TXCustomShader* applied = LightShader->GetAppliedShader();
    // Uniforms go only to a program that was linked; the light shader still counts as applied
    // without one and is unapplied later.
    if (applied && applied->ProgramHandle() && applied->Linked()) {
      if (CustomUseUniforms) SetProgramUniforms(rci, *applied->ProgramHandle());
      if (rci.GLStates->DynamicUniformsAllowed) applied->ApplyDynamicUniforms(*FCustomUniforms);
    }
  }
  if (FCustomMaterial) {
    rci.MaterialLibrary = FCustomMaterial->Material().MaterialLibrary();
    FCustomMaterial->Apply(rci);
    if (rci.GLStates->ExtraTexUnitsAllowed) FCustomMaterial->ShaderTexEx().Apply(rci);
  }
  // The reflection follows the material, so a texture the material binds on the same unit doesn't
  // replace it. Before the first DrawReflection there is no texture and this part is left out.
  FCustomReflectionBound = CustomReflection && FReflectionTexture->Handle() != 0;
  if (FCustomReflectionBound) {
    const TMatrix4f m = ReflectionTextureMatrix(rci);
    ActiveUnit(CustomReflectionUnit);
    GL->glEnable(GL_TEXTURE_2D);
    GL->glBindTexture(GL_TEXTURE_2D, FReflectionTexture->Handle());
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPushMatrix();
    GL->glLoadMatrixf(&m[0][0]);
    GL->glMatrixMode(GL_MODELVIEW);
    ActiveUnit(0);
  }
  // Loads the projective matrix on a unit of its own choice, without binding a texture, for a
  // shader that reads the matrix there. The flag keeps the pop in step with this push even if the
  // property changes in between.
  FCustomMatrixPushed = CustomTexReflectMatrix;
  if (FCustomMatrixPushed) {
    const TMatrix4f m = ReflectionTextureMatrix(rci);
    ActiveUnit(CustomTexReflectMatrixUnit);
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPushMatrix();
    GL->glLoadMatrixf(&m[0][0]);
    GL->glMatrixMode(GL_MODELVIEW);
    ActiveUnit(0);
  }
  BindHeightAndShadow();
}

// Takes the parts back in the opposite order of ApplyCustom, so that the light shader, applied
// first, is released last.
void TXWaterShader::UnApplyCustom(TRenderContextInfo& rci) {
  UnbindHeightAndShadow();
  if (FCustomMatrixPushed) {
    ActiveUnit(CustomTexReflectMatrixUnit);
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    ActiveUnit(0);
  }
  if (FCustomReflectionBound) {
    ActiveUnit(CustomReflectionUnit);
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    GL->glDisable(GL_TEXTURE_2D);
    ActiveUnit(0);
  }
  if (FCustomMaterial) {
    if (rci.GLStates->ExtraTexUnitsAllowed) FCustomMaterial->ShaderTexEx().UnApply(rci);
    FCustomMaterial->UnApply(rci);
  }
  // The light shader is released only if this apply used it; LightShader may also have been
  // cleared since.
  if (FCustomLightShader && LightShader) LightShader->UnApply(rci);
  FCustomLightShader = FCustomReflectionBound = FCustomMatrixPushed = false;
}

// Builds the program on the first call and puts it in use before the uniforms are set, which act
// on the program in use. The texture, matrix and blending state that follows is undone by
// UnApplyGLSL.
void TXWaterShader::ApplyGLSL(TRenderContextInfo& rci) {
  BuildProgram();
  FProgram->UseProgramObject();
  SetProgramUniforms(rci, *FProgram);
  FWaveBound = FWaveMap != nullptr;
  if (FWaveBound) {
    ActiveUnit(NormalTexUnit);
    // No glEnable is needed here or for the reflection: a GLSL program samples a bound texture
    // whether or not its target is enabled.
    GL->glBindTexture(GL_TEXTURE_2D, FWaveMap->Material().Texture().GetHandle());
    ActiveUnit(0);
  }
  FReflectionBound = FReflectionTexture->Handle() != 0;
  if (FReflectionBound) {
    const TMatrix4f m = ReflectionTextureMatrix(rci);
    ActiveUnit(MirrorTexUnit);
    GL->glBindTexture(GL_TEXTURE_2D, FReflectionTexture->Handle());
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPushMatrix();
    // The matrix goes to the stack of MirrorTexUnit, while the built-in vertex stage reads
    // gl_TextureMatrix[0]. With that program MirrorTexUnit has to stay 0, as Reset sets it.
    GL->glLoadMatrixf(&m[0][0]);
    GL->glMatrixMode(GL_MODELVIEW);
    ActiveUnit(0);
  }
  BindHeightAndShadow();
  ApplyBlending(rci);
}

void TXWaterShader::UnApplyGLSL(TRenderContextInfo& rci) {
  UnbindHeightAndShadow();
  // Popping only after a matching push keeps the texture matrix stack level when DrawReflection
  // hasn't made a texture yet.
  if (FReflectionBound) {
    ActiveUnit(MirrorTexUnit);
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    ActiveUnit(0);
  }
  if (FWaveBound) {
    ActiveUnit(NormalTexUnit);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    ActiveUnit(0);
  }
  FReflectionBound = FWaveBound = false;
  RestoreBlending(rci);
  GL->glUseProgramObjectARB(0);
}

// Pushes the scrolling matrix on the active unit; the caller has to pop it on the same unit. GL
// applies the last call first, so coordinates are scaled and then shifted, and the speed doesn't
// depend on the scale: with the default first layer at Time 10, coordinate 1 becomes 0.8 + 0.5 =
// 1.3.
void TXWaterShader::LoadLayerMatrix(const TVector4f& scale) {
  GL->glMatrixMode(GL_TEXTURE);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glTranslatef(float(Time * scale.Z), float(Time * scale.W), 0);
  GL->glScalef(scale.X, scale.Y, 1);
  GL->glMatrixMode(GL_MODELVIEW);
}

// Draws the diffuse texture twice at different scales, or once without multitexturing. FDiffuse
// must not be null, which DoApply has checked.
void TXWaterShader::ApplyFixed(TRenderContextInfo& rci) {
  TKVRStateCache& s = *rci.GLStates;
  FSavedCull = s.IsEnabled(capCullFace);
  for (int f = 0; f < 2; ++f) {
    const GLenum face = f == 0 ? GL_FRONT : GL_BACK;
    TVector4f* saved = f == 0 ? FSavedFront : FSavedBack;
    // The slots follow the argument order of SetMaterialColors, which UnApplyFixed feeds from
    // them.
    saved[0] = s.GetMaterialEmission(face);
    saved[1] = s.GetMaterialAmbient(face);
    saved[2] = s.GetMaterialDiffuse(face);
    saved[3] = s.GetMaterialSpecular(face);
    FSavedShininess[f] = s.GetMaterialShininess(face);
  }
  const GLuint texture = FDiffuse->Material().Texture().GetHandle();
  ActiveUnit(0);
  s.Enable(capTexture2D);
  GL->glBindTexture(GL_TEXTURE_2D, texture);
  LoadLayerMatrix(DiffuseTexScale0);
  // Remembered so that UnApplyFixed pops the second unit's matrix exactly when one was pushed.
  FFixedUnit1 = MultitextureSupported();
  if (FFixedUnit1) {
    ActiveUnit(1);
    GL->glEnable(GL_TEXTURE_2D);
    GL->glBindTexture(GL_TEXTURE_2D, texture);
    LoadLayerMatrix(DiffuseTexScale1);
    ActiveUnit(0);
    // A combiner text that can't be used is logged and the water is still drawn, so a faulty
    // setting doesn't stop the frame.
    try {
      SetupTextureCombiners(CombinerText);
    } catch (const std::exception& e) {
      DebugLogError(std::string("TXWaterShader: ") + e.what());
    }
    // The combiner setup may end on another unit, also when it throws.
    ActiveUnit(0);
  }
  ApplyBlending(rci);
  // The surface is to be seen from above and from below, so neither side may be culled.
  s.Disable(capCullFace);
  s.SetFrontAndBackMaterialColors(TVector4f{0, 0, 0, 1}, DeepColor, ShallowColor, TVector4f{0, 0, 0, 1}, 64);
}

void TXWaterShader::UnApplyFixed(TRenderContextInfo& rci) {
  TKVRStateCache& s = *rci.GLStates;
  RestoreBlending(rci);
  for (int f = 0; f < 2; ++f) {
    const TVector4f* saved = f == 0 ? FSavedFront : FSavedBack;
    s.SetMaterialColors(f == 0 ? GL_FRONT : GL_BACK, saved[0], saved[1], saved[2], saved[3], FSavedShininess[f]);
  }
  s.SetGLState(capCullFace, FSavedCull);
  if (FFixedUnit1) {
    ActiveUnit(1);
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    // The combiners change the texture environment; GL_MODULATE is GL's default, which other
    // materials can expect to find.
    GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    GL->glDisable(GL_TEXTURE_2D);
    ActiveUnit(0);
  }
  GL->glMatrixMode(GL_TEXTURE);
  GL->glPopMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GL->glBindTexture(GL_TEXTURE_2D, 0);
  // The layers were bound with direct GL calls that the state cache didn't see. Its record of
  // bound textures has to be dropped, or it could skip a bind that is needed.
  s.ResetTextureBindings();
  FFixedUnit1 = false;
}

// A custom shader goes first, then GLSL, then the fixed layers. Both of the first two need
// multitexturing, so without it only the fixed route remains, and without a diffuse material
// nothing is applied. FPath is cleared first so that an early return leaves no old route behind.
void TXWaterShader::DoApply(TRenderContextInfo& rci, void* sender) {
  (void)sender;
  FPath = wpNone;
  if (!rci.GLStates) return;
  FSavedTexture2D = rci.GLStates->IsEnabled(capTexture2D);
  if (CustomEnable && MultitextureSupported()) {
    FPath = wpCustom;
    ApplyCustom(rci);
  } else if (IsShaderSupported() && MultitextureSupported()) {
    FPath = wpGLSL;
    ApplyGLSL(rci);
  } else if (FDiffuse) {
    FPath = wpFixed;
    ApplyFixed(rci);
  }
}

bool TXWaterShader::DoUnApply(TRenderContextInfo& rci) {
  if (!rci.GLStates) return false;
  // Goes by the recorded route, not by the settings, since CustomEnable or the materials may have
  // changed after DoApply.
  switch (FPath) {
    case wpCustom:
      UnApplyCustom(rci);
      break;
    case wpGLSL:
      UnApplyGLSL(rci);
      break;
    case wpFixed:
      UnApplyFixed(rci);
      break;
    case wpNone:
      break;
  }
  // A single request to free the reflection target after a pass in the dsPrinting state. The flag
  // clears itself, and the next DrawReflection creates the target again.
  if ((FPath == wpCustom || FPath == wpGLSL) && ReleaseAfterOffScreen && FrameBufferSupported() &&
      rci.DrawState == dsPrinting && FReflectionTexture->Handle() != 0) {
    ReleaseReflectionTarget();
    ReleaseAfterOffScreen = false;
  }
  // Comes after the route's own cleanup, which may switch 2D texturing itself, so that the state
  // saved by DoApply has the last word.
  rci.GLStates->SetGLState(capTexture2D, FSavedTexture2D);
  FPath = wpNone;
  return false;
}

// The custom program is asked only between apply and unapply, because FPath goes back to wpNone
// afterwards; at other times the answer is for the GLSL program. Without a linked program it is
// -1. GetAttribLocation follows the same rule.
int32_t TXWaterShader::GetUniformLocation(const std::string& name) {
  if (FPath == wpCustom && LightShader) return LightShader->GetUniformLocation(name);
  return FProgram && FProgramLinked ? FProgram->GetUniformLocation(name) : -1;
}

int32_t TXWaterShader::GetAttribLocation(const std::string& name) {
  if (FPath == wpCustom && LightShader) return LightShader->GetAttribLocation(name);
  return FProgram && FProgramLinked ? FProgram->GetAttribLocation(name) : -1;
}

}  // namespace kvr
