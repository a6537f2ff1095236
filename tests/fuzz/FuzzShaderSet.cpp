// The shader set file of the light shader selector, served through the file layer so that the
// GLSL file names it holds never reach the disk; the sets read are written and read again.
#include <array>
#include <string>

#include "FuzzSupport.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"

namespace {

// The register names the process started with: a file may rename them.
const std::array<std::string, kvr::cShaderRegisterCount>& DefaultRegisterNames() {
  static const std::array<std::string, kvr::cShaderRegisterCount> names = [] {
    std::array<std::string, kvr::cShaderRegisterCount> n;
    for (int r = 0; r < kvr::cShaderRegisterCount; ++r) n[size_t(r)] = kvr::ShaderRegisterName(r);
    return n;
  }();
  return names;
}

// Every program of both levels in a fixed order.
template <class F>
void EachShader(kvr::TXLightShader& AShader, F AVisit) {
  for (kvr::TXShaderType level : {kvr::stSM20, kvr::stSM30}) {
    for (int t = kvr::stHF; t < kvr::stCustom; ++t) AVisit(*AShader.FixedShader(level, kvr::TXShaderTarget(t)));
    kvr::TXCustomShaderLibrary& lib = *AShader.Library(level);
    for (int i = 0; i < lib.Count(); ++i) AVisit(*lib.GetShader(i));
  }
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXLightShader shader;
  kvr::TXCustomShader& hf = *shader.FixedShader(kvr::stSM20, kvr::stHF);
  hf.Registers = (1u << kvr::srShadowColor) | (1u << kvr::srFogMode);
  hf.AddTexLevel(3);
  kvr::TXShaderUniform* u = hf.AddUniform();
  u->SetName("m");
  u->Type = kvr::sutMat4f;
  u->Static = false;
  kvr::TXCustomShader& custom = *shader.Library(kvr::stSM30)->AddShader();
  custom.VertexProgramFileName = "shaders\\custom.vert";
  custom.BoneMatrices = true;
  custom.BoneMatricesCount = 40;
  kvr::TMemoryStream out;
  shader.SaveToStream(&out);
  ASeeds.Add("set", out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const auto& defaults = DefaultRegisterNames();
  for (int r = 0; r < kvr::cShaderRegisterCount; ++r) kvr::SetShaderRegisterName(r, defaults[size_t(r)]);
  kvr::TXLightShader shader;
  {
    kvrfuzz::TServedFile file("set.lsh", AData, ASize);
    shader.LoadFromFile("set.lsh");
  }
  // The sources stay in memory: saving would write them to their files.
  EachShader(shader, [](kvr::TXCustomShader& s) { s.VertexProgramFileName.clear(), s.FragmentProgramFileName.clear(); });
  kvr::TMemoryStream out;
  shader.SaveToStream(&out);
  out.SetPosition(0);
  kvr::TXLightShader again;
  again.LoadFromStream(&out);
  for (kvr::TXShaderType level : {kvr::stSM20, kvr::stSM30})
    if (again.Library(level)->Count() != shader.Library(level)->Count()) __builtin_trap();
  std::vector<kvr::TXCustomShader*> first, second;
  EachShader(shader, [&](kvr::TXCustomShader& s) { first.push_back(&s); });
  EachShader(again, [&](kvr::TXCustomShader& s) { second.push_back(&s); });
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i]->UniformsCount() != second[i]->UniformsCount()) __builtin_trap();
    if (first[i]->UsedTexLevels() != second[i]->UsedTexLevels()) __builtin_trap();
    if (first[i]->BoneMatricesCount != second[i]->BoneMatricesCount) __builtin_trap();
  }
  return 0;
}
