// The typed access of structured text nodes to vectors, colours, texture points, string lists and
// integer lists.
#include <string>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"

namespace kvr {

namespace {

constexpr std::string_view cVectorNames[4] = {"X", "Y", "Z", "W"};
constexpr std::string_view cColorNames[4] = {"Red", "Green", "Blue", "Alpha"};

// Keeps a caller's count within both the name table and the float members of the type: with Max 4,
// a count of 7 becomes 4 and -1 becomes 0.
int ClampCount(int Count, int Max) { return Count < 0 ? 0 : (Count > Max ? Max : Count); }

// The list must not be null; both callers test it first.
std::vector<std::string> StringsToVector(const TStrings* List) {
  std::vector<std::string> R;
  const int N = List->Count();
  R.reserve(N);
  for (int I = 0; I < N; ++I) R.push_back((*List)[I]);
  return R;
}

}  // namespace

// A missing node leaves V untouched, so the caller's default survives whole. Once the node exists,
// a component without a child becomes 0 rather than its default: with default (1, 1, 1, 1) and
// only X = 2 stored, a count of 4 gives (2, 0, 0, 0).
bool TKVRParserStruct::ReadSingles(std::string_view Path, float* V, int Count, const std::string_view* Names) const {
  const TKVRParserStruct* N = Target(Path);
  if (!N) return false;
  for (int I = 0; I < Count; ++I) V[I] = N->ReadSingle(Names[I], 0);
  return true;
}

TVector4f TKVRParserStruct::ReadVector(std::string_view Path, const TVector4f& Default, int Count) const {
  TVector4f R = Default;
  // The components are addressed as an array starting at X, so they must stay consecutive floats
  // in this order. Those beyond Count keep the default.
  ReadSingles(Path, &R.X, ClampCount(Count, 4), cVectorNames);
  return R;
}
TAffineVector TKVRParserStruct::ReadAffineVector(std::string_view Path, const TAffineVector& Default, int Count) const {
  TAffineVector R = Default;
  ReadSingles(Path, &R.X, ClampCount(Count, 3), cVectorNames);
  return R;
}
TTexPoint TKVRParserStruct::ReadTexPoint(std::string_view Path, const TTexPoint& Default) const {
  TTexPoint R = Default;
  float V[2] = {R.S, R.T};
  if (ReadSingles(Path, V, 2, cVectorNames)) R = TTexPoint{V[0], V[1]};
  return R;
}
TVector4f TKVRParserStruct::ReadColor(std::string_view Path, const TVector4f& Default, int Count) const {
  TVector4f R = Default;
  ReadSingles(Path, &R.X, ClampCount(Count, 4), cColorNames);
  return R;
}

bool TKVRParserStruct::ReadStrings(std::string_view Path, TStrings* List, bool StripPrefix) const {
  if (!List) return false;
  // Emptied before the lookup, so a missing node leaves an empty list and not the old lines.
  List->Clear();
  const TKVRParserStruct* N = Target(Path);
  if (!N) return false;
  for (const TKVRParserStruct* C : N->FChildren) {
    std::string_view V = C->FValue;
    // Only one semicolon is taken off: ";;a" is read as ";a".
    if (StripPrefix && !V.empty() && V.front() == ';') V.remove_prefix(1);
    List->Add(std::string(V));
  }
  return true;
}

void TKVRParserStruct::ReadIntegers(std::string_view Path, TIntegerList* List) const {
  if (!List) return;
  List->Clear();
  const TKVRParserStruct* N = Target(Path);
  if (!N) return;
  for (const TKVRParserStruct* C : N->FChildren) List->Add(C->GetAsInteger());
}


// Components beyond Count are not written, and nothing here removes children they may have from an
// earlier write.
void TKVRParserStruct::WriteSingles(std::string_view Path, const float* V, int Count, const std::string_view* Names) {
  TKVRParserStruct* N = ForceTarget(Path);
  for (int I = 0; I < Count; ++I) N->WriteSingle(Names[I], V[I]);
}

void TKVRParserStruct::WriteVector(std::string_view Path, const TVector4f& V, int Count) {
  WriteSingles(Path, &V.X, ClampCount(Count, 4), cVectorNames);
}
void TKVRParserStruct::WriteAffineVector(std::string_view Path, const TAffineVector& V, int Count) {
  WriteSingles(Path, &V.X, ClampCount(Count, 3), cVectorNames);
}
void TKVRParserStruct::WriteTexPoint(std::string_view Path, const TTexPoint& V) {
  const float F[2] = {V.S, V.T};
  WriteSingles(Path, F, 2, cVectorNames);
}
void TKVRParserStruct::WriteColor(std::string_view Path, const TVector4f& V, int Count) {
  WriteSingles(Path, &V.X, ClampCount(Count, 4), cColorNames);
}

void TKVRParserStruct::WriteStrings(std::string_view Path, const TStrings* List, bool AddPrefix) {
  // An empty path would name a child with an empty name, so it is refused; the node itself is
  // addressed with cParserSelf.
  if (!List || Path.empty()) return;
  ForceTarget(Path)->WriteLines(StringsToVector(List), false, AddPrefix);
}

void TKVRParserStruct::WriteIntegers(std::string_view Path, const TIntegerList* List) {
  if (!List) return;
  TKVRParserStruct* N = ForceTarget(Path);
  // Old entries must go first, because the loop only appends. A null list has already returned and
  // leaves the node as it was.
  N->Clear();
  const int Count = List->Count();
  // AppendChild makes a new node for each number, though all share the name "*". The values 3 and
  // 5 become two children, which ReadIntegers returns in the same order.
  for (int I = 0; I < Count; ++I) N->AppendChild("*")->FValue = IntToStr((*List)[I]);
}

bool TKVRParserStruct::ExchangeSingles(std::string_view Path, float* V, int Count, const std::string_view* Names) {
  // Only writing creates the node. When reading, a missing one gives false and V stays unchanged.
  TKVRParserStruct* N = IsWriting() ? ForceTarget(Path) : const_cast<TKVRParserStruct*>(Target(Path));
  if (!N) return false;
  for (int I = 0; I < Count; ++I) N->ExchangeSingle(V[I], Names[I]);
  // Tells that the node was there, not that each component was: the results of the single
  // exchanges are not looked at.
  return true;
}

bool TKVRParserStruct::ExchangeVector(TVector4f& V, std::string_view Path, int Count) {
  return ExchangeSingles(Path, &V.X, ClampCount(Count, 4), cVectorNames);
}
bool TKVRParserStruct::ExchangeAffineVector(TAffineVector& V, std::string_view Path, int Count) {
  return ExchangeSingles(Path, &V.X, ClampCount(Count, 3), cVectorNames);
}
bool TKVRParserStruct::ExchangeColor(TVector4f& V, std::string_view Path, int Count) {
  return ExchangeSingles(Path, &V.X, ClampCount(Count, 4), cColorNames);
}

bool TKVRParserStruct::ExchangeStrings(TStrings* List, std::string_view Path, bool Prefix) {
  if (!List || Path.empty()) return false;
  if (IsWriting()) {
    // Sets the Append argument of WriteLines, which WriteStrings leaves false.
    ForceTarget(Path)->WriteLines(StringsToVector(List), true, Prefix);
    return true;
  }
  return ReadStrings(Path, List, Prefix);
}

}  // namespace kvr
