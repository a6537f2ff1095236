#pragma once
// Little-endian fields in byte strings, for the readers and writers of the archive formats.
#include <cstdint>
#include <cstring>
#include <string>

namespace kvr {

inline void PutLE(std::string& Out, uint64_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

inline uint64_t GetLE(const char* P, int Bytes) {
  uint64_t v = 0;
  for (int i = Bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(P[i]);
  return v;
}

// Reads fields from a byte range and reports whether enough bytes remained; a failed read leaves
// the cursor where it was.
class TByteCursor {
public:
  TByteCursor(const char* Data, size_t Size) : FData(Data), FSize(Size) {}
  explicit TByteCursor(const std::string& S) : TByteCursor(S.data(), S.size()) {}
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }
  void Skip(size_t N) { FPos += N < Remaining() ? N : Remaining(); }
  template <class T>
  bool Get(T& Value) {
    if (Remaining() < sizeof(T)) return false;
    Value = static_cast<T>(GetLE(FData + FPos, static_cast<int>(sizeof(T))));
    FPos += sizeof(T);
    return true;
  }
  bool GetBytes(std::string& Out, size_t N) {
    if (Remaining() < N) return false;
    Out.assign(FData + FPos, N);
    FPos += N;
    return true;
  }

private:
  const char* FData;
  size_t FSize;
  size_t FPos = 0;
};

}  // namespace kvr
