// The package receive procedure and its typed readers. The input is a stream of packages received
// in pieces whose sizes the selector byte sets; every complete package is read field by field in
// an order its own bytes choose, and as the session's game and side records. A record pair that
// reads writes a package that reads back to the same records.
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "project/net/XLanManager.h"
#include "project/net/XPackage.h"

namespace {

// A stream that hands out at most Piece bytes per read, as a socket might.
class TPieceStream : public kvr::TStream {
public:
  TPieceStream(const uint8_t* Data, size_t Size, int64_t Piece) : FData(Data), FSize(int64_t(Size)), FPiece(Piece) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::min({Count, FPiece, FSize - FPos});
    if (n <= 0) return 0;
    std::memcpy(Buffer, FData + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, kvr::TSeekOrigin Origin) override {
    if (Origin == kvr::soBeginning) FPos = Offset;
    if (Origin == kvr::soCurrent) FPos += Offset;
    if (Origin == kvr::soEnd) FPos = FSize + Offset;
    return FPos;
  }
  int64_t Size() override { return FSize; }
  bool AtEnd() const { return FPos >= FSize; }

private:
  const uint8_t* FData;
  int64_t FSize, FPos = 0, FPiece;
};

void ReadFields(kvr::TXPackage& P) {
  const uint8_t order = P.GetSize() > 0 ? P.GetPayload()[0] : 0;
  for (int i = 0; i < 64 && P.GetRemaining() > 0; ++i) {
    switch ((order + i) % 12) {
      case 0: (void)P.ReadByte(); break;
      case 1: (void)P.ReadWord(); break;
      case 2: (void)P.ReadInt24(); break;
      case 3: (void)P.ReadInteger(); break;
      case 4: (void)P.ReadFloat(); break;
      case 5: (void)P.ReadPackedFloat(-1, 1); break;
      case 6: (void)P.ReadString(); break;
      case 7: (void)P.ReadShortString(); break;
      case 8: (void)P.ReadAffineVector(); break;
      case 9: (void)P.ReadBit(); break;
      case 10: (void)P.ReadSmallInt(); break;
      default: {
        uint8_t b[7];
        (void)P.ReadBuffer(b, 7);
      }
    }
  }
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TMemoryStream stream;
  kvr::TXPackage p;
  p.Init(kvr::cLanWelcome);
  p.WriteInteger(0x0100000A);
  kvr::TXLanServerInfoBase server;
  server.Name = "game";
  server.MapFile = "|a|b|c|256|256|5|1|0|0|0|||||||||";
  server.WriteTo(p);
  p.WriteInteger(1);
  kvr::TXLanClientInfo client;
  client.PlayerName = "red";
  client.WriteTo(p);
  p.WriteToStream(stream);
  p.Init(1200);
  p.WriteInt24(-1);
  p.WritePackedFloat(0.5f, 0, 1);
  p.BeginWriteBitFields();
  for (int i = 0; i < 11; ++i) p.WriteBit(i % 3 == 0);
  p.EndWriteBitFields();
  p.WriteShortString("short");
  p.WriteAffineVector({1, 2, 3});
  p.WriteToStream(stream);
  ASeeds.Add("two", WithSelector(5, stream.View()));
  ASeeds.Add("whole", WithSelector(0xFF, stream.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  TPieceStream stream(in.Data, in.Size, 1 + in.Selector % 32 + (in.Selector & 0x80 ? 4096 : 0));
  kvr::TXPackage p;
  p.Clear();
  for (int k = 0; k < 64 && !stream.AtEnd(); ++k) {
    // A receive takes as many calls as the pieces need; a refused length ends the stream.
    bool complete = false;
    for (int j = 0; j < 1 << 16 && !complete && !stream.AtEnd() && !p.IsOversized(); ++j) complete = p.ReadFromStream(stream);
    if (!complete) break;
    if (p.GetSize() > kvr::cMaxPackagePayload) std::abort();
    kvr::TXPackage copy;
    copy.Assign(&p);
    ReadFields(copy);
    copy.Seek(0);
    kvr::TXLanServerInfoBase server;
    kvr::TXLanClientInfo client;
    if (server.ReadFrom(copy) && client.ReadFrom(copy)) {
      kvr::TXPackage again;
      again.Init(p.GetCommand());
      server.WriteTo(again);
      client.WriteTo(again);
      kvr::TXLanServerInfoBase server2;
      kvr::TXLanClientInfo client2;
      if (!server2.ReadFrom(again) || !client2.ReadFrom(again)) std::abort();
      if (server2.Name != server.Name || server2.MapFile != server.MapFile || server2.Money != server.Money ||
          server2.FogOfWar != server.FogOfWar || client2.PlayerName != client.PlayerName || client2.ID != client.ID ||
          client2.StartState != client.StartState)
        std::abort();
    }
  }
  return 0;
}
