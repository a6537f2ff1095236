#include "render/game/KVRHDRShaders.h"

#include "core/text/KVRUtils.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {

// ---- One-program shader ------------------------------------------------------------------------------

TXHDRProgramShader::TXHDRProgramShader(TComponent* owner) : TKVRShader(owner) { ShaderStyle = ssReplaceMaterial; }

TXHDRProgramShader::~TXHDRProgramShader() { FreeProgram(); }

bool TXHDRProgramShader::Support() {
  return KVRGLExtensions.ARB_shader_objects && KVRGLExtensions.ARB_fragment_shader &&
         KVRGLExtensions.ARB_vertex_shader;
}

void TXHDRProgramShader::BuildProgram() {
  if (FProgram) return;
  auto program = std::make_unique<TKVRProgramHandle>();
  program->AllocateHandle();
  if (program->Handle() == 0) throw EKVRShader("Couldn't allocate TKVRProgramHandle");
  program->CompileAndAttach(ShaderHandleClass<TKVRVertexShaderHandle>(), VertexText(), false);
  program->CompileAndAttach(ShaderHandleClass<TKVRFragmentShaderHandle>(), FragmentText(), false);
  if (!program->LinkProgram()) throw EKVRShader(program->ObjectLog());
  if (!program->Validate()) throw EKVRShader(program->ObjectLog());
  FProgram = std::move(program);
}

void TXHDRProgramShader::FreeProgram() { FProgram.reset(); }

bool TXHDRProgramShader::UseProgram() {
  if (!GetEnable()) return false;
  BuildProgram();
  FProgram->UseProgramObject();
  FProgram->SetUniform1i("texUnit0", 0);
  return true;
}

bool TXHDRProgramShader::DoUnApply(TRenderContextInfo&) {
  UseNoGLSLProgram();
  return false;
}

void TXHDRProgramShader::Suspend() { UseNoGLSLProgram(); }

void TXHDRProgramShader::Resume() {
  if (FProgram && GetEnable()) FProgram->UseProgramObject();
}

int32_t TXHDRProgramShader::GetUniformLocation(const std::string& name) {
  return FProgram ? FProgram->GetUniformLocation(name) : -1;
}

int32_t TXHDRProgramShader::GetAttribLocation(const std::string& name) {
  return FProgram ? FProgram->GetAttribLocation(name) : -1;
}

// ---- Blur --------------------------------------------------------------------------------------------

TXBaseGaussShader::TXBaseGaussShader(TComponent* owner) : TXHDRProgramShader(owner) {}

void TXBaseGaussShader::DoApply(TRenderContextInfo&, void*) {
  if (!UseProgram()) return;
  KVRProgram()->SetUniform1f("offset", Offset);
}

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
  p->SetUniform4f("filterColor", &FilterColor.X);
  p->SetUniform1f("filterStart", FilterStart);
  p->SetUniform1f("filterEnd", FilterEnd);
  p->SetUniform1f("smoothStart", SmoothStart);
  p->SetUniform1f("smoothEnd", SmoothEnd);
}

}  // namespace kvr
