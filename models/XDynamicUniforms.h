// Per-object shader uniforms: a list of (uniform index, 4 x 4 floats) entries that an object hands
// to the custom shader drawing it, so that one shader shows many objects each with its own values.
// The text form has one "*" child per entry with "UIndex" and the rows "UValue.0" .. "UValue.3";
// the binary form (inside map records) is an int32 count, then per entry an int32 index and 16
// float32 values, row 0 first, all little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TKVRParserStruct;
class TStream;
class TKVRBaseSceneObject;

class TXDynamicUniform {
 public:
  // Bytes of one entry in the binary form.
  static constexpr size_t StreamSize = 4 + 16 * 4;

  void Assign(const TXDynamicUniform& Source) { *this = Source; }
  // The 16 values become random numbers in [0, 1) from the process generator.
  void Randomize();
  void SetValue1f(float V) { Value.V[0].X = V; }
  void SetValue3(const TAffineVector& V);
  void SetValue4(const TVector4f& V) { Value.V[0] = V; }
  float GetValue1f() const { return Value.V[0].X; }
  TAffineVector GetValue3() const { return {Value.V[0].X, Value.V[0].Y, Value.V[0].Z}; }
  TVector4f GetValue4() const { return Value.V[0]; }
  void LoadFromParserStruct(const TKVRParserStruct* Node);
  void SaveToParserStruct(TKVRParserStruct* Node) const;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

  int32_t UniformIndex = 0;  // the position of the uniform in its shader's list
  TMatrix4f Value{};
};

class TXDynamicUniforms {
 public:
  TXDynamicUniforms() = default;
  TXDynamicUniforms(const TXDynamicUniforms&) = delete;
  TXDynamicUniforms& operator=(const TXDynamicUniforms&) = delete;

  void Clear() { FItems.clear(); }
  TXDynamicUniform* AddUniform();
  // Nil outside the list.
  TXDynamicUniform* GetUniform(int Position) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  // The position of the first entry with the uniform index; -1 when none.
  int IndexOfUniform(int32_t UniformIndex) const;
  TXDynamicUniform* FindUniform(int32_t UniformIndex) const;
  // Clears, then copies every entry of Source.
  void Assign(const TXDynamicUniforms& Source);
  // The values of every position both lists have whose uniform indices agree.
  void CopyValues(const TXDynamicUniforms& Source);
  // The same count and the same uniform index at every position.
  bool SameLayout(const TXDynamicUniforms& Other) const;
  // Clears first; a nil node leaves the list empty.
  void LoadFromParserStruct(const TKVRParserStruct* Node);
  void SaveToParserStruct(TKVRParserStruct* Node) const;
  // Clears first. A count that is negative or needs more entries than the stream holds raises
  // EReadError before anything is allocated, and the list stays empty.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

  // The object whose absolute matrix feeds the shader's object-matrix uniforms (not owned).
  TKVRBaseSceneObject* SceneObject = nullptr;

 private:
  std::vector<std::unique_ptr<TXDynamicUniform>> FItems;
};

}  // namespace kvr
