/*
 * Runs the GLSL programs of the HDR passes: a blur, a filter that keeps a band of brightness, and
 * a tone map put together from text pieces in twenty variants. Blur and filter share a base that
 * builds one program at first use; the tone map holds an array of programs and picks one by its
 * feature flags. Applying a shader binds its program and then sets the uniforms, and unapplying
 * unbinds it. A built program is kept until it is freed, so texts loaded later do not change it.
 * The textures themselves must already be bound to the unit numbers set here.
 */
#include "render/game/KVRHDRShaders.h"

#include "core/text/KVRUtils.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRScene.h"

namespace kvr {

// ---- One-program shader ------------------------------------------------------------------------------

TXHDRProgramShader::TXHDRProgramShader(TComponent* owner) : TKVRShader(owner) { ShaderStyle = ssReplaceMaterial; }

TXHDRProgramShader::~TXHDRProgramShader() { FreeProgram(); }

// All three are required, since BuildHDRProgram compiles both a vertex and a fragment shader and
// links them into a program object.
bool TXHDRProgramShader::Support() {
  return KVRGLExtensions.ARB_shader_objects && KVRGLExtensions.ARB_fragment_shader &&
         KVRGLExtensions.ARB_vertex_shader;
}

// Shared by the one-program shaders and the tone map. Both stages are attached before linking, and
// validation comes last because it concerns a linked program. Link and validation failures are
// thrown as EKVRShader with the program's log as the message, so callers get no error code to
// test.
void BuildHDRProgram(std::unique_ptr<TKVRProgramHandle>& program, const std::string& vertexText,
                     const std::string& fragmentText) {
  program = std::make_unique<TKVRProgramHandle>();
  program->AllocateHandle();
  // Zero is GL's number for no object, so it means that nothing was allocated.
  if (program->Handle() == 0) throw EKVRShader("Couldn't allocate TKVRProgramHandle");
  program->CompileAndAttach(ShaderHandleClass<TKVRVertexShaderHandle>(), vertexText, false);
  program->CompileAndAttach(ShaderHandleClass<TKVRFragmentShaderHandle>(), fragmentText, false);
  if (!program->LinkProgram()) throw EKVRShader(program->ObjectLog());
  if (!program->Validate()) throw EKVRShader(program->ObjectLog());
}

// Builds at first use, when a GL context must be current. An existing program is left alone; call
// FreeProgram first to have changed texts compiled.
void TXHDRProgramShader::BuildProgram() {
  if (!FProgram) BuildHDRProgram(FProgram, VertexText(), FragmentText());
}

void TXHDRProgramShader::FreeProgram() { FProgram.reset(); }

// False means that the shader is disabled and nothing was bound, so a derived DoApply must return
// at once: the program may not even exist. True means that the program is built and current.
bool TXHDRProgramShader::UseProgram() {
  if (!GetEnable()) return false;
  BuildProgram();
  FProgram->UseProgramObject();
  // Has to follow UseProgramObject, because GL writes uniforms to the current program.
  FProgram->SetUniform1i("texUnit0", 0);
  return true;
}

// Unbinds without asking whether DoApply bound anything, so a disabled shader also ends with no
// program current.
bool TXHDRProgramShader::DoUnApply(TRenderContextInfo&) {
  UseNoGLSLProgram();
  return false;
}

void TXHDRProgramShader::Suspend() { UseNoGLSLProgram(); }

// Binds again what Suspend unbound, and builds nothing. Uniforms need no second setting, since GL
// keeps their values with the program.
void TXHDRProgramShader::Resume() {
  if (FProgram && GetEnable()) FProgram->UseProgramObject();
}

// Does not build the program: before the first use the answer is -1, which is also GL's answer for
// an unknown name.
int32_t TXHDRProgramShader::GetUniformLocation(const std::string& name) {
  return FProgram ? FProgram->GetUniformLocation(name) : -1;
}

int32_t TXHDRProgramShader::GetAttribLocation(const std::string& name) {
  return FProgram ? FProgram->GetAttribLocation(name) : -1;
}

// ---- Blur --------------------------------------------------------------------------------------------

TXBaseGaussShader::TXBaseGaussShader(TComponent* owner) : TXHDRProgramShader(owner) {}

// The offset is in texture coordinates and serves both axes. On a 512 by 256 texture, 1/512 is one
// texel across but half a texel down, so the blur is even on square textures.
void TXBaseGaussShader::DoApply(TRenderContextInfo&, void*) {
  if (!UseProgram()) return;
  KVRProgram()->SetUniform1f("offset", Offset);
}

// Works out the eight neighbours per vertex and lets them be interpolated, which spares the
// fragment shader the sums. Indices 0 to 7 must match those read in BuiltInFP.
const char* const TXPHDRGaussShader::BuiltInVP =
    "uniform float offset;\n"
    "void main()\n"
    "{\n"
    "  vec4 tc = gl_MultiTexCoord0;\n"
    "  gl_TexCoord[0] = vec4(tc.x + offset, tc.y + offset, tc.zw);\n"
    "  gl_TexCoord[1] = vec4(tc.x + offset, tc.y - offset, tc.zw);\n"
    "  gl_TexCoord[2] = vec4(tc.x - offset, tc.y + offset, tc.zw);\n"
    "  gl_TexCoord[3] = vec4(tc.x - offset, tc.y - offset, tc.zw);\n"
    "  gl_TexCoord[4] = vec4(tc.x + offset, tc.y, tc.zw);\n"
    "  gl_TexCoord[5] = vec4(tc.x - offset, tc.y, tc.zw);\n"
    "  gl_TexCoord[6] = vec4(tc.x, tc.y + offset, tc.zw);\n"
    "  gl_TexCoord[7] = vec4(tc.x, tc.y - offset, tc.zw);\n"
    "  gl_Position = ftransform();\n"
    "}\n";

// Averages the eight neighbours without the centre texel. Dividing by 8 keeps the brightness:
// eight samples of 0.5 add up to 4.0 and give 0.5 again. A change in the number of samples needs a
// new divisor.
const char* const TXPHDRGaussShader::BuiltInFP =
    "uniform sampler2D texUnit0;\n"
    "void main()\n"
    "{\n"
    "  vec3 sum = texture2D(texUnit0, gl_TexCoord[0].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[1].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[2].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[3].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[4].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[5].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[6].xy).rgb;\n"
    "  sum += texture2D(texUnit0, gl_TexCoord[7].xy).rgb;\n"
    "  gl_FragColor = vec4(sum / 8.0, 1.0);\n"
    "}\n";

void TXPHDRGaussShader::LoadTexts() {
  FVPText = LoadStringFromFile(VPFileName);
  FFPText = LoadStringFromFile(FPFileName);
}

// The choice is made for each stage on its own, so a loaded vertex text can meet the built-in
// fragment text. The two must then agree on the gl_TexCoord slots and on the uniform names set in
// DoApply.
std::string TXPHDRGaussShader::GetVPProgram() const { return FVPText.empty() ? BuiltInVP : FVPText; }
std::string TXPHDRGaussShader::GetFPProgram() const { return FFPText.empty() ? BuiltInFP : FFPText; }

// ---- Bright pass -------------------------------------------------------------------------------------

TXPHDRFilterShader::TXPHDRFilterShader(TComponent* owner) : TXHDRProgramShader(owner) {}

const char* const TXPHDRFilterShader::BuiltInVP =
    "void main()\n"
    "{\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "  gl_Position = ftransform();\n"
    "}\n";

// Fades out colours whose weighted sum is high, then those whose remaining sum is low. Take white
// (1, 1, 1), weights of 1, filter 2 to 4 and smooth 1 to 2: the sum 3 lies halfway, so the colour
// halves to 0.5; the new sum 1.5 is halfway again and gives 0.25. Each start must be below its
// end, as GLSL leaves smoothstep undefined otherwise.
const char* const TXPHDRFilterShader::BuiltInFP =
    "uniform sampler2D texUnit0;\n"
    "uniform vec4 filterColor;\n"
    "uniform float filterStart;\n"
    "uniform float filterEnd;\n"
    "uniform float smoothStart;\n"
    "uniform float smoothEnd;\n"
    "void main()\n"
    "{\n"
    "  vec4 colour = texture2D(texUnit0, gl_TexCoord[0].xy);\n"
    "  float c = colour.r * filterColor.r + colour.g * filterColor.g + colour.b * filterColor.b;\n"
    "  colour.rgb *= 1.0 - smoothstep(filterStart, filterEnd, c);\n"
    "  c = colour.r + colour.g + colour.b;\n"
    "  colour.rgb *= smoothstep(smoothStart, smoothEnd, c);\n"
    "  gl_FragColor = vec4(colour.rgb, 1.0);\n"
    "}\n";

void TXPHDRFilterShader::LoadTexts() {
  FVPText = LoadStringFromFile(FileVP);
  FFPText = LoadStringFromFile(FileFP);
}

void TXPHDRFilterShader::DoApply(TRenderContextInfo&, void*) {
  if (!UseProgram()) return;
  TKVRProgramHandle* p = KVRProgram();
  // Passes the address of X, so the four components have to lie one after another in memory.
  p->SetUniform4f("filterColor", &FilterColor.X);
  p->SetUniform1f("filterStart", FilterStart);
  p->SetUniform1f("filterEnd", FilterEnd);
  p->SetUniform1f("smoothStart", SmoothStart);
  p->SetUniform1f("smoothEnd", SmoothEnd);
}

// ---- Tone map ----------------------------------------------------------------------------------------

namespace {

// The bits double as variant numbers, so their values fix the order of VariantNames and of the
// text and program arrays.
enum : uint8_t { ftCont = 1, ftGamma = 2, ftSSAO = 4, ftFXAA = 8 };

// Variants 0..3 are without depth of field (contrast and gamma only), 4..19 with it and any of the
// four feature bits.
bool VariantDOF(int variant) { return variant >= 4; }
// Undoes the offset of 4: variant 11 gives 7, which is contrast, gamma and SSAO, matching the name
// ToneDOFContGammaSSAO at index 11.
uint8_t VariantFeatures(int variant) { return uint8_t(variant < 4 ? variant : variant - 4); }

}  // namespace

const char* const TXPHDRToneMapShader::VariantNames[VariantCount] = {
    "Tone",           "ToneCont",           "ToneGamma",           "ToneContGamma",
    "ToneDOF",        "ToneDOFCont",        "ToneDOFGamma",        "ToneDOFContGamma",
    "ToneDOFSSAO",    "ToneDOFContSSAO",    "ToneDOFGammaSSAO",    "ToneDOFContGammaSSAO",
    "ToneDOFFXAA",    "ToneDOFContFXAA",    "ToneDOFGammaFXAA",    "ToneDOFContGammaFXAA",
    "ToneDOFSSAOFXAA", "ToneDOFContSSAOFXAA", "ToneDOFGammaSSAOFXAA", "ToneDOFContGammaSSAOFXAA"};

TXPHDRToneMapShader::TXPHDRToneMapShader(TComponent* owner) : TKVRShader(owner) { ShaderStyle = ssReplaceMaterial; }

TXPHDRToneMapShader::~TXPHDRToneMapShader() { FreeAllPrograms(); }

// SSAO and FXAA count just with depth of field, because both read the depth texture that the other
// variants do not declare. Contrast, gamma and SSAO without depth of field give 1 + 2 = 3; with it
// they give 4 + 1 + 2 + 4 = 11.
int TXPHDRToneMapShader::SelectedVariant() const {
  if (!GetDOF()) return (GetCont() ? ftCont : 0) | (GetGamma() ? ftGamma : 0);
  return 4 + ((GetCont() ? ftCont : 0) | (GetGamma() ? ftGamma : 0) | (GetSSAO() ? ftSSAO : 0) |
              (GetFXAA() ? ftFXAA : 0));
}

// When the selected program is missing, all variants are built, not just that one. The first call
// is therefore slow, but a later change of flags finds its program ready.
TKVRProgramHandle* TXPHDRToneMapShader::PrepareProgram() {
  if (!SelectedProgram()) BuildAllPrograms();
  return SelectedProgram();
}

void TXPHDRToneMapShader::BuildAllPrograms() {
  for (int i = 0; i < VariantCount; ++i) {
    // Variants already built are kept, so a repeated call fills the gaps without compiling
    // everything again.
    if (FPrograms[i]) continue;
    std::string vp = GetVPProgram(i), fp = GetFPProgram(i);
    // Must run before compiling: the SSAO text contains vendor_ifdef lines, which are no GLSL
    // directives and have to be resolved for the present GPU vendor.
    PreprocessShaderText(vp, GetGPUVendor());
    PreprocessShaderText(fp, GetGPUVendor());
    BuildHDRProgram(FPrograms[i], vp, fp);
  }
}

void TXPHDRToneMapShader::FreeAllPrograms() {
  for (auto& p : FPrograms) p.reset();
}

// Reads a pair of files per variant and leaves built programs as they are; call FreeAllPrograms
// afterwards if some exist.
void TXPHDRToneMapShader::LoadTexts() {
  for (int i = 0; i < VariantCount; ++i) {
    FVPTexts[i] = LoadStringFromFile(VPFileNames[i]);
    FFPTexts[i] = LoadStringFromFile(FPFileNames[i]);
  }
}

// The variant indexes the array directly and must lie in 0 to VariantCount - 1. As with the blur,
// each stage falls back to its built-in text separately.
std::string TXPHDRToneMapShader::GetVPProgram(int variant) const {
  return FVPTexts[variant].empty() ? BuiltInVP(variant) : FVPTexts[variant];
}
std::string TXPHDRToneMapShader::GetFPProgram(int variant) const {
  return FFPTexts[variant].empty() ? BuiltInFP(variant) : FFPTexts[variant];
}

std::string TXPHDRToneMapShader::BuiltInVP(int variant) {
  std::string s =
      "void main()\n{\n"
      "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
      "  gl_TexCoord[1] = gl_MultiTexCoord1;\n"
      "  gl_TexCoord[2] = gl_MultiTexCoord2;\n";
  // The fourth coordinate set addresses the depth texture, so it is passed on just in the variants
  // that read it.
  if (VariantDOF(variant)) s += "  gl_TexCoord[3] = gl_MultiTexCoord3;\n";
  return s + "  gl_Position = ftransform();\n}\n";
}

// Joins the fragment text in the order GLSL demands: uniforms and helper functions before their
// use, main at the end. The depth of field piece has to precede the FXAA piece, whose
// smoothedScene calls depthAt. A uniform added here also needs its value in DoApply, under the
// same condition.
std::string TXPHDRToneMapShader::BuiltInFP(int variant) {
  const bool dof = VariantDOF(variant);
  const uint8_t f = VariantFeatures(variant);
  std::string s =
      "uniform sampler2D texUnit0;\nuniform sampler2D texUnit1;\nuniform sampler2D texUnit2;\n"
      "uniform float blurOpacity;\nuniform float hdrIntencity;\nuniform vec4 mulColor;\nuniform float brightMax;\n";
  // Turns the stored depth into a distance for a near plane of 1: a texture value of 0 gives 1,
  // and a value of 1 gives focalDFar. FocalLength is compared with this result and so uses the
  // same scale.
  if (dof)
    s += "uniform sampler2D texUnit3;\nuniform float focalLength;\nuniform float focalDNear;\nuniform float focalDFar;\n"
         "float depthAt(vec2 coord)\n{\n"
         "  return 2.0 * focalDFar / (focalDFar + 1.0 - (2.0 * texture2D(texUnit3, coord).x - 1.0) * (focalDFar - 1.0));\n"
         "}\n";
  if (f & ftCont)
    s += "uniform float bright;\nuniform float saturate;\nuniform float contrast;\n"
         "uniform float avgLumR;\nuniform float avgLumG;\nuniform float avgLumB;\nuniform float afterBlur;\n"
         "uniform float vignetteInner;\nuniform float vignetteOuter;\nuniform float vignetteAdjust;\n";
  if (f & ftGamma) s += "uniform sampler2D colorCurveSampler;\nuniform float fade;\n";
  // Declared apart from the SSAO and FXAA pieces because both use it and either may be present
  // alone.
  if (f & (ftSSAO | ftFXAA)) s += "uniform vec2 viewPort;\n";
  // Estimates occlusion by comparing the pixel's linear depth with samples on rings around it.
  // Both loops run from -3 to 2, making 6 * 6 = 36 passes, hence the division by 36.0; change
  // RINGS or SAMPLES and that number must follow. Ring 0 samples the pixel itself, which avoids
  // dividing by zero in the angle. SsaoCap limits what one sample can add, and the square root
  // fades samples out as the depth gap nears the range.
  if (f & ftSSAO)
    s += "#vendor_ifdef ATI\n#define SSAO_BRIGHT_FACTOR 1.0\n#vendor_else\n#define SSAO_BRIGHT_FACTOR 1.2\n#vendor_endif\n"
         "#define PI 3.14159265\n#define SAMPLES 3\n#define RINGS 3\n"
         "uniform vec2 ssaoNearFar;\nuniform float ssaoCap;\nuniform float ssaoMultiplier;\nuniform float ssaoRange;\n"
         "uniform float ssaoDepthTolerance;\nuniform vec3 ssaoColor;\n"
         "float linearDepth(vec2 coord)\n{\n"
         "  return 0.2 / (ssaoNearFar.y + ssaoNearFar.x - texture2D(texUnit3, coord).x * (ssaoNearFar.y - ssaoNearFar.x));\n"
         "}\n"
         "float ambientOcclusion(vec2 coord)\n{\n"
         "  vec2 n = vec2(fract(sin(dot(coord, vec2(12.9898, 78.233))) * 43758.5453),\n"
         "                fract(sin(dot(coord, vec2(12.9898, 78.233) * 2.0)) * 43758.5453)) * 0.007;\n"
         "  float d = linearDepth(coord);\n"
         "  float aspect = viewPort.x / viewPort.y;\n"
         "  float w = (1.0 / viewPort.x) / clamp(d, 0.05, 1.0) + n.x * (1.0 - n.x);\n"
         "  float h = (1.0 / viewPort.y) / clamp(d, 0.05, 1.0) + n.y * (1.0 - n.y);\n"
         "  float range = ssaoRange / (ssaoNearFar.y - ssaoNearFar.x);\n"
         "  float sum = 0.0;\n"
         "  for (int i = -RINGS; i < RINGS; i++) {\n"
         "    for (int j = -SAMPLES; j < SAMPLES; j++) {\n"
         "      vec2 o = vec2(0.0);\n"
         "      if (i != 0) {\n"
         "        float a = float(j) * 2.0 * PI / float(SAMPLES * i);\n"
         "        o = vec2(cos(a) * float(i) * w, sin(a) * float(i) * aspect * h);\n"
         "      }\n"
         "      float dd = d - linearDepth(coord + o);\n"
         "      sum += min(ssaoCap, max(0.0, dd - ssaoDepthTolerance) * ssaoMultiplier) *\n"
         "             sqrt(clamp(1.0 - dd / range, 0.0, 1.0));\n"
         "    }\n"
         "  }\n"
         "  return 1.0 - sum / 36.0;\n"
         "}\n";
  // Smooths where a pixel lies deeper than the mean of its four corners by at least 1/64: depth 10
  // against corners 10, 10, 8, 8 gives an edge of 1 and is smoothed, while the near side of the
  // edge has a negative value and stays plain. The lower bound 1/128 keeps the division finite in
  // flat areas. If the wide average leaves the luma range of the neighbourhood, it has picked up
  // foreign colour and the narrow one is returned.
  if (f & ftFXAA)
    s += "vec4 smoothedScene(vec2 coord)\n{\n"
         "  vec2 r = 1.0 / viewPort;\n"
         "  vec2 nw = coord - r * 0.5;\n"
         "  vec2 ne = nw + vec2(r.x, 0.0);\n"
         "  vec2 sw = nw + vec2(0.0, r.y);\n"
         "  vec2 se = nw + r;\n"
         "  vec4 plain = texture2D(texUnit0, coord);\n"
         "  float edge = depthAt(coord) - (depthAt(nw) + depthAt(ne) + depthAt(sw) + depthAt(se)) * 0.25;\n"
         "  if (edge < 1.0 / 64.0) return plain;\n"
         "  vec3 luma = vec3(0.299, 0.587, 0.114);\n"
         "  float lumaNW = dot(texture2D(texUnit0, nw).rgb, luma);\n"
         "  float lumaNE = dot(texture2D(texUnit0, ne).rgb, luma);\n"
         "  float lumaSW = dot(texture2D(texUnit0, sw).rgb, luma);\n"
         "  float lumaSE = dot(texture2D(texUnit0, se).rgb, luma);\n"
         "  float lumaM = dot(plain.rgb, luma);\n"
         "  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));\n"
         "  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));\n"
         "  vec2 dir = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));\n"
         "  float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * 0.0), 1.0 / 128.0);\n"
         "  float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);\n"
         "  dir = min(vec2(8.0), max(vec2(-8.0), dir * rcpDirMin)) * r;\n"
         "  vec3 rgbA = 0.5 * (texture2D(texUnit0, coord + dir * (1.0 / 3.0 - 0.5)).rgb +\n"
         "                     texture2D(texUnit0, coord + dir * (2.0 / 3.0 - 0.5)).rgb);\n"
         "  vec3 rgbB = rgbA * 0.5 + 0.25 * (texture2D(texUnit0, coord - dir * 0.5).rgb +\n"
         "                                   texture2D(texUnit0, coord + dir * 0.5).rgb);\n"
         "  float lumaB = dot(rgbB, luma);\n"
         "  if (lumaB < lumaMin || lumaB > lumaMax) return vec4(rgbA, 1.0);\n"
         "  return vec4(rgbB, 1.0);\n"
         "}\n";
  s += "void main()\n{\n";
  s += (f & ftFXAA) ? "  vec4 c0 = smoothedScene(gl_TexCoord[0].xy);\n" : "  vec4 c0 = texture2D(texUnit0, gl_TexCoord[0].xy);\n";
  s += "  vec4 c1 = texture2D(texUnit1, gl_TexCoord[1].xy);\n  vec4 c2 = texture2D(texUnit2, gl_TexCoord[2].xy);\n";
  // Mixes in the blurred image from the focal length outwards; nearer pixels stay sharp. With
  // focalLength 50 and focalDNear 20, depth 60 is half blurred and depth 70 fully. FocalDNear must
  // not be zero, being the divisor.
  if (dof)
    s += "  float depth = depthAt(gl_TexCoord[3].xy);\n"
         "  if (depth >= focalLength) c0 = mix(c0, c1, clamp(abs(depth - focalLength) / focalDNear, 0.0, 1.0));\n";
  // One exposure factor for the whole image, as it depends on uniforms alone. With hdrIntencity 1
  // and brightMax 2 it is 1 * 1.5 / 2 = 0.75. BrightMax must not be zero.
  s += "  c0 += c1 * blurOpacity;\n"
       "  float yd = hdrIntencity * (hdrIntencity / brightMax + 1.0) / (hdrIntencity + 1.0);\n";
  if (f & ftSSAO) s += "  yd *= SSAO_BRIGHT_FACTOR;\n";
  // Dividing yd by vignetteAdjust makes up for the multiplication by it in the last line, where
  // the vignette starts from that value at the screen centre. The distance runs from 0 there to
  // about 1.41 in the corners. Saturate 0 gives grey and contrast 0 the average colour; 1 leaves
  // the colour as it is in both.
  if (f & ftCont)
    s += "  c0 *= yd / vignetteAdjust + c2 * mulColor;\n"
         "  vec3 col = c0.rgb * bright;\n"
         "  float lum = dot(col, vec3(0.2125, 0.7154, 0.0721));\n"
         "  c0.rgb = mix(vec3(avgLumR, avgLumG, avgLumB), mix(vec3(lum), col, saturate), contrast);\n"
         "  c0 = mix(c0, c1, afterBlur);\n"
         "  c0 *= vignetteAdjust - smoothstep(vignetteInner, vignetteOuter, length(2.0 * gl_TexCoord[0].xy - 1.0));\n";
  else
    s += "  c0 *= yd + c2 * mulColor;\n";
  // Blends towards ssaoColor as light is lost: ao 1 changes nothing, while ao 0.5 with a colour
  // component of 0.2 multiplies by 0.5 + 0.1 = 0.6.
  if (f & ftSSAO)
    s += "  float ao = ambientOcclusion(gl_TexCoord[3].xy);\n"
         "  c0.rgb *= ao + ssaoColor * (1.0 - ao);\n";
  // Each channel is its own coordinate into the curve texture, so the curves apply to the finished
  // colour and this piece has to stay last. Fade 0 keeps the colour, 1 takes the curve.
  if (f & ftGamma)
    s += "  vec3 curve = vec3(texture2D(colorCurveSampler, vec2(c0.r, 0.0)).r,\n"
         "                    texture2D(colorCurveSampler, vec2(c0.g, 0.0)).g,\n"
         "                    texture2D(colorCurveSampler, vec2(c0.b, 0.0)).b);\n"
         "  gl_FragColor = vec4(mix(c0.rgb, curve, fade), 1.0);\n";
  else
    s += "  gl_FragColor = c0;\n";
  return s + "}\n";
}

// Binds the variant for the present flags and hands over its uniforms. The conditions below follow
// those in BuiltInFP, so that each variant receives the values it declares.
void TXPHDRToneMapShader::DoApply(TRenderContextInfo& rci, void*) {
  if (!GetEnable()) return;
  TKVRProgramHandle* p = PrepareProgram();
  p->UseProgramObject();
  p->SetUniform1i("texUnit0", 0);
  p->SetUniform1i("texUnit1", 1);
  p->SetUniform1i("texUnit2", 2);
  p->SetUniform1f("blurOpacity", BlurOpacity);
  p->SetUniform1f("hdrIntencity", HDRIntencity);
  p->SetUniform4f("mulColor", &MulColor.X);
  p->SetUniform1f("brightMax", BrightMax);
  if (GetCont()) {
    p->SetUniform1f("bright", Bright);
    p->SetUniform1f("saturate", Saturate);
    p->SetUniform1f("contrast", Contrast);
    p->SetUniform1f("avgLumR", AvgLumR);
    p->SetUniform1f("avgLumG", AvgLumG);
    p->SetUniform1f("avgLumB", AvgLumB);
    p->SetUniform1f("afterBlur", AfterBlur);
    p->SetUniform1f("vignetteInner", VignetteInner);
    p->SetUniform1f("vignetteOuter", VignetteOuter);
    p->SetUniform1f("vignetteAdjust", VignetteAdjust);
  }
  if (GetDOF()) {
    p->SetUniform1i("texUnit3", 3);
    p->SetUniform1f("focalLength", FocalLength);
    p->SetUniform1f("focalDNear", FocalDNear);
    p->SetUniform1f("focalDFar", FocalDFar);
    if (GetSSAO()) {
      // Without a scene or current camera the near plane counts as 0 and the far plane comes from
      // the render context.
      float nearPlane = 0, farPlane = rci.rcci.FarClippingDistance;
      if (TKVRCamera* camera = rci.Scene ? rci.Scene->CurrentCamera() : nullptr) {
        nearPlane = camera->NearPlane();
        // DepthOfView is measured from the near plane: near 1 and depth 499 put the far plane at
        // 500. SSAODepthMul then scales the far value alone.
        farPlane = camera->NearPlane() + camera->DepthOfView();
      }
      p->SetUniform2f("ssaoNearFar", nearPlane, farPlane * SSAODepthMul);
      p->SetUniform1f("ssaoCap", SSAOCap);
      p->SetUniform1f("ssaoMultiplier", SSAOMultiplier);
      p->SetUniform1f("ssaoRange", SSAORange);
      p->SetUniform1f("ssaoDepthTolerance", SSAODepthTolerance);
      p->SetUniform3f("ssaoColor", &SSAOColor.X);
      // Overwrites the value set above, so it must stay after it. With HDRIntencity 2 and a factor
      // of 0.5 the shader sees 1.
      p->SetUniform1f("hdrIntencity", HDRIntencity * SSAOToneHDRIntMul);
    }
    if (GetFXAA() || GetSSAO())
      p->SetUniform2f("viewPort", float(rci.ViewPortSizeX), float(rci.ViewPortSizeY));
  }
  // Outside the depth of field block because variants 2 and 3 have gamma without it. The curve
  // stays on unit 4 even when unit 3 is unused.
  if (GetGamma()) {
    p->SetUniform1i("colorCurveSampler", 4);
    p->SetUniform1f("fade", Fade);
  }
}

bool TXPHDRToneMapShader::DoUnApply(TRenderContextInfo&) {
  UseNoGLSLProgram();
  return false;
}

void TXPHDRToneMapShader::Suspend() { UseNoGLSLProgram(); }

// Rebinds without building or setting uniforms; the values from the last DoApply are still in the
// program. The feature flags should therefore stay the same between applying and resuming.
void TXPHDRToneMapShader::Resume() {
  if (TKVRProgramHandle* p = SelectedProgram(); p && GetEnable()) p->UseProgramObject();
}

// A location belongs to one program, so it must be asked for again once the flags select another
// variant.
int32_t TXPHDRToneMapShader::GetUniformLocation(const std::string& name) {
  TKVRProgramHandle* p = SelectedProgram();
  return p ? p->GetUniformLocation(name) : -1;
}

int32_t TXPHDRToneMapShader::GetAttribLocation(const std::string& name) {
  TKVRProgramHandle* p = SelectedProgram();
  return p ? p->GetAttribLocation(name) : -1;
}

}  // namespace kvr
