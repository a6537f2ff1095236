#pragma once
// Custom shaders: one GLSL program of the light shader selector each, made of a vertex and a
// fragment source kept in files of their own, the set of engine values ("registers") the program
// takes as uniforms, its own named uniforms with stored values, the texture units it samples and
// whether the mesh renderers must hand it tangents or bone matrices. A custom shader library is an
// ordered list of them addressed by index.
//
// Programs are built lazily at their first apply after a load or an invalidation; uniform
// locations are looked up once per build (register locations until found) and cached, so an apply
// costs one program switch and one GL call per value set.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TKVRParserStruct;
class TKVRProgramHandle;
class TKVRBaseSceneObject;
class TXCustomShader;
class TXDynamicUniform;
class TXDynamicUniforms;
struct TRenderContextInfo;
struct TXCustomShaderEnv;

enum TXShaderUniformType : uint8_t { sut1i, sut1f, sut2f, sut3f, sut4f, sutMat4f };
std::string UniformTypeName(TXShaderUniformType type);
// Case ignored; sut1i for an unknown name.
TXShaderUniformType UniformTypeByName(std::string_view name);

// Sets the GL uniform at the location from the 16 values by kind; nothing for a location below 0.
// A sut1i value is rounded, halves to even.
void SetShaderUniformValue(TXShaderUniformType type, int32_t location, const float* values);

class TXShaderUniform {
public:
  explicit TXShaderUniform(TXCustomShader* shader) : FShader(shader) {}

  TXCustomShader* Shader() const { return FShader; }
  const std::string& Name() const { return FName; }
  // A new name forgets the cached location.
  void SetName(const std::string& name);
  // The location in the shader's program, looked up once per build (a failed lookup is kept too).
  int32_t GetLocation();
  // Forgets the cached location (the program was rebuilt).
  void ForgetLocation();
  bool LookedUp() const { return FLookedUp; }

  // The stored value when bindOnStart; then the bone-matrix location and the per-object-uniform
  // flag into the state cache.
  void ApplyOnStart(TRenderContextInfo& rci);
  // As ApplyOnStart, whatever bindOnStart says.
  void ApplyOwnValue(TRenderContextInfo& rci);
  // Only the GL uniform, from the entry's 16 values.
  void ApplyValue(const TXDynamicUniform& value);

  // A missing "type" reads as sut1i, a missing "static" as true.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

  TXShaderUniformType Type = sut4f;
  // Kinds with fewer components use the first values; sut1i keeps its integer as a float.
  std::array<float, 16> Value{};
  bool Static = true;
  bool Random = false;
  bool AbsMatrix = false;
  bool BindOnStart = true;
  bool BoneMatrices = false;

private:
  void RaiseStateFlags(TRenderContextInfo& rci);
  TXCustomShader* FShader;
  std::string FName;
  int32_t FLocation = -1;
  bool FLookedUp = false;
};

// Bits 0..10 of TXShaderRegister.
using TXShaderRegisters = uint16_t;

class TXCustomShader {
public:
  TXCustomShader();
  ~TXCustomShader();
  TXCustomShader(const TXCustomShader&) = delete;
  TXCustomShader& operator=(const TXCustomShader&) = delete;

  const std::string& VertexProgram() const { return FVertexProgram; }
  const std::string& FragmentProgram() const { return FFragmentProgram; }
  // Each marks the shader dirty.
  void SetVertexProgram(const std::string& text);
  void SetFragmentProgram(const std::string& text);
  // Sources, registers, levels, uniforms and options emptied, locations forgotten, dirty; the file
  // names stay.
  void Clear();

  TXShaderUniform* AddUniform();
  // Case ignored; -1 when none.
  int IndexOfUniform(std::string_view name) const;
  // Nil out of range.
  TXShaderUniform* GetUniform(int index) const;
  int UniformsCount() const { return static_cast<int>(FUniforms.size()); }
  // Ignored when already listed.
  void AddTexLevel(int32_t level);
  const std::vector<int32_t>& UsedTexLevels() const { return FUsedTexLevels; }

  // Only when not linked: the program from the sources preprocessed for the GPU vendor (the stored
  // sources keep their vendor blocks). A failure logs the program's log, drains GL errors and
  // frees the program. BoneMatricesCount is capped by what a vertex shader holds.
  void Build();
  void Unbuild();
  void RebuildIfDirty();
  void Invalidate() { FDirty = true; }

  // Makes the program current and sets its registers from the environment and its uniforms; a
  // dirty shader (or one without a program) is rebuilt first, and an unlinked one applies nothing.
  void Apply(TRenderContextInfo& rci, const TXCustomShaderEnv& env);
  void UnApply(TRenderContextInfo& rci);
  // Leaves the program (when linked) and marks the shader not applied, touching no state flags.
  void LeaveProgram();
  // The list's non-static entries into the program (absMatrix entries take the list's object's
  // absolute matrix first); static and out-of-range entries are skipped.
  void ApplyDynamicUniforms(TXDynamicUniforms& list);
  // Every non-static uniform from its own value, absMatrix ones from the object's absolute matrix.
  void ApplyObjectMatrixUniforms(TRenderContextInfo& rci, TKVRBaseSceneObject* object);

  // Nothing for a missing section. The source files are names from outside input: they are
  // confined to the data and user folders.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  // Writes the sources to their files first (when named), then the keys.
  void SaveToParserStruct(TKVRParserStruct* node) const;

  TKVRProgramHandle* ProgramHandle() const { return FProgram.get(); }
  bool Dirty() const { return FDirty; }
  bool Linked() const { return FLinked; }
  bool Applied() const { return FApplied; }
  // A register's cached uniform location (-1 until found); the location is looked up by the
  // register's current name when the cached one is -1.
  int32_t RegisterLocation(int reg) const { return FRegisterLocations[static_cast<size_t>(reg)]; }
  int32_t LookUpRegister(int reg);
  bool HasRegister(int reg) const { return (Registers >> reg) & 1u; }

  TXShaderRegisters Registers = 0;
  std::string VertexProgramFileName, FragmentProgramFileName;
  bool TangentSpace = false;
  bool BoneMatrices = false;
  int32_t BoneMatricesCount = 0;
  bool Decal = false;

private:
  void ForgetLocations();
  std::unique_ptr<TKVRProgramHandle> FProgram;
  std::string FVertexProgram, FFragmentProgram;
  std::vector<std::unique_ptr<TXShaderUniform>> FUniforms;
  std::vector<int32_t> FUsedTexLevels;
  bool FDirty = false;
  bool FLinked = false;
  bool FApplied = false;
  std::array<int32_t, 11> FRegisterLocations;
};

class TXCustomShaderLibrary {
public:
  TXCustomShaderLibrary() = default;
  TXCustomShaderLibrary(const TXCustomShaderLibrary&) = delete;
  TXCustomShaderLibrary& operator=(const TXCustomShaderLibrary&) = delete;

  TXCustomShader* AddShader();
  // Out of range ignored.
  void DeleteShader(int index);
  // Nil out of range.
  TXCustomShader* GetShader(int index) const;
  int Count() const { return static_cast<int>(FShaders.size()); }
  void Clear() { FShaders.clear(); }
  void RebuildIfDirty();
  void Invalidate();
  // Clears first; a missing section changes nothing. One shader per child, in order.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

private:
  std::vector<std::unique_ptr<TXCustomShader>> FShaders;
};

}  // namespace kvr
