/*
 * Keeps a list of shader uniform values, each an index with four rows of four floats, and moves
 * them to and from parser nodes and binary streams. The list handles the count and the order and
 * leaves the parser formats and binary writing to its entries, while both binary loaders share
 * ReadEntry. Binary data are read into temporaries and take effect only after the reader's check.
 * Entries are matched by position when copied or compared, and by uniform index when looked up.
 */
#include "models/XDynamicUniforms.h"

#include <string>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"

namespace kvr {

namespace {
const TVector4f kZero{0, 0, 0, 0};
// Loading and saving share these keys, so renaming one makes rows in existing data read as zero.
const char* const kRows[4] = {"UValue.0", "UValue.1", "UValue.2", "UValue.3"};

// Reads 4 + 16 * 4 = 68 bytes in the order SaveToStream writes them. It does no checking itself:
// callers must call Check before keeping the result.
void ReadEntry(TKVRBoundedReader& Reader, TXDynamicUniform& U) {
  U.UniformIndex = Reader.I32();
  for (auto& row : U.Value.V) {
    row.X = Reader.Single();
    row.Y = Reader.Single();
    row.Z = Reader.Single();
    row.W = Reader.Single();
  }
}
}  // namespace

// ---- TXDynamicUniform ----------------------------------------------------------------------------

void TXDynamicUniform::Randomize() {
  for (auto& row : Value.V) {
    row.X = static_cast<float>(Random());
    row.Y = static_cast<float>(Random());
    row.Z = static_cast<float>(Random());
    row.W = static_cast<float>(Random());
  }
}

// Touches three components only; W of the first row and the other rows keep their values.
void TXDynamicUniform::SetValue3(const TAffineVector& V) {
  Value.V[0].X = V.X;
  Value.V[0].Y = V.Y;
  Value.V[0].Z = V.Z;
}

void TXDynamicUniform::LoadFromParserStruct(const TKVRParserStruct* Node) {
  // A missing index reads as 0 and a missing row as zeros, so nothing of the old value survives.
  // Node must not be null.
  UniformIndex = Node->ReadInteger("UIndex", 0);
  for (int r = 0; r < 4; ++r) Value.V[r] = Node->ReadVector(kRows[r], kZero);
}

void TXDynamicUniform::SaveToParserStruct(TKVRParserStruct* Node) const {
  Node->WriteInteger("UIndex", UniformIndex);
  for (int r = 0; r < 4; ++r) Node->WriteVector(kRows[r], Value.V[r]);
}

void TXDynamicUniform::LoadFromStream(TStream& Stream) {
  TKVRBoundedReader reader(Stream, static_cast<int64_t>(StreamSize));
  TXDynamicUniform read;
  ReadEntry(reader, read);
  reader.Check("dynamic uniform");
  // Puts the stream just behind this entry, so that the next read continues there.
  reader.SeekStreamToCursor();
  *this = read;
}

void TXDynamicUniform::SaveToStream(TStream& Stream) const {
  Stream.WriteValue(UniformIndex);
  // Writes X, Y, Z and W in one go, which relies on the four floats lying next to each other.
  for (const auto& row : Value.V) Stream.WriteBuffer(&row.X, 16);
}

// ---- TXDynamicUniforms ---------------------------------------------------------------------------

TXDynamicUniform* TXDynamicUniforms::AddUniform() {
  FItems.push_back(std::make_unique<TXDynamicUniform>());
  return FItems.back().get();
}

TXDynamicUniform* TXDynamicUniforms::GetUniform(int Position) const {
  // The range test also serves FindUniform, which passes on the -1 of a failed search and so
  // returns nullptr.
  return Position >= 0 && Position < Count() ? FItems[static_cast<size_t>(Position)].get() : nullptr;
}

// With duplicate indices the first entry wins.
int TXDynamicUniforms::IndexOfUniform(int32_t UniformIndex) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)]->UniformIndex == UniformIndex) return i;
  return -1;
}

TXDynamicUniform* TXDynamicUniforms::FindUniform(int32_t UniformIndex) const { return GetUniform(IndexOfUniform(UniformIndex)); }

void TXDynamicUniforms::Assign(const TXDynamicUniforms& Source) {
  // Without this test, Clear would empty the source as well.
  if (&Source == this) return;
  Clear();
  for (const auto& u : Source.FItems) AddUniform()->Assign(*u);
}

// Compares position by position up to the shorter list, without searching. Copying from indices 1,
// 2, 3 into 1, 5, 3 updates the first and third entries and leaves the second alone.
void TXDynamicUniforms::CopyValues(const TXDynamicUniforms& Source) {
  for (int i = 0; i < Count() && i < Source.Count(); ++i) {
    TXDynamicUniform& to = *FItems[static_cast<size_t>(i)];
    const TXDynamicUniform& from = *Source.FItems[static_cast<size_t>(i)];
    if (to.UniformIndex == from.UniformIndex) to.Value = from.Value;
  }
}

// Order counts: 1, 2 and 2, 1 are different layouts. When it returns true, CopyValues copies every
// entry.
bool TXDynamicUniforms::SameLayout(const TXDynamicUniforms& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)]->UniformIndex != Other.FItems[static_cast<size_t>(i)]->UniformIndex) return false;
  return true;
}

void TXDynamicUniforms::LoadFromParserStruct(const TKVRParserStruct* Node) {
  Clear();
  if (Node == nullptr) return;
  for (const TKVRParserStruct* child : Node->Children()) AddUniform()->LoadFromParserStruct(child);
}

void TXDynamicUniforms::SaveToParserStruct(TKVRParserStruct* Node) const {
  // Old children must go first, since loading turns each child into a uniform.
  Node->Clear();
  for (const auto& u : FItems) u->SaveToParserStruct(Node->ForceChild("*"));
}

void TXDynamicUniforms::LoadFromStream(TStream& Stream) {
  // The old entries are gone even if the read then fails; the list is left empty, not half filled.
  Clear();
  TKVRBoundedReader reader(Stream);
  const int32_t count = reader.I32();
  // The count is tested before reserve, because a negative one cast to size_t would ask for an
  // enormous allocation.
  if (!reader.Need(count, TXDynamicUniform::StreamSize)) reader.Check("dynamic uniforms");
  std::vector<std::unique_ptr<TXDynamicUniform>> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    items.push_back(std::make_unique<TXDynamicUniform>());
    ReadEntry(reader, *items.back());
  }
  reader.Check("dynamic uniforms");
  reader.SeekStreamToCursor();
  FItems = std::move(items);
}

void TXDynamicUniforms::SaveToStream(TStream& Stream) const {
  const int32_t count = Count();
  Stream.WriteValue(count);
  for (const auto& u : FItems) u->SaveToStream(Stream);
}

}  // namespace kvr
