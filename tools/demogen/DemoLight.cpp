// The demo world's light: the GLSL programs of the light shader (a lit one for the ground and the
// cliffs, a plain textured one for the unlit targets) with the shader set file naming them, the
// water's programs under the sun, the face colours of the lit materials, and the engine settings a new profile starts with (the shader
// level that switches the programs on, the terrain casting shadows).
#include <string>
#include <utility>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"
#include "terrain/water/XWaterShader.h"
#include "tools/demogen/DemoGen.h"

namespace kvr::demo {

namespace {

constexpr const char* cLitVertexFile = ".\\data\\shaders\\lit.vert";
constexpr const char* cLitFragmentFile = ".\\data\\shaders\\lit.frag";
constexpr const char* cPlainVertexFile = ".\\data\\shaders\\plain.vert";
constexpr const char* cPlainFragmentFile = ".\\data\\shaders\\plain.frag";
constexpr const char* cProfileDefaultsFile = ".\\data\\resources\\config.res";

// The light of the first light slot (the sun) on the material, split into the part every face gets
// and the part that depends on the face's turn towards the sun; and the shadow lookup as the fixed
// pipeline's eye-linear generation on texture unit 3 gives it (world coordinates, turned by the
// light's texture matrix). Geometry with vertex colours (the state cache's colour material switch
// reaches the program as vertexColor) takes them as its material; the rest (the ground, the cliffs)
// its face colours and texture.
const char* const cLitVertex = R"(// Lit geometry: the sun per vertex on its vertex colours or its material.
uniform int vertexColor;
varying vec4 shadowCoord;
varying vec3 ambientLight;
varying vec3 diffuseLight;
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  vec3 normal = normalize(gl_NormalMatrix * gl_Normal);
  vec3 toSun = normalize(gl_LightSource[0].position.xyz);
  vec4 ambient = gl_FrontMaterial.ambient;
  vec4 diffuse = gl_FrontMaterial.diffuse;
  if (vertexColor == 1) {
    ambient = gl_Color;
    diffuse = gl_Color;
  }
  ambientLight = (gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb) * ambient.rgb;
  diffuseLight = gl_LightSource[0].diffuse.rgb * diffuse.rgb * max(dot(normal, toSun), 0.0);
  vec4 world = vec4(dot(eye, gl_EyePlaneS[3]), dot(eye, gl_EyePlaneT[3]), dot(eye, gl_EyePlaneR[3]),
                    dot(eye, gl_EyePlaneQ[3]));
  shadowCoord = gl_TextureMatrix[3] * world;
  gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
  gl_FrontColor = vec4(1.0, 1.0, 1.0, diffuse.a);
  gl_Position = ftransform();
}
)";

// In shadow the sun's part keeps the shadow colour's share.
const char* const cLitFragment = R"(// Lit geometry: vertex colours or texture under the sun, darkened where the shadow map says.
uniform sampler2D baseTexture;
uniform sampler2DShadow texShadow;
uniform int shadowed;
uniform int vertexColor;
uniform vec4 shadowColor;
varying vec4 shadowCoord;
varying vec3 ambientLight;
varying vec3 diffuseLight;
void main() {
  float lit = 1.0;
  if (shadowed == 1) lit = shadow2DProj(texShadow, shadowCoord).r;
  vec3 light = ambientLight + diffuseLight * mix(shadowColor.rgb, vec3(1.0), lit);
  vec4 texel = vec4(1.0);
  if (vertexColor != 1) texel = texture2D(baseTexture, gl_TexCoord[0].st);
  gl_FragColor = vec4(texel.rgb * light, texel.a * gl_Color.a);
}
)";

const char* const cPlainVertex = R"(// Unlit geometry: texture and colour as given.
void main() {
  gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
  gl_FrontColor = gl_Color;
  gl_Position = ftransform();
}
)";

const char* const cPlainFragment = R"(// Unlit geometry: texture and colour as given.
uniform sampler2D baseTexture;
void main() { gl_FragColor = texture2D(baseTexture, gl_TexCoord[0].st) * gl_Color; }
)";

// The water's programs: the water shader's own wave and Fresnel stages in their lit variant, with
// the sun and the shadow map on the water's colour.
void WriteWaterPrograms(TWritten& out) {
  for (auto [file, text] : {std::pair{cWaterVertexFile, &TXWaterShader::LitVertexProgram()},
                            std::pair{cWaterFragmentFile, &TXWaterShader::LitFragmentProgram()}})
    Saved(SaveFile(file, [text = text](TStream& s) { s.WriteBuffer(text->data(), int64_t(text->size())); }), file, out);
}

void SetProgram(TXCustomShader& shader, const char* vertexFile, const char* vertex, const char* fragmentFile,
                const char* fragment, TXShaderRegisters registers) {
  shader.VertexProgramFileName = vertexFile;
  shader.FragmentProgramFileName = fragmentFile;
  shader.SetVertexProgram(vertex);
  shader.SetFragmentProgram(fragment);
  shader.Registers = registers;
}

void WriteLightShaders(TWritten& out) {
  TXLightShader shader;
  constexpr TXShaderRegisters shadow = (1u << srShadowed) | (1u << srShadowColor) | (1u << srTexShadow);
  // Both levels carry the same programs: they need nothing beyond the first level.
  for (TXShaderType level : {stSM20, stSM30}) {
    // The ground never switches vertex colours on: its program keeps the texture.
    SetProgram(*shader.FixedShader(level, stHF), cLitVertexFile, cLitVertex, cLitFragmentFile, cLitFragment, shadow);
    SetProgram(*shader.FixedShader(level, stDef), cLitVertexFile, cLitVertex, cLitFragmentFile, cLitFragment,
               shadow | (1u << srVertexColor));
    for (TXShaderTarget target : {stNon, stGrass, stDecal, stDecalCubeMap})
      SetProgram(*shader.FixedShader(level, target), cPlainVertexFile, cPlainVertex, cPlainFragmentFile,
                 cPlainFragment, 0);
  }
  const bool saved = Saved(shader.SaveToFile(cLightShaderFile), cLightShaderFile, out);
  // The set file's writer wrote the program files beside it.
  for (const char* file : {cLitVertexFile, cLitFragmentFile, cPlainVertexFile, cPlainFragmentFile})
    Saved(saved && FileStreamExists(file), file, out);
}

// A new profile's engine settings: the light shader's first level and the terrain in the depth pass,
// so that hills and cliffs cast shadows as the buildings and trees do. A profile saved once keeps
// its own.
void WriteProfileDefaults(TWritten& out) {
  TKVRParserEx doc;
  TKVRParserStruct* engine = doc.AddSection(nullptr)->ForceChild("Engine.static");
  engine->WriteString("ShaderType", ShaderTypeName(stSM20));
  engine->WriteBoolean("ShadowMapEnabled", true);
  engine->WriteBoolean("SelfShadowingTerrain", true);
  Saved(doc.SaveToFile(cProfileDefaultsFile), cProfileDefaultsFile, out);
}

}  // namespace

void WriteLitFaces(TKVRParserStruct* material, float ambient, float diffuse) {
  for (const char* part : {"Ambient", "Diffuse"}) {
    const float v = part[0] == 'A' ? ambient : diffuse;
    const std::string key = std::string("Material.FrontProperties.") + part + ".";
    material->WriteSingle(key + "Red", v);
    material->WriteSingle(key + "Green", v);
    material->WriteSingle(key + "Blue", v);
    material->WriteSingle(key + "Alpha", 1);
  }
}

void WriteLight(TWritten& out) {
  WriteLightShaders(out);
  WriteWaterPrograms(out);
  WriteProfileDefaults(out);
}

}  // namespace kvr::demo
