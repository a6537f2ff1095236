/*
 * Reads and writes the little-endian fields of a binary stream and finds marker strings in it.
 * Strings, wide strings, blocks and tags share one shape, a signed 32-bit length followed by the
 * data, and that length is checked against the bytes left before any data are taken. The stream
 * routines work from the current position, so fields must be read in the order they were written.
 * The helpers at the end split and join integers and touch no stream.
 */
#include "core/files/KVRStreamFields.h"

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

namespace {

// Clamped to 0, so a position past the end counts as nothing left instead of giving a negative
// bound.
int64_t Remaining(TStream* Stream) { return std::max<int64_t>(Stream->Size() - Stream->Position(), 0); }

bool ReadInt32(TStream* Stream, int32_t& Value) {
  unsigned char b[4];
  if (Stream->Read(b, 4) != 4) return false;
  Value = static_cast<int32_t>(GetLE32(b));
  return true;
}

void WriteInt32(TStream* Stream, int32_t Value) {
  unsigned char b[4];
  SetLE(b, static_cast<uint32_t>(Value), 4);
  Stream->WriteBuffer(b, 4);
}

// The byte count of a field whose length was read: -1 when it cannot be read in full (the
// position then moves to the end, as far as the field could go).
int64_t FieldBytes(TStream* Stream, int32_t Length, int UnitSize) {
  // A zero or negative length leaves the position just after the length field, unlike an oversized
  // one, which moves it to the end.
  if (Length <= 0) return 0;
  // Widened before multiplying: a length of 0x7FFFFFFF with two-byte units is 4294967294 bytes,
  // which does not fit 32 bits.
  const int64_t bytes = int64_t(Length) * UnitSize;
  if (bytes > Remaining(Stream)) {
    Stream->Seek(0, TSeekOrigin::soEnd);
    return -1;
  }
  return bytes;
}

}  // namespace

void WriteStreamString(TStream* Stream, const std::string& Text) {
  if (!Stream) return;
  WriteInt32(Stream, static_cast<int32_t>(Text.size()));
  if (!Text.empty()) Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void ReadStreamString(TStream* Stream, std::string& Text) {
  Text.clear();
  int32_t length;
  if (!Stream || !ReadInt32(Stream, length)) return;
  const int64_t bytes = FieldBytes(Stream, length, 1);
  // Covers both the empty field (0) and the one that does not fit (-1); Text is already empty.
  if (bytes <= 0) return;
  Text.resize(static_cast<size_t>(bytes));
  // The second resize trims the text to the bytes actually delivered, so a short read leaves no
  // zero padding.
  Text.resize(static_cast<size_t>(Stream->Read(Text.data(), bytes)));
}

void WriteStreamWideString(TStream* Stream, const std::u16string& Text) {
  if (!Stream) return;
  // The prefix counts UTF-16 units, not bytes: a three-unit text stores 3 and then 6 bytes, low
  // byte first, and a surrogate pair counts as two.
  WriteInt32(Stream, static_cast<int32_t>(Text.size()));
  std::string bytes;
  for (char16_t c : Text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  if (!bytes.empty()) Stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void ReadStreamWideString(TStream* Stream, std::u16string& Text) {
  Text.clear();
  int32_t length;
  if (!Stream || !ReadInt32(Stream, length)) return;
  const int64_t bytes = FieldBytes(Stream, length, 2);
  if (bytes <= 0) return;
  std::string raw(static_cast<size_t>(bytes), '\0');
  raw.resize(static_cast<size_t>(Stream->Read(raw.data(), bytes)));
  // Halving drops an odd last byte after a short read: 5 bytes give 2 units.
  Text.resize(raw.size() / 2);
  for (size_t i = 0; i < Text.size(); ++i)
    Text[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                    static_cast<unsigned char>(raw[2 * i + 1]) << 8);
}

void WriteStreamInteger(TStream* Stream, int32_t Value) {
  if (Stream) WriteInt32(Stream, Value);
}

int32_t ReadStreamInteger(TStream* Stream) {
  int32_t v = 0;
  if (!Stream || !ReadInt32(Stream, v)) return 0;
  return v;
}

void SkipStreamBlock(TStream* Stream) {
  int32_t length;
  if (!Stream || !ReadInt32(Stream, length)) return;
  if (length <= 0) return;
  // A block of length 100 with only 30 bytes left moves the position by 30.
  Stream->SetPosition(Stream->Position() + std::min<int64_t>(length, Remaining(Stream)));
}

// Tests for a tag at the current position, ignoring case. The position moves past the tag only on
// a match with Consume set; a mismatch, a short read or a mere peek puts it back at the start.
bool MatchStreamTag(TStream* Stream, const std::string& Tag, bool Consume) {
  if (!Stream) return false;
  const int64_t start = Stream->Position();
  int32_t length = 0;
  bool match = false;
  // The stored length must equal the tag's own before the text is read, so a stray large number
  // here never sizes a buffer.
  if (ReadInt32(Stream, length) && length == static_cast<int32_t>(Tag.size()) && length <= Remaining(Stream)) {
    std::string text(Tag.size(), '\0');
    if (Stream->Read(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size()))
      match = SameText(text, Tag);
  }
  if (!match || !Consume) Stream->SetPosition(start);
  return match;
}

// Tries every byte offset from the current position, since a tag may follow data of any length. A
// match leaves the position after the tag: "Map" found at offset 10 ends at 10 + 4 + 3 = 17.
// Without a match the position ends at the end of the stream.
bool SeekStreamTag(TStream* Stream, const std::string& Tag) {
  if (!Stream) return false;
  const int64_t size = Stream->Size();
  const int32_t tagLength = static_cast<int32_t>(Tag.size());
  // A stream that keeps its bytes in memory is searched in place, with the same outcome.
  if (const uint8_t* bytes = StreamBytesInPlace(*Stream)) {
    const int64_t start = Stream->Position();
    if (start >= size) return false;
    for (int64_t p = start; p + 4 <= size; ++p) {
      // The bounds test must come before the view below is built, or a matching length near the
      // end would make it reach past the bytes.
      if (static_cast<int32_t>(GetLE32(bytes + p)) != tagLength || p + 4 + tagLength > size) continue;
      // The tag as written is the common case: equal bytes need no case-folding compare.
      const std::string_view text(reinterpret_cast<const char*>(bytes + p + 4), size_t(tagLength));
      if (text == Tag || SameText(text, Tag)) {
        Stream->SetPosition(p + 4 + tagLength);
        return true;
      }
    }
    Stream->SetPosition(size);
    return false;
  }
  std::string text;
  while (Stream->Position() < size) {
    const int64_t p = Stream->Position();
    int32_t length = 0;
    if (!ReadInt32(Stream, length)) {
      // Fewer than four bytes are left, so no tag can start here; the in-place search ends at the
      // same position.
      Stream->SetPosition(size);
      break;
    }
    if (length == tagLength) {
      const int64_t n = std::min<int64_t>(Remaining(Stream), length);
      text.resize(static_cast<size_t>(n));
      text.resize(static_cast<size_t>(Stream->Read(text.data(), n)));
      if (static_cast<int64_t>(text.size()) == length && SameText(text, Tag)) return true;
    }
    // Goes back to one byte after this candidate's start, because the real length field may
    // overlap the four bytes just read.
    Stream->SetPosition(p + 1);
  }
  return false;
}

// Accepts ASCII digits only, so a sign or a space fails; an empty text gives true.
bool IsDigitsOnly(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Low passes through uint32_t so that its sign does not spread into the upper half: High 1 and Low
// -1 give 0x1FFFFFFFF.
int64_t MakeInt64(int32_t High, int32_t Low) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(High)) << 32) | static_cast<uint32_t>(Low));
}

// The inverse of MakeInt64: 0x1FFFFFFFF splits into High 1 and Low -1.
void SplitInt64(int64_t Value, int32_t& High, int32_t& Low) {
  const uint64_t u = static_cast<uint64_t>(Value);
  High = static_cast<int32_t>(static_cast<uint32_t>(u >> 32));
  Low = static_cast<int32_t>(static_cast<uint32_t>(u));
}

// The low word comes first: 0x5678 and 0x1234 give 0x12345678.
int32_t JoinWords(uint16_t Low, uint16_t High) {
  return static_cast<int32_t>(static_cast<uint32_t>(Low) | static_cast<uint32_t>(High) << 16);
}

// Index 0 takes the low word and any other value the high one: index 1 of 0x12345678 is 0x1234.
uint16_t GetWordOf(int32_t Value, int Index) {
  return static_cast<uint16_t>(static_cast<uint32_t>(Value) >> (Index ? 16 : 0));
}

uint16_t JoinBytes(uint8_t Low, uint8_t High) { return static_cast<uint16_t>(Low | High << 8); }

uint8_t GetByteOf(uint16_t Value, int Index) { return static_cast<uint8_t>(Value >> (Index ? 8 : 0)); }

}  // namespace kvr
