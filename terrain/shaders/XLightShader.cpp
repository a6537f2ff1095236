/*
 * Picks one GLSL program by level and target or ID, and keeps it fed while it is applied. Setters
 * record the selection; DoApply then builds dirty programs, fills the environment record, applies
 * the selected program and remembers it in FDirectShaderApplied. Later switches of fog, colour
 * material and texture mapping go through GetAppliedShader to that remembered program, even if the
 * selection has changed since. Programs and libraries are stored per model level at index level -
 * 1, so stNone has no slot and must be filtered out first. Loading and saving walk the same
 * section names, which keeps the set file symmetric.
 */
#include "terrain/shaders/XLightShader.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "terrain/shaders/XCustomShader.h"

namespace kvr {

namespace {

constexpr std::string_view cShaderTypeNames[] = {"stNone", "stSM20", "stSM30"};
// Indexed by register bit, so the order must match TXShaderRegister and the default names in
// RegisterNames. These keys stay fixed in the file, while the GLSL names they map to can be
// changed.
constexpr std::string_view cRegisterKeys[cShaderRegisterCount] = {
    "srShadowColor", "srEyePos", "srCameraMVM", "srFogMode",    "srShadowed",  "srVertexColor",
    "srTexShadow",   "srNewTime", "srTexGen",   "srShadowSize", "srPostProc"};
// The sub-sections of a level's set, in the order of the fixed targets.
constexpr std::string_view cFixedSections[6] = {"HeightField", "Default", "None", "Grass", "Decal", "DecalCubeMap"};
// Index 0 is stSM20 and 1 is stSM30, the same level - 1 order as FFixed and FLibs.
constexpr std::string_view cLevelSections[2] = {"ShadersSM20", "ShadersSM30"};
// The ID of each fixed target.
constexpr int32_t cTargetIDs[6] = {cShaderIDHF, cShaderIDDef, cShaderIDNon, cShaderIDGrass, cShaderIDDecal,
                                   cShaderIDDecalCubeMap};

// One table shared by all selectors: renaming a register through one changes the name the others
// look up. As a function-local static it is initialised at first use, whatever the order of other
// static objects.
std::array<std::string, cShaderRegisterCount>& RegisterNames() {
  static std::array<std::string, cShaderRegisterCount> names = {
      "shadowColor", "eyePos", "cameraMVM", "fogMode",  "shadowed", "vertexColor",
      "texShadow",   "newTime", "texGen",   "shadowSize", "postProc"};
  return names;
}

// The fixed target of a fixed ID; false for any other ID.
bool TargetOfID(int32_t id, TXShaderTarget& target) {
  // cShaderIDNone (-2) is not in the table, so it yields false here and callers must treat it on
  // its own.
  for (int t = 0; t < 6; ++t)
    if (cTargetIDs[t] == id) {
      target = static_cast<TXShaderTarget>(t);
      return true;
    }
  return false;
}

// Guards each use of level - 1 as an index: stNone would give -1.
bool ModelLevel(TXShaderType level) { return level == stSM20 || level == stSM30; }

}  // namespace

// A value beyond stSM30 is named as stNone instead of reading past the table.
std::string ShaderTypeName(TXShaderType type) { return std::string(cShaderTypeNames[type <= stSM30 ? type : 0]); }

TXShaderType ShaderTypeByName(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (SameText(name, cShaderTypeNames[i])) return static_cast<TXShaderType>(i);
  return stNone;
}

const std::string& ShaderRegisterName(int reg) { return RegisterNames()[static_cast<size_t>(reg)]; }

void SetShaderRegisterName(int reg, const std::string& name) { RegisterNames()[static_cast<size_t>(reg)] = name; }

std::string_view ShaderRegisterKey(int reg) { return cRegisterKeys[reg]; }

// ---- TXLightShader ------------------------------------------------------------------------------

TXLightShader::TXLightShader(TComponent* owner)
    : TKVRShader(owner), FCondition(std::make_unique<TXCustomShaderEnv>()) {
  for (auto& level : FFixed)
    for (auto& shader : level) shader = std::make_unique<TXCustomShader>();
  for (auto& lib : FLibs) lib = std::make_unique<TXCustomShaderLibrary>();
  // Runs after the shaders and libraries exist, and brings Enabled in line with the starting
  // level.
  SetShaderLevel(stNone);
  // The actors ask the scene's selector about the bone capacity of their skinning shaders.
  SetSkinningShaderQuery(this);
}

TXLightShader::~TXLightShader() {
  // A selector created later may have registered itself since; its registration must survive this
  // one's end.
  if (GetSkinningShaderQuery() == this) SetSkinningShaderQuery(nullptr);
  FinalizeResources();
}

bool TXLightShader::GetGLSLSupport() const {
  const TKVRGLExtensionFlags& caps = FCaps ? *FCaps : KVRGLExtensions;
  return caps.ARB_shader_objects && caps.ARB_vertex_shader && caps.ARB_fragment_shader;
}

void TXLightShader::SetShaderLevel(TXShaderType level) {
  // Must come before SetEnabled(false): GetAppliedShader returns nil for a disabled selector, and
  // the program would then stay current.
  if (TXCustomShader* applied = GetAppliedShader()) applied->LeaveProgram();
  FShaderLevel = level;
  if (level == stNone) {
    if (Enabled()) SetEnabled(false);
  } else if (!Enabled()) {
    SetEnabled(true);
  }
}

void TXLightShader::SetShaderTarget(TXShaderTarget target) {
  FShaderTarget = target;
  // cTargetIDs has no entry for stCustom. The ID kept in that case is used as a library index by
  // GetCurrentShader.
  if (target < stCustom) FShaderID = cTargetIDs[target];
}

void TXLightShader::SetCustomShader(int32_t id) {
  if (FShaderLevel == stNone) return;
  const TXCustomShaderLibrary* lib = GetLibrary();
  // With three shaders in the library, IDs 0 to 2 select; 3 falls through both later tests and
  // leaves the selection alone.
  if (id >= 0 && lib != nullptr && id < lib->Count()) {
    FShaderTarget = stCustom;
    FShaderID = id;
    return;
  }
  TXShaderTarget target;
  if (TargetOfID(id, target)) {
    FShaderTarget = target;
    FShaderID = id;
  } else if (id == cShaderIDNone) {
    // The level alone: Enabled stays as it is.
    FShaderLevel = stNone;
    // From here on calls return at the first test, until SetShaderLevel sets a model level again.
    FShaderID = id;
  }
}

TXCustomShader* TXLightShader::FixedShader(TXShaderType level, TXShaderTarget target) const {
  if (!ModelLevel(level) || target >= stCustom) return nullptr;
  return FFixed[level - 1][target].get();
}

TXCustomShaderLibrary* TXLightShader::Library(TXShaderType level) const {
  return ModelLevel(level) ? FLibs[level - 1].get() : nullptr;
}

TXCustomShaderLibrary* TXLightShader::GetLibrary() const { return Library(FShaderLevel); }

TXCustomShader* TXLightShader::GetCurrentShader() const {
  if (!ModelLevel(FShaderLevel)) return nullptr;
  // Nil when the library no longer holds this index, for example after shaders were deleted.
  if (FShaderTarget == stCustom) return FLibs[FShaderLevel - 1]->GetShader(FShaderID);
  return FixedShader(FShaderLevel, FShaderTarget);
}

TXCustomShader* TXLightShader::GetAppliedShader() const {
  // DoApply remembers a shader even if its Apply did nothing, such as one that failed to link,
  // hence the check of Applied().
  if (GetGLSLSupport() && Enabled() && FDirectShaderApplied != nullptr && FDirectShaderApplied->Applied())
    return FDirectShaderApplied;
  return nullptr;
}

TXCustomShader* TXLightShader::GetShaderByIDForLevel(int32_t id, TXShaderType level) const {
  if (!ModelLevel(level)) return nullptr;
  if (id >= 0) return FLibs[level - 1]->GetShader(id);
  TXShaderTarget target;
  return TargetOfID(id, target) ? FixedShader(level, target) : nullptr;
}

bool TXLightShader::IsValidShaderID(int32_t id) const {
  const TXCustomShaderLibrary* lib = GetLibrary();
  // The range -7 to -1 includes -2, which is a valid request although it names no program. At
  // stNone there is no library, so just the negative IDs pass.
  return (id >= 0 && id < (lib ? lib->Count() : 0)) || (id >= -7 && id <= -1);
}

void TXLightShader::BuildAll() {
  // Both levels are built, not just the current one, so a later level change needs no build pass
  // of its own.
  for (int level = 0; level < 2; ++level) {
    for (auto& shader : FFixed[level]) shader->RebuildIfDirty();
    FLibs[level]->RebuildIfDirty();
  }
  FBuilt = true;
}

void TXLightShader::InvalidateAll() {
  for (int level = 0; level < 2; ++level) {
    for (auto& shader : FFixed[level]) shader->Invalidate();
    FLibs[level]->Invalidate();
  }
  // Makes the next DoApply run BuildAll again; the dirty marks alone would not trigger that pass.
  FBuilt = false;
}

void TXLightShader::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TStream> stream = CreateFileStream(fileName);
  // The name is kept even when no stream could be opened; LoadFromStream accepts the nil stream
  // and returns.
  FFileName = fileName;
  LoadFromStream(stream.get());
}

void TXLightShader::LoadFromStream(TStream* stream) {
  FBuilt = false;
  if (stream == nullptr) return;
  TKVRParserEx doc;
  // An unreadable or empty document ends here, before any register name or program is touched.
  if (!doc.LoadFromStream(stream) || doc.GetCount() == 0) return;
  const TKVRParserStruct* section = doc.GetSection(0);
  bool renamed = false;
  for (int r = 0; r < cShaderRegisterCount; ++r) {
    // The current name is the default, so a file without the key renames nothing.
    const std::string name =
        section->ReadString(std::string("Register.") + std::string(cRegisterKeys[r]), ShaderRegisterName(r));
    // An empty name could never be looked up in a program: the current one stays.
    if (!name.empty() && name != ShaderRegisterName(r)) {
      SetShaderRegisterName(r, name);
      renamed = true;
    }
  }
  // Locations found under the old names are stale.
  if (renamed) InvalidateAll();
  for (int level = 0; level < 2; ++level) {
    const TKVRParserStruct* set = section->FindChild(cLevelSections[level]);
    // A file may hold just one level's set; the other level keeps its programs.
    if (set == nullptr) continue;
    for (int t = 0; t < 6; ++t) FFixed[level][t]->LoadFromParserStruct(set->FindChild(cFixedSections[t]));
    FLibs[level]->LoadFromParserStruct(set->FindChild("Custom"));
  }
  FBuilt = false;
}

void TXLightShader::WriteDocument(TKVRParserEx& doc) const {
  // LoadFromStream takes the first section whatever its name, so this section must stay the first
  // one written.
  TKVRParserStruct* section = doc.AddSection(nullptr, "LightShader");
  for (int r = 0; r < cShaderRegisterCount; ++r)
    section->WriteString(std::string("Register.") + std::string(cRegisterKeys[r]), ShaderRegisterName(r));
  for (int level = 0; level < 2; ++level) {
    TKVRParserStruct* set = section->ForceChild(cLevelSections[level]);
    for (int t = 0; t < 6; ++t) FFixed[level][t]->SaveToParserStruct(set->ForceChild(cFixedSections[t]));
    FLibs[level]->SaveToParserStruct(set->ForceChild("Custom"));
  }
}

bool TXLightShader::SaveToFile(const std::string& fileName) {
  TKVRParserEx doc;
  WriteDocument(doc);
  return doc.SaveToFile(fileName);
}

void TXLightShader::SaveToStream(TStream* stream) {
  TKVRParserEx doc;
  WriteDocument(doc);
  doc.SaveToStream(stream);
}

void TXLightShader::SetPostProcessParams(uint8_t active, uint8_t depthOfField, uint8_t valueA, uint8_t valueB,
                                         uint8_t ssao, uint8_t fxaa) {
  std::array<float, 6>& p = FCondition->PostProc;
  // Off clears all six values, so no earlier setting lingers in the register.
  if (active == 0) {
    p.fill(0);
    return;
  }
  const bool dof = depthOfField != 0;
  // The top bit of active is dropped, and ssao and fxaa count only with depth of field. For
  // example (0x81, 0, 10, 20, 1, 1) gives {1, 0, 10, 20, 0, 0}. The values reach a program at its
  // next apply.
  p = {float(active & 0x7F), float(depthOfField), float(valueA), float(valueB), dof ? float(ssao) : 0.0f,
       dof ? float(fxaa) : 0.0f};
}

// ---- On the state cache's shader stack ---------------------------------------------------------

void TXLightShader::DoApply(TRenderContextInfo& rci, void* sender) {
  (void)sender;
  // Without GLSL there is no program to build or apply; the geometry draws with the fixed pipeline.
  if (!GetGLSLSupport()) return;
  if (!FBuilt) BuildAll();
  // ShadowColor, Shadowed, NewTime, ShadowSize and PostProc are not set here: they carry what was
  // last put into Condition(). The fields below are refreshed and must be complete before Apply
  // reads them.
  TXCustomShaderEnv& env = *FCondition;
  env.EyePos = {0, 0, 0, 0};
  env.CameraMVM = rci.ModelViewMatrix ? *rci.ModelViewMatrix : IdentityMatrix;
  // Works in place on the record's copy, leaving the context's model-view matrix as it was.
  AdjointMatrix(env.CameraMVM);
  env.FogEnabled = rci.GLStates != nullptr && rci.GLStates->IsEnabled(capFog);
  if (rci.Buffer != nullptr && rci.Buffer->FogEnvironment() != nullptr)
    env.FogMode = static_cast<uint8_t>(rci.Buffer->FogEnvironment()->FogMode());
  // The program takes the vertex colours exactly while the cache has colour material on: the
  // switch reaches an applied program as this register, and the cache does not repeat a switch
  // that is already in force, so a program applied while it is on must start from it.
  env.VertexColor = rci.GLStates != nullptr && rci.GLStates->IsEnabled(capColorMaterial) ? 1 : 0;
  env.TexShadow = 3;
  env.TexGen = rci.GLStates != nullptr ? rci.GLStates->TextureMappingMode() : 0;
  if (TXCustomShader* current = GetCurrentShader()) {
    current->Apply(rci, env);
    FDirectShaderApplied = current;
    FAppliedTarget = FShaderTarget;
    // Suspend saves this ID, not FShaderID, so a selection made after the apply does not replace
    // the one to be restored.
    FAppliedID = FShaderID;
  }
}

bool TXLightShader::DoUnApply(TRenderContextInfo& rci) {
  if (FDirectShaderApplied != nullptr) FDirectShaderApplied->UnApply(rci);
  FDirectShaderApplied = nullptr;
  return false;
}

bool TXLightShader::IsSame(const TKVRStateShader* other) const {
  // The same selector counts as a different shader once its selection has moved on. If grass was
  // applied and decal is now selected, the answer is false.
  return other == this && GetCurrentShader() == FDirectShaderApplied;
}

void TXLightShader::Suspend() {
  // With all eight slots taken, a further selection is not stored and the count stays at eight.
  if (FSavedCount < static_cast<int>(FSaved.size())) FSaved[static_cast<size_t>(FSavedCount++)] = FAppliedID;
}

void TXLightShader::Resume() {
  // Last saved, first restored. Going through SetCustomShader means an index the library no longer
  // has changes nothing, and at stNone the entry is used up without selecting.
  if (FSavedCount > 0) SetCustomShader(FSaved[static_cast<size_t>(--FSavedCount)]);
}

void TXLightShader::SwitchState(TKVRCapability state, bool enable) {
  TXCustomShader* applied = GetAppliedShader();
  // A program with this register takes the switch as a uniform instead of the GL state, so the
  // base class is not called, even when the uniform has no location.
  if (state == capColorMaterial && applied != nullptr && applied->HasRegister(srVertexColor)) {
    const int32_t location = applied->LookUpRegister(srVertexColor);
    if (location >= 0) GL->glUniform1iARB(location, enable ? 1 : 0);
    return;
  }
  if (state == capFog && applied != nullptr && applied->HasRegister(srFogMode) && FCondition->FogEnabled) {
    const int32_t location = applied->LookUpRegister(srFogMode);
    // 0 means fog off, so modes are shifted by one: mode 0 is sent as 1, mode 2 as 3. Unlike
    // colour material, the switch is also passed on below. The mode is the one DoApply recorded,
    // and the uniform is sent only if fog was on at that time.
    if (location >= 0) GL->glUniform1iARB(location, enable ? FCondition->FogMode + 1 : 0);
  }
  if (enable)
    TKVRShader::EnableState(state);
  else
    TKVRShader::DisableState(state);
}

void TXLightShader::EnableState(TKVRCapability state) { SwitchState(state, true); }

void TXLightShader::DisableState(TKVRCapability state) { SwitchState(state, false); }

void TXLightShader::TextureMappingModeChanged(int mode) {
  TXCustomShader* applied = GetAppliedShader();
  if (applied == nullptr || !applied->HasRegister(srTexGen)) return;
  const int32_t location = applied->LookUpRegister(srTexGen);
  // The raw mode, as DoApply stores it in TexGen, so both paths give the program the same number.
  if (location >= 0) GL->glUniform1iARB(location, mode);
}

int32_t TXLightShader::GetUniformLocation(const std::string& name) {
  TXCustomShader* applied = GetAppliedShader();
  // Without an applied program the answer is -1, the value GL itself uses for a name it does not
  // find.
  return applied != nullptr && applied->ProgramHandle() ? applied->ProgramHandle()->GetUniformLocation(name) : -1;
}

int32_t TXLightShader::GetAttribLocation(const std::string& name) {
  TXCustomShader* applied = GetAppliedShader();
  return applied != nullptr && applied->ProgramHandle() ? applied->ProgramHandle()->GetAttribLocation(name) : -1;
}

bool TXLightShader::SkinningShaderCapacity(int set, int32_t shaderID, int32_t& boneCapacity) const {
  // Asks the given set, not the current level, so it also answers at stNone. Any set other than 0
  // means SM3.0.
  const TXCustomShader* shader = GetShaderByIDForLevel(shaderID, set == 0 ? stSM20 : stSM30);
  // boneCapacity is left untouched when the answer is false.
  if (shader == nullptr || !shader->BoneMatrices) return false;
  boneCapacity = shader->BoneMatricesCount;
  return true;
}

}  // namespace kvr
