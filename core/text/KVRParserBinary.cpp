// The binary form of the structured text document: the signature 14 15 16 17 (hexadecimal), the
// section count and one node record per section (name, value, children), all integers 32-bit
// little-endian. The form also arrives from the network, so every count, length and nesting depth
// is checked against what remains of the stream before anything is read or allocated.
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"

namespace kvr {

namespace {

constexpr uint8_t cSignature[4] = {0x14, 0x15, 0x16, 0x17};
// The smallest node record: name length, value length and child count.
constexpr int64_t cMinRecord = 12;

void PutU32(std::string& Out, uint32_t V) {
  const char B[4] = {static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF),
                     static_cast<char>((V >> 16) & 0xFF), static_cast<char>((V >> 24) & 0xFF)};
  Out.append(B, 4);
}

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

// Reads node records from a stream through a buffer, never past the stream's end; at the end the
// stream is left just after the last byte consumed.
struct TKVRBinaryNodeReader {
  TStream& Stream;
  int64_t StreamLeft;  // bytes of the stream not yet in the buffer
  std::vector<char> Buf;
  size_t Pos = 0;

  explicit TKVRBinaryNodeReader(TStream& AStream) : Stream(AStream) {
    const int64_t Left = AStream.Size() - AStream.Position();
    StreamLeft = Left > 0 ? Left : 0;
  }

  int64_t Remaining() const { return static_cast<int64_t>(Buf.size() - Pos) + StreamLeft; }

  bool Need(size_t N) {
    if (Buf.size() - Pos >= N) return true;
    if (static_cast<int64_t>(N) > Remaining()) return false;
    Buf.erase(Buf.begin(), Buf.begin() + static_cast<std::ptrdiff_t>(Pos));
    Pos = 0;
    const int64_t Want = std::min<int64_t>(StreamLeft, std::max<int64_t>(static_cast<int64_t>(N - Buf.size()), 1 << 16));
    const size_t Old = Buf.size();
    Buf.resize(Old + static_cast<size_t>(Want));
    const int64_t Got = Stream.Read(Buf.data() + Old, Want);
    if (Got < Want) {
      Buf.resize(Old + static_cast<size_t>(Got > 0 ? Got : 0));
      StreamLeft = 0;
    } else {
      StreamLeft -= Got;
    }
    return Buf.size() - Pos >= N;
  }

  bool U32(uint32_t& V) {
    if (!Need(4)) return false;
    const auto* P = reinterpret_cast<const uint8_t*>(Buf.data() + Pos);
    V = static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
        (static_cast<uint32_t>(P[3]) << 24);
    Pos += 4;
    return true;
  }

  bool Text(std::string& S) {
    uint32_t Len = 0;
    if (!U32(Len) || static_cast<int64_t>(Len) > Remaining() || !Need(Len)) return false;
    S.assign(Buf.data() + Pos, Len);
    Pos += Len;
    return true;
  }

  // A count of records that each take at least cMinRecord bytes.
  bool Count(uint32_t& C) { return U32(C) && static_cast<int64_t>(C) * cMinRecord <= Remaining(); }

  bool Node(TKVRParserStruct* N, int Depth) {
    if (Depth > cParserMaxDepth) return false;
    uint32_t Children = 0;
    if (!Text(N->FName) || !Text(N->FValue) || !Count(Children)) return false;
    N->FChildren.reserve(Children);
    for (uint32_t I = 0; I < Children; ++I)
      if (!Node(new TKVRParserStruct(N), Depth + 1)) return false;
    return true;
  }

  // Gives back the bytes read ahead.
  void Finish() {
    const int64_t Unread = static_cast<int64_t>(Buf.size() - Pos);
    if (Unread > 0) Stream.Seek(-Unread, soCurrent);
    Buf.clear();
    Pos = 0;
  }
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
  if (!R.Need(4) || std::memcmp(R.Buf.data(), cSignature, 4) != 0) {
    R.Finish();
    return TBinaryLoad::NoSignature;
  }
  R.Pos = 4;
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
