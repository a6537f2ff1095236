// The binary form of the structured text document: the signature 14 15 16 17 (hexadecimal), the
// section count and one node record per section (name, value, children), all integers 32-bit
// little-endian. The form also arrives from the network, so every count, length and nesting depth
// is checked against what remains of the stream before anything is read or allocated.
#include <cstring>
#include <string>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"

namespace kvr {

namespace {

constexpr uint8_t cSignature[4] = {0x14, 0x15, 0x16, 0x17};
// The smallest node record: name length, value length and child count.
constexpr int64_t cMinRecord = 12;

void PutU32(std::string& Out, uint32_t V) { PutLE(Out, V, 4); }

void PutText(std::string& Out, const std::string& S) {
  PutU32(Out, static_cast<uint32_t>(S.size()));
  Out += S;
}

// Writes in blocks so that large trees do not build one huge text.
class TBinWriter {
public:
  explicit TBinWriter(TStream& AStream) : FStream(AStream) {}
  ~TBinWriter() { Flush(); }
  std::string& Buffer() { return FBuf; }
  void MaybeFlush() {
    if (FBuf.size() >= (1u << 16)) Flush();
  }
  void Flush() {
    if (!FBuf.empty()) FStream.WriteBuffer(FBuf.data(), static_cast<int64_t>(FBuf.size()));
    FBuf.clear();
  }

private:
  TStream& FStream;
  std::string FBuf;
};

// The records of a subtree, each node before its children; iterative so that deep trees do not
// exhaust the stack.
void WriteNodeRecord(TBinWriter& W, const TKVRParserStruct* Root) {
  std::vector<const TKVRParserStruct*> Todo{Root};
  while (!Todo.empty()) {
    const TKVRParserStruct* N = Todo.back();
    Todo.pop_back();
    std::string& B = W.Buffer();
    PutText(B, N->Name());
    PutText(B, N->Value());
    PutU32(B, static_cast<uint32_t>(N->GetCount()));
    W.MaybeFlush();
    Todo.insert(Todo.end(), N->Children().rbegin(), N->Children().rend());
  }
}

}  // namespace

// Reads node records from what remains of a stream through the bounded reader; at the end the
// stream is left just after the last byte consumed.
struct TKVRBinaryNodeReader {
  TKVRBoundedReader R;

  explicit TKVRBinaryNodeReader(TStream& AStream) : R(AStream) {}

  // A count of records that each take at least cMinRecord bytes.
  bool Count(uint32_t& C) {
    C = R.U32();
    return R.Need(C, cMinRecord);
  }

  bool Node(TKVRParserStruct* N, int Depth) {
    if (Depth > cParserMaxDepth) return false;
    uint32_t Children = 0;
    N->FName = R.String32();
    N->FValue = R.String32();
    if (!Count(Children)) return false;
    N->FChildren.reserve(Children);
    for (uint32_t I = 0; I < Children; ++I)
      if (!Node(new TKVRParserStruct(N), Depth + 1)) return false;
    return true;
  }

  void Finish() { R.SeekStreamToCursor(); }
};

void TKVRParserStruct::SaveToBinaryStream(TStream& Stream) const {
  TBinWriter W(Stream);
  WriteNodeRecord(W, this);
}

bool TKVRParserStruct::LoadFromBinaryStream(TStream& Stream) {
  Clear();
  TKVRBinaryNodeReader R(Stream);
  const bool Ok = R.Node(this, 0);
  R.Finish();
  if (!Ok) Clear();
  return Ok;
}

void TKVRParserEx::SaveToBinaryStream(TStream& Stream) const {
  TBinWriter W(Stream);
  W.Buffer().append(reinterpret_cast<const char*>(cSignature), 4);
  PutU32(W.Buffer(), static_cast<uint32_t>(FSections.size()));
  for (const TKVRParserStruct* S : FSections) WriteNodeRecord(W, S);
}

TKVRParserEx::TBinaryLoad TKVRParserEx::LoadBinary(TStream& Stream) {
  TKVRBinaryNodeReader R(Stream);
  if (R.R.Peek(4) != std::string_view(reinterpret_cast<const char*>(cSignature), 4)) {
    R.Finish();
    return TBinaryLoad::NoSignature;
  }
  R.R.Skip(4);
  const size_t Before = FSections.size();
  uint32_t Count = 0;
  bool Ok = R.Count(Count);
  for (uint32_t I = 0; Ok && I < Count; ++I) {
    TKVRParserStruct* S = AddSection(nullptr);
    Ok = R.Node(S, 0);
  }
  R.Finish();
  if (Ok) return TBinaryLoad::Loaded;
  while (FSections.size() > Before) delete FSections.back();
  return TBinaryLoad::Damaged;
}

bool TKVRParserEx::LoadFromBinaryStream(TStream& Stream) { return LoadBinary(Stream) == TBinaryLoad::Loaded; }

}  // namespace kvr
