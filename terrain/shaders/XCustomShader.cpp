/*
 * Builds a GLSL program from a vertex and a fragment text, feeds it uniforms, and reads and writes
 * the whole setup as a parser section. Text changes only mark the shader dirty; Apply, or
 * RebuildIfDirty, then compiles and links it. Apply makes the program current, uploads the enabled
 * registers from the environment and the uniforms' start values, and raises flags in the state
 * cache that UnApply takes back. Between the two, the per-object calls upload the uniforms that
 * are not static. Uniform and register locations are cached per link, so every Unbuild forgets
 * them. All building and applying needs a current GL context.
 */
#include "terrain/shaders/XCustomShader.h"

#include <algorithm>
#include <cstring>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRShaderPreprocess.h"
#include "core/text/KVRUtils.h"
#include "models/XDynamicUniforms.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRScene.h"
#include "terrain/shaders/XLightShader.h"

namespace kvr {

namespace {

// Indexed by TXShaderUniformType and cast back to it, so the order must match the enumerators. The
// names are also the stored form in shader sections.
constexpr std::string_view cUniformTypeNames[] = {"sut1i", "sut1f", "sut2f", "sut3f", "sut4f", "sutMat4f"};
const char* const cValueRows[4] = {"value.0", "value.1", "value.2", "value.3"};

// The text of a source file a shader section names, confined to the data and user folders; empty
// when the name is refused or the file is missing.
std::string LoadSourceFile(const std::string& fileName) {
  if (fileName.empty()) return {};
  std::string resolved;
  // The name comes from the section, so it is confined before the disk is touched, and the later
  // steps use only the resolved name.
  if (!ConfineFileName(fileName, resolved)) return {};
  if (!FileStreamExists(resolved)) return {};
  return LoadStringFromFile(resolved);
}

// A program without a file name is not written anywhere; its text then lives only in the shader.
void SaveSourceFile(const std::string& fileName, const std::string& text) {
  if (!fileName.empty()) SaveStringToConfinedFile(fileName, text);
}

// The sixteen floats of the matrix in storage order. The pointer is valid only while the matrix
// lives, so a temporary must be used up within the same expression.
const float* MatrixValues(const TMatrix4f& m) { return &m.V[0].X; }

}  // namespace

// A value past the table is clamped to its last entry: 9 becomes 5 and gives "sutMat4f".
std::string UniformTypeName(TXShaderUniformType type) {
  return std::string(cUniformTypeNames[std::min<size_t>(type, std::size(cUniformTypeNames) - 1)]);
}

// Case ignored; an unknown or empty name reads as sut1i.
TXShaderUniformType UniformTypeByName(std::string_view name) {
  for (size_t i = 0; i < std::size(cUniformTypeNames); ++i)
    if (SameText(name, cUniformTypeNames[i])) return static_cast<TXShaderUniformType>(i);
  return sut1i;
}

// Writes to the program in use, so the owning program must be current. The array must hold as many
// floats as the type takes, 16 for sutMat4f. A location of -1, a uniform the linked program does
// not have, is skipped.
void SetShaderUniformValue(TXShaderUniformType type, int32_t location, const float* v) {
  if (location < 0) return;
  switch (type) {
    case sut1i: GL->glUniform1iARB(location, static_cast<GLint>(Round(v[0]))); break;
    case sut1f: GL->glUniform1fARB(location, v[0]); break;
    case sut2f: GL->glUniform2fARB(location, v[0], v[1]); break;
    case sut3f: GL->glUniform3fARB(location, v[0], v[1], v[2]); break;
    case sut4f: GL->glUniform4fARB(location, v[0], v[1], v[2], v[3]); break;
    case sutMat4f: GL->glUniformMatrix4fvARB(location, 1, GL_FALSE, v); break;
  }
}

// ---- TXShaderUniform ----------------------------------------------------------------------------

void TXShaderUniform::SetName(const std::string& name) {
  // An unchanged name keeps the cached location and saves a new lookup.
  if (name == FName) return;
  FName = name;
  ForgetLocation();
}

void TXShaderUniform::ForgetLocation() {
  FLocation = -1;
  FLookedUp = false;
}

// Asks the program once and caches the answer, including -1 for a name the program lacks.
// FLookedUp is what tells that -1 from "not asked yet".
int32_t TXShaderUniform::GetLocation() {
  if (!FLookedUp && !FName.empty()) {
    TKVRProgramHandle* program = FShader ? FShader->ProgramHandle() : nullptr;
    // Returns without setting FLookedUp, so the lookup is tried again once a program exists.
    if (program == nullptr || program->Handle() == 0) return -1;
    FLocation = program->GetUniformLocation(FName);
    FLookedUp = true;
  }
  return FLocation;
}

// Tells the renderer, through the state cache, what this uniform needs per object. If several
// uniforms have BoneMatrices set, the last one applied supplies the location. UnApply resets both
// entries.
void TXShaderUniform::RaiseStateFlags(TRenderContextInfo& rci) {
  if (rci.GLStates == nullptr) return;
  if (BoneMatrices) rci.GLStates->BoneMatrixUniformLocation = GetLocation();
  if (!Static) rci.GLStates->IncludeShaderFlag(sfObjectUniforms);
}

// The flags are raised even when BindOnStart is off, because the per-object upload still has to
// happen.
void TXShaderUniform::ApplyOnStart(TRenderContextInfo& rci) {
  if (BindOnStart) SetShaderUniformValue(Type, GetLocation(), Value.data());
  RaiseStateFlags(rci);
}

void TXShaderUniform::ApplyOwnValue(TRenderContextInfo& rci) {
  SetShaderUniformValue(Type, GetLocation(), Value.data());
  RaiseStateFlags(rci);
}

// Uploads from the start of the entry's matrix: a sut3f takes X, Y and Z of the first row, a
// sutMat4f all sixteen floats. The uniform's own Value stays as it was.
void TXShaderUniform::ApplyValue(const TXDynamicUniform& value) {
  SetShaderUniformValue(Type, GetLocation(), MatrixValues(value.Value));
}

void TXShaderUniform::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return;
  SetName(node->ReadString("name"));
  Type = UniformTypeByName(node->ReadString("type"));
  Static = node->ReadBoolean("static", true);
  Random = node->ReadBoolean("random", false);
  BindOnStart = node->ReadBoolean("bindOnStart", true);
  BoneMatrices = node->ReadBoolean("boneMatrices", false);
  AbsMatrix = node->ReadBoolean("absMatrix", false);
  // Cleared first so that components the new type does not read hold no remains of an earlier
  // value.
  Value.fill(0);
  const TVector4f zero{0, 0, 0, 0};
  switch (Type) {
    case sut1i: Value[0] = static_cast<float>(node->ReadInteger("value", 0)); break;
    case sut1f: Value[0] = node->ReadSingle("value", 0); break;
    case sut2f:
    case sut3f:
    // All three types read a full four-component vector; the upload later passes on only the
    // components the type has.
    case sut4f: {
      const TVector4f v = node->ReadVector("value", zero);
      std::memcpy(Value.data(), &v.X, sizeof v);
      break;
    }
    case sutMat4f:
      for (int r = 0; r < 4; ++r) {
        // Row r fills four floats from Value[4 * r], so "value.2" lands in Value[8] to Value[11].
        const TVector4f v = node->ReadVector(cValueRows[r], zero);
        std::memcpy(Value.data() + 4 * r, &v.X, sizeof v);
      }
      break;
  }
}

void TXShaderUniform::SaveToParserStruct(TKVRParserStruct* node) const {
  node->WriteString("name", FName);
  node->WriteString("type", UniformTypeName(Type));
  node->WriteBoolean("static", Static);
  node->WriteBoolean("random", Random);
  node->WriteBoolean("bindOnStart", BindOnStart);
  node->WriteBoolean("boneMatrices", BoneMatrices);
  node->WriteBoolean("absMatrix", AbsMatrix);
  auto row = [this](int r) { return TVector4f{Value[4 * r], Value[4 * r + 1], Value[4 * r + 2], Value[4 * r + 3]}; };
  switch (Type) {
    // Integers are held as floats, so the value is rounded here just as it is on upload.
    case sut1i: node->WriteInteger("value", static_cast<int32_t>(Round(Value[0]))); break;
    case sut1f: node->WriteSingle("value", Value[0]); break;
    case sut2f:
    case sut3f:
    case sut4f: node->WriteVector("value", row(0)); break;
    case sutMat4f:
      for (int r = 0; r < 4; ++r) node->WriteVector(cValueRows[r], row(r));
      break;
  }
}

// ---- TXCustomShader -----------------------------------------------------------------------------

TXCustomShader::TXCustomShader() { FRegisterLocations.fill(-1); }

TXCustomShader::~TXCustomShader() {
  if (FProgram) FProgram->DestroyHandle();
}

void TXCustomShader::SetVertexProgram(const std::string& text) {
  FVertexProgram = text;
  FDirty = true;
}

void TXCustomShader::SetFragmentProgram(const std::string& text) {
  FFragmentProgram = text;
  FDirty = true;
}

// The linked program object is left alone here; FDirty makes the next Apply or RebuildIfDirty
// replace it. Pointers from AddUniform or GetUniform are dead after this call.
void TXCustomShader::Clear() {
  FVertexProgram.clear();
  FFragmentProgram.clear();
  Registers = 0;
  FUsedTexLevels.clear();
  FUniforms.clear();
  FDirty = true;
  FApplied = false;
  TangentSpace = false;
  BoneMatrices = false;
  BoneMatricesCount = 0;
  Decal = false;
  FRegisterLocations.fill(-1);
}

// The shader owns the uniform. The pointer stays valid while more are added, since the list holds
// pointers and not the objects themselves.
TXShaderUniform* TXCustomShader::AddUniform() {
  FUniforms.push_back(std::make_unique<TXShaderUniform>(this));
  return FUniforms.back().get();
}

int TXCustomShader::IndexOfUniform(std::string_view name) const {
  for (int i = 0; i < UniformsCount(); ++i)
    if (SameText(FUniforms[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

// Null out of range; ApplyDynamicUniforms relies on this for entries whose index matches no
// uniform.
TXShaderUniform* TXCustomShader::GetUniform(int index) const {
  return index >= 0 && index < UniformsCount() ? FUniforms[static_cast<size_t>(index)].get() : nullptr;
}

// Duplicates are dropped and the order of adding is kept, which matters because Apply passes on
// only the first eight.
void TXCustomShader::AddTexLevel(int32_t level) {
  if (std::find(FUsedTexLevels.begin(), FUsedTexLevels.end(), level) == FUsedTexLevels.end())
    FUsedTexLevels.push_back(level);
}

void TXCustomShader::ForgetLocations() {
  for (auto& u : FUniforms) u->ForgetLocation();
  FRegisterLocations.fill(-1);
}

// Does nothing while a linked program exists, so changed text takes effect only if Unbuild ran
// first. A failure does not reach the caller as a shader exception: it is logged and leaves
// FLinked false, on which Apply returns early.
void TXCustomShader::Build() {
  if (FLinked) return;
  // Cleared before compiling, so RebuildIfDirty does not repeat a failed build of the same text.
  FDirty = false;
  if (!FProgram) FProgram = std::make_unique<TKVRProgramHandle>();
  FProgram->AllocateHandle();
  // The preprocessor works on copies; the stored texts stay as loaded, and SaveToParserStruct
  // writes them back unexpanded.
  std::string vertex = FVertexProgram, fragment = FFragmentProgram;
  PreprocessShaderText(vertex);
  PreprocessShaderText(fragment);
  bool linked = false;
  std::string log;
  if (FProgram->Handle() != 0) {
    try {
      FProgram->CompileAndAttach(ShaderHandleClass<TKVRVertexShaderHandle>(), vertex, false);
      FProgram->CompileAndAttach(ShaderHandleClass<TKVRFragmentShaderHandle>(), fragment, false);
      linked = FProgram->LinkProgram();
      if (!linked) log = FProgram->ObjectLog();
    } catch (const EKVRShader& e) {
      // The compiler's log is in the message.
      log = e.what();
    }
  } else {
    log = "no program object";
  }
  FLinked = linked;
  if (!linked) {
    DebugLogError("TXCustomShader.Build: " + log);
    // Empties the GL error queue so that errors left by the failed build are not taken for those
    // of a later call.
    DrainGLErrors();
    FProgram->DestroyHandle();
  }
  GLint components = 0;
  GL->glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
  // A mat4 takes 16 float components, so a limit of 4096 components gives 256 matrices.
  const int32_t matrices = components / 16;
  if (matrices + 8 < BoneMatricesCount) BoneMatricesCount = matrices;
}

void TXCustomShader::Unbuild() {
  FLinked = false;
  FApplied = false;
  if (FProgram) FProgram->DestroyHandle();
  // Locations belong to one link; after another link the same name may have a different number.
  ForgetLocations();
}

void TXCustomShader::RebuildIfDirty() {
  if (!FDirty) return;
  Unbuild();
  Build();
}

// The register must be in 0 .. cShaderRegisterCount - 1. The reference points into the cache, so
// the assignment stores the result. Here -1 means both "not asked" and "not in the program", so a
// register the program lacks is asked for again on the next call.
int32_t TXCustomShader::LookUpRegister(int reg) {
  int32_t& location = FRegisterLocations[static_cast<size_t>(reg)];
  if (location == -1 && FProgram && FProgram->Handle() != 0)
    location = FProgram->GetUniformLocation(ShaderRegisterName(reg));
  return location;
}

void TXCustomShader::Apply(TRenderContextInfo& rci, const TXCustomShaderEnv& env) {
  // Covers changed text, first use and a missing program handle. Unbuild has to come first, since
  // Build returns at once while FLinked is set.
  if (FDirty || !FProgram || FProgram->Handle() == 0) {
    Unbuild();
    Build();
  }
  if (!FLinked) return;
  // The uniform calls below write to the current program, so this must precede them.
  FProgram->UseProgramObject();
  // Only registers enabled for this shader are looked up; the others give -1 and their upload is
  // skipped.
  auto registerAt = [this](TXShaderRegister reg) { return HasRegister(reg) ? LookUpRegister(reg) : -1; };
  if (const int32_t l = registerAt(srShadowColor); l >= 0) GL->glUniform4fARB(l, env.ShadowColor.X, env.ShadowColor.Y, env.ShadowColor.Z, env.ShadowColor.W);
  if (const int32_t l = registerAt(srEyePos); l >= 0) GL->glUniform4fARB(l, env.EyePos.X, env.EyePos.Y, env.EyePos.Z, env.EyePos.W);
  if (const int32_t l = registerAt(srCameraMVM); l >= 0)
    GL->glUniformMatrix4fvARB(l, 1, GL_FALSE, MatrixValues(env.CameraMVM));
  if (const int32_t l = registerAt(srFogMode); l >= 0) {
    // The shader gets 0 for no fog and the mode plus one otherwise, so mode 0 arrives as 1. Fog
    // must be on both in the environment and in the state cache; without a cache it counts as off.
    const bool fog = env.FogEnabled && rci.GLStates != nullptr && rci.GLStates->IsEnabled(capFog);
    GL->glUniform1iARB(l, fog ? env.FogMode + 1 : 0);
  }
  if (const int32_t l = registerAt(srShadowed); l >= 0) GL->glUniform1iARB(l, env.Shadowed ? 1 : 0);
  if (const int32_t l = registerAt(srTexShadow); l >= 0) GL->glUniform1iARB(l, env.TexShadow);
  if (const int32_t l = registerAt(srVertexColor); l >= 0) GL->glUniform1iARB(l, env.VertexColor);
  if (const int32_t l = registerAt(srNewTime); l >= 0) GL->glUniform1fARB(l, env.NewTime);
  if (const int32_t l = registerAt(srTexGen); l >= 0) GL->glUniform1iARB(l, env.TexGen);
  if (const int32_t l = registerAt(srShadowSize); l >= 0) GL->glUniform1iARB(l, env.ShadowSize);
  if (const int32_t l = registerAt(srPostProc); l >= 0)
    GL->glUniform1fvARB(l, static_cast<GLsizei>(env.PostProc.size()), env.PostProc.data());
  for (auto& u : FUniforms) u->ApplyOnStart(rci);
  if (TKVRStateCache* states = rci.GLStates) {
    if (TangentSpace) states->IncludeShaderFlag(sfTangentSpace);
    if (BoneMatrices) states->IncludeShaderFlag(sfBoneMatrices);
    if (!FUsedTexLevels.empty()) {
      states->IncludeShaderFlag(sfTexLevels);
      states->ClearShaderIndices();
      // At most eight levels are handed over: with ten in the list, the last two are not passed
      // on.
      const size_t n = std::min<size_t>(FUsedTexLevels.size(), 8);
      for (size_t i = 0; i < n; ++i) states->IncludeShaderIndex(FUsedTexLevels[i]);
    }
  }
  FApplied = true;
}

// Takes back what Apply raised, testing the same fields, so TangentSpace, BoneMatrices and the
// texture levels must not change between the two calls or a flag stays behind.
void TXCustomShader::UnApply(TRenderContextInfo& rci) {
  if (FLinked) UseNoGLSLProgram();
  if (TKVRStateCache* states = rci.GLStates) {
    if (TangentSpace) states->ExcludeShaderFlag(sfTangentSpace);
    if (BoneMatrices) states->ExcludeShaderFlag(sfBoneMatrices);
    if (!FUsedTexLevels.empty()) {
      states->ExcludeShaderFlag(sfTexLevels);
      states->ClearShaderIndices();
    }
    // Dropped without a test, because any uniform that is not static may have raised it.
    states->ExcludeShaderFlag(sfObjectUniforms);
    states->BoneMatrixUniformLocation = -1;
  }
  FApplied = false;
}

// Unlike UnApply, this leaves the flags, texture indices and bone matrix location in the state
// cache as they are.
void TXCustomShader::LeaveProgram() {
  if (FLinked) UseNoGLSLProgram();
  FApplied = false;
}

// Uploads one object's list of values while this program is in use. Entries address uniforms by
// index, so reordering the uniforms redirects them. Entries for static or absent uniforms are
// skipped.
void TXCustomShader::ApplyDynamicUniforms(TXDynamicUniforms& list) {
  for (int i = 0; i < list.Count(); ++i) {
    TXDynamicUniform& entry = *list.GetUniform(i);
    TXShaderUniform* uniform = GetUniform(entry.UniformIndex);
    if (uniform == nullptr || uniform->Static) continue;
    // The object's current matrix replaces the value stored in the entry, so the list itself is
    // changed.
    if (uniform->AbsMatrix && list.SceneObject != nullptr) entry.Value = list.SceneObject->GetAbsoluteMatrix();
    uniform->ApplyValue(entry);
  }
}

void TXCustomShader::ApplyObjectMatrixUniforms(TRenderContextInfo& rci, TKVRBaseSceneObject* object) {
  for (auto& u : FUniforms) {
    if (u->Static) continue;
    // Copies 16 floats of 4 bytes into the uniform's own Value, which therefore keeps the matrix
    // of the last object drawn.
    if (u->AbsMatrix && object != nullptr) std::memcpy(u->Value.data(), MatrixValues(object->GetAbsoluteMatrix()), 64);
    u->ApplyOwnValue(rci);
  }
}

void TXCustomShader::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return;
  // Also sets FDirty, which is why the texts can be assigned directly below without the setters.
  Clear();
  VertexProgramFileName = node->ReadString("vertex");
  FragmentProgramFileName = node->ReadString("fragment");
  TangentSpace = node->ReadBoolean("tangentSpace", false);
  BoneMatrices = node->ReadBoolean("boneMatrices", false);
  BoneMatricesCount = node->ReadInteger("boneMatricesCount", 0);
  Decal = node->ReadBoolean("decal", false);
  FVertexProgram = LoadSourceFile(VertexProgramFileName);
  FFragmentProgram = LoadSourceFile(FragmentProgramFileName);
  for (int r = 0; r < cShaderRegisterCount; ++r)
    if (node->ReadBoolean(ShaderRegisterName(r), false)) Registers |= static_cast<TXShaderRegisters>(1u << r);
  if (const TKVRParserStruct* levels = node->FindChild("usedtexlevels"))
    for (const TKVRParserStruct* child : levels->Children()) AddTexLevel(child->GetAsInteger());
  if (const TKVRParserStruct* uniforms = node->FindChild("uniforms"))
    for (const TKVRParserStruct* child : uniforms->Children()) AddUniform()->LoadFromParserStruct(child);
}

// Besides filling the node, this writes both program texts to their source files.
void TXCustomShader::SaveToParserStruct(TKVRParserStruct* node) const {
  SaveSourceFile(VertexProgramFileName, FVertexProgram);
  SaveSourceFile(FragmentProgramFileName, FFragmentProgram);
  node->WriteString("vertex", VertexProgramFileName);
  node->WriteString("fragment", FragmentProgramFileName);
  node->WriteBoolean("tangentSpace", TangentSpace);
  node->WriteBoolean("boneMatrices", BoneMatrices);
  node->WriteInteger("boneMatricesCount", BoneMatricesCount);
  // Only enabled registers are written; loading reads an absent one as false.
  for (int r = 0; r < cShaderRegisterCount; ++r)
    if (HasRegister(r)) node->WriteBoolean(ShaderRegisterName(r), true);
  node->WriteBoolean("decal", Decal);
  TKVRParserStruct* levels = node->ForceChild("usedtexlevels");
  // Emptied first so that saving into a node already filled does not add the levels a second time.
  levels->Clear();
  for (int32_t level : FUsedTexLevels) levels->ForceChild("*")->SetAsInteger(level);
  TKVRParserStruct* uniforms = node->ForceChild("uniforms");
  uniforms->Clear();
  for (const auto& u : FUniforms) u->SaveToParserStruct(uniforms->ForceChild("*"));
}

// ---- TXCustomShaderLibrary ----------------------------------------------------------------------

TXCustomShader* TXCustomShaderLibrary::AddShader() {
  FShaders.push_back(std::make_unique<TXCustomShader>());
  return FShaders.back().get();
}

// Later shaders move down by one, so indices held elsewhere must be adjusted. An index out of
// range is ignored.
void TXCustomShaderLibrary::DeleteShader(int index) {
  if (index >= 0 && index < Count()) FShaders.erase(FShaders.begin() + index);
}

TXCustomShader* TXCustomShaderLibrary::GetShader(int index) const {
  return index >= 0 && index < Count() ? FShaders[static_cast<size_t>(index)].get() : nullptr;
}

void TXCustomShaderLibrary::RebuildIfDirty() {
  for (auto& s : FShaders) s->RebuildIfDirty();
}

void TXCustomShaderLibrary::Invalidate() {
  for (auto& s : FShaders) s->Invalidate();
}

// Replaces the whole library; a shader's index is the position of its child in the node. A null
// node leaves the library unchanged.
void TXCustomShaderLibrary::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return;
  Clear();
  for (const TKVRParserStruct* child : node->Children()) AddShader()->LoadFromParserStruct(child);
}

void TXCustomShaderLibrary::SaveToParserStruct(TKVRParserStruct* node) const {
  node->Clear();
  for (const auto& s : FShaders) s->SaveToParserStruct(node->ForceChild("*"));
}

}  // namespace kvr
