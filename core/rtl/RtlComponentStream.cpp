/*
 * Turns values into tagged bytes and back, with one buffer per filer between the calls and the
 * stream. On the writing side values gather in the buffer through WriteBytes, and on the reading
 * side Fill loads it ahead while Read and ReadByte consume it. An object's DefineProperties serves
 * both directions: the writer emits a property as soon as it is declared, while the reader first
 * collects the declarations and then matches the stored names against them. While a filer holds
 * buffered bytes, the stream's own position is not the logical one, so FlushBuffer must come
 * before any direct use of the stream.
 */
#include "core/rtl/RtlComponentStream.h"

#include <cfloat>
#include <cstring>

#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

// The converters below copy the memory of a long double unchanged, so a platform with another
// format must fail to compile instead of storing different bytes.
static_assert(LDBL_MANT_DIG == 64 && sizeof(long double) >= 10, "long double must be the 80-bit extended format");

// The value occupies the first 10 bytes of a long double; whatever follows is padding and is not
// stored.
void ExtendedToBytes(long double value, uint8_t bytes[10]) noexcept { std::memcpy(bytes, &value, 10); }

long double BytesToExtended(const uint8_t bytes[10]) noexcept {
  // Starting from zero gives the padding beyond the 10 copied bytes a defined content.
  long double value = 0;
  std::memcpy(&value, bytes, 10);
  return value;
}

namespace {
// Bounds the recursion of SkipValue, so that deeply nested input raises an error instead of
// exhausting the stack.
constexpr int kMaxNesting = 256;

template <typename T>
void PutLE(uint8_t* p, T v) {
  // Copying bytes instead of storing through a cast pointer matters because the payload starts
  // right after a one-byte tag and is usually misaligned.
  std::memcpy(p, &v, sizeof(T));  // the target is little-endian
}
}  // namespace

// =============================================================================================
// TFiler
// =============================================================================================

TFiler::TFiler(TStream& stream, int bufSize) : FStream(stream) {
  // The minimum of 64 also covers zero and negative sizes; with an empty buffer the reader's
  // Fill(1) would have no room to load even a tag.
  FBuffer.resize(static_cast<size_t>(bufSize < 64 ? 64 : bufSize));
}

TFiler::~TFiler() = default;

// =============================================================================================
// TWriter
// =============================================================================================

TWriter::TWriter(TStream& stream, int bufSize) : TFiler(stream, bufSize) {}

TWriter::~TWriter() {
  // A destructor cannot report a failed write; callers that must know call FlushBuffer first.
  try {
    FlushBuffer();
  } catch (...) {
  }
}

// The position is reset before the write, so if the stream throws, these bytes are dropped and the
// destructor does not try to send them again.
void TWriter::FlushBuffer() {
  if (FBufPos == 0) return;
  const size_t n = FBufPos;
  FBufPos = 0;
  FStream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(n));
}

// The stream lags behind by the bytes still buffered: at stream position 4096 with 10 bytes
// waiting, the next byte goes to 4106.
int64_t TWriter::Position() const { return FStream.Position() + static_cast<int64_t>(FBufPos); }

// Earlier bytes are flushed before a large block goes straight to the stream, which keeps the
// order. With a 4096-byte buffer holding 4000 bytes, 100 more do not fit in the 96 left, so the
// 4000 are sent and the 100 are buffered; a block of 5000 would bypass the buffer.
void TWriter::WriteBytes(const void* data, size_t count) {
  if (count > FBuffer.size() - FBufPos) {
    FlushBuffer();
    if (count >= FBuffer.size()) {
      FStream.WriteBuffer(data, static_cast<int64_t>(count));
      return;
    }
  }
  std::memcpy(FBuffer.data() + FBufPos, data, count);
  FBufPos += count;
}

// Writes raw bytes without a tag, so the reader must know their count. Zero and negative counts
// write nothing.
void TWriter::Write(const void* buffer, int64_t count) {
  if (count > 0) WriteBytes(buffer, static_cast<size_t>(count));
}

void TWriter::WriteValue(TValueType value) {
  const uint8_t b = value;
  WriteBytes(&b, 1);
}

// The ranges are tested from the narrowest up. For example, 100 takes 2 bytes with its tag, 200
// exceeds the signed byte and takes 3, and 70000 takes 5.
void TWriter::WriteInteger(int32_t value) {
  uint8_t buf[5];
  if (value >= -128 && value <= 127) {
    buf[0] = vaInt8;
    buf[1] = static_cast<uint8_t>(static_cast<int8_t>(value));
    WriteBytes(buf, 2);
  } else if (value >= -32768 && value <= 32767) {
    buf[0] = vaInt16;
    PutLE(buf + 1, static_cast<int16_t>(value));
    WriteBytes(buf, 3);
  } else {
    buf[0] = vaInt32;
    PutLE(buf + 1, value);
    WriteBytes(buf, 5);
  }
}

void TWriter::WriteInteger(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    // The cast selects the 32-bit overload; without it the call would recurse into this one.
    WriteInteger(static_cast<int32_t>(value));
    return;
  }
  uint8_t buf[9];
  buf[0] = vaInt64;
  PutLE(buf + 1, value);
  WriteBytes(buf, 9);
}

void TWriter::WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }

void TWriter::WriteFloat(long double value) {
  uint8_t buf[11];
  buf[0] = vaExtended;
  ExtendedToBytes(value, buf + 1);
  WriteBytes(buf, 11);
}

void TWriter::WriteSingle(float value) {
  uint8_t buf[5];
  buf[0] = vaSingle;
  PutLE(buf + 1, value);
  WriteBytes(buf, 5);
}

void TWriter::WriteDate(double value) {
  uint8_t buf[9];
  buf[0] = vaDate;
  PutLE(buf + 1, value);
  WriteBytes(buf, 9);
}

// Expects the amount already multiplied by 10000, so 1.5 is passed as 15000.
void TWriter::WriteCurrency(int64_t scaledBy10000) {
  uint8_t buf[9];
  buf[0] = vaCurrency;
  PutLE(buf + 1, scaledBy10000);
  WriteBytes(buf, 9);
}

void TWriter::WriteString(std::string_view value) {
  if (value.size() <= 255) {
    uint8_t head[2] = {vaString, static_cast<uint8_t>(value.size())};
    WriteBytes(head, 2);
  } else {
    // The length field is a signed 32-bit integer, so a longer string is refused before any byte
    // of it is written.
    if (value.size() > INT32_MAX) throw EWriteError(std::string(rtlmsg::SWriteError));
    uint8_t head[5];
    head[0] = vaLString;
    PutLE(head + 1, static_cast<int32_t>(value.size()));
    WriteBytes(head, 5);
  }
  WriteBytes(value.data(), value.size());
}

void TWriter::WriteStr(std::string_view value) {
  if (value.size() > 255) throw EWriteError(std::string(rtlmsg::SWriteError));
  const uint8_t len = static_cast<uint8_t>(value.size());
  WriteBytes(&len, 1);
  WriteBytes(value.data(), value.size());
}

// The four reserved words lose their spelling: "TRUE" is stored as a tag alone and ReadIdent
// returns it as "True".
void TWriter::WriteIdent(std::string_view ident) {
  if (SameText(ident, "False")) WriteValue(vaFalse);
  else if (SameText(ident, "True")) WriteValue(vaTrue);
  else if (SameText(ident, "Null")) WriteValue(vaNull);
  else if (SameText(ident, "nil")) WriteValue(vaNil);
  else {
    WriteValue(vaIdent);
    WriteStr(ident);
  }
}

// The empty string is the end mark, so the names themselves must not be empty; a name over 255
// bytes raises from WriteStr.
void TWriter::WriteSet(const std::vector<std::string>& names) {
  WriteValue(vaSet);
  for (const std::string& n : names) WriteStr(n);
  WriteStr("");
}

void TWriter::WriteBinary(const void* data, int64_t count) {
  if (count < 0 || count > INT32_MAX) throw EWriteError(std::string(rtlmsg::SWriteError));
  uint8_t head[5];
  head[0] = vaBinary;
  PutLE(head + 1, static_cast<int32_t>(count));
  WriteBytes(head, 5);
  Write(data, count);
}

// Must stay in step with ReadCollection and SkipValue. An empty collection is just two bytes, the
// vaCollection tag and the closing vaNull.
void TWriter::WriteCollection(const TCollection& collection,
                              const std::function<void(TWriter&, TCollectionItem&)>& writeItem) {
  WriteValue(vaCollection);
  for (int i = 0; i < collection.Count(); ++i) {
    WriteListBegin();
    writeItem(*this, *collection.Items(i));
    WriteListEnd();
  }
  WriteListEnd();
}

void TWriter::WriteProperties(TPersistent& object) {
  object.DefineProperties(*this);
  WriteListEnd();
}

// Acts at once, while the object's DefineProperties is still running. Without data even the name
// is left out, because a reader expects a value after each name. The callback must write exactly
// one tagged value.
void TWriter::DefineProperty(std::string_view name, const TReaderProc&, const TWriterProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  WritePropName(name);
  writeData(*this);
}

void TWriter::DefineBinaryProperty(std::string_view name, const TStreamProc&, const TStreamProc& writeData,
                                   bool hasData) {
  if (!hasData || !writeData) return;
  WritePropName(name);
  // The length precedes the bytes in the stream, so the data is gathered in memory first to learn
  // its size.
  TMemoryStream data;
  writeData(data);
  WriteBinary(data.Memory(), data.Size());
}

// =============================================================================================
// TReader
// =============================================================================================

TReader::TReader(TStream& stream, int bufSize) : TFiler(stream, bufSize) {}

// Called from this destructor because FlushBuffer is pure virtual in the base, where the reader's
// override is no longer reachable. A failing seek is swallowed, since a destructor must not throw.
TReader::~TReader() {
  try {
    FlushBuffer();
  } catch (...) {
  }
}

// Seeks back over what was read ahead: after loading 4096 bytes and consuming 10, it moves the
// stream by -4086 and the next Fill starts there.
void TReader::FlushBuffer() {
  const size_t unread = FBufEnd - FBufPos;
  FBufPos = FBufEnd = 0;
  if (unread != 0) FStream.Seek(-static_cast<int64_t>(unread), soCurrent);
}

int64_t TReader::Position() const { return FStream.Position() - static_cast<int64_t>(FBufEnd - FBufPos); }

// Counts the unread buffered bytes as well as those left in the stream. A stream position past the
// end counts as nothing left.
int64_t TReader::Remaining() const {
  const int64_t streamLeft = FStream.Size() - FStream.Position();
  return (streamLeft > 0 ? streamLeft : 0) + static_cast<int64_t>(FBufEnd - FBufPos);
}

// Makes at least that many unread bytes available in one contiguous run. The request must not
// exceed the buffer size; callers ask for 1 or for a remainder smaller than the buffer.
void TReader::Fill(size_t atLeast) {
  if (FBufEnd - FBufPos >= atLeast) return;
  if (FBufPos > 0) {
    // Moves the unread bytes to the front to make room behind them; the ranges may overlap, hence
    // memmove.
    std::memmove(FBuffer.data(), FBuffer.data() + FBufPos, FBufEnd - FBufPos);
    FBufEnd -= FBufPos;
    FBufPos = 0;
  }
  // A stream may deliver fewer bytes than asked, so reading repeats until the request is met; no
  // progress means the input ended.
  while (FBufEnd < atLeast) {
    const int64_t n = FStream.Read(FBuffer.data() + FBufEnd, static_cast<int64_t>(FBuffer.size() - FBufEnd));
    if (n <= 0) throw EReadError(std::string(rtlmsg::SReadError));
    FBufEnd += static_cast<size_t>(n);
  }
}

void TReader::Read(void* buffer, int64_t count) {
  if (count <= 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t have = FBufEnd - FBufPos;
  if (static_cast<uint64_t>(count) <= have) {
    std::memcpy(out, FBuffer.data() + FBufPos, static_cast<size_t>(count));
    FBufPos += static_cast<size_t>(count);
    return;
  }
  // Drains the buffer first, then takes the rest. With 3 bytes buffered and 10 wanted, Fill(7)
  // loads the emptied buffer from its start, 7 bytes are copied and reading goes on at index 7.
  std::memcpy(out, FBuffer.data() + FBufPos, have);
  FBufPos = FBufEnd = 0;
  const int64_t rest = count - static_cast<int64_t>(have);
  if (static_cast<uint64_t>(rest) >= FBuffer.size()) {
    FStream.ReadBuffer(out + have, rest);
  } else {
    Fill(static_cast<size_t>(rest));
    std::memcpy(out + have, FBuffer.data(), static_cast<size_t>(rest));
    FBufPos = static_cast<size_t>(rest);
  }
}

uint8_t TReader::ReadByte() {
  Fill(1);
  return FBuffer[FBufPos++];
}

// The check comes before callers allocate, so a damaged length cannot request memory for data that
// is not there.
uint32_t TReader::ReadLength() {
  int32_t len;
  Read(&len, 4);
  if (len < 0 || len > Remaining()) throw EReadError(std::string(rtlmsg::SReadError));
  return static_cast<uint32_t>(len);
}

void TReader::PropValueError() { throw EReadError(std::string(rtlmsg::SInvalidProperty)); }

TValueType TReader::ReadValue() { return static_cast<TValueType>(ReadByte()); }

TValueType TReader::NextValue() {
  Fill(1);
  return static_cast<TValueType>(FBuffer[FBufPos]);
}

// Accepts the three narrow tags and not vaInt64; the tag is already consumed when an unsuitable
// one raises.
int32_t TReader::ReadInteger() {
  switch (ReadValue()) {
    case vaInt8: {
      int8_t v;
      Read(&v, 1);
      return v;
    }
    case vaInt16: {
      int16_t v;
      Read(&v, 2);
      return v;
    }
    case vaInt32: {
      int32_t v;
      Read(&v, 4);
      return v;
    }
    default:
      PropValueError();
  }
}

// Peeks first because ReadInteger consumes the tag itself; the other numeric readers fall back to
// it in the same way.
int64_t TReader::ReadInt64() {
  if (NextValue() == vaInt64) {
    ReadValue();
    int64_t v;
    Read(&v, 8);
    return v;
  }
  return ReadInteger();
}

bool TReader::ReadBoolean() {
  const TValueType t = ReadValue();
  if (t == vaTrue) return true;
  if (t == vaFalse) return false;
  PropValueError();
}

long double TReader::ReadFloat() {
  if (NextValue() == vaExtended) {
    ReadValue();
    uint8_t b[10];
    Read(b, 10);
    return BytesToExtended(b);
  }
  return ReadInteger();
}

float TReader::ReadSingle() {
  if (NextValue() == vaSingle) {
    ReadValue();
    float v;
    Read(&v, 4);
    return v;
  }
  return static_cast<float>(ReadInteger());
}

double TReader::ReadDate() {
  if (NextValue() == vaDate) {
    ReadValue();
    double v;
    Read(&v, 8);
    return v;
  }
  return ReadInteger();
}

int64_t TReader::ReadCurrency() {
  if (NextValue() == vaCurrency) {
    ReadValue();
    int64_t v;
    Read(&v, 8);
    return v;
  }
  // A plain integer holds whole units, so 3 becomes 30000 in the scaled form.
  return static_cast<int64_t>(ReadInteger()) * 10000;
}

std::string TReader::ReadStr() {
  const uint8_t len = ReadByte();
  std::string s(len, '\0');
  Read(s.data(), len);
  return s;
}

std::string TReader::ReadString() {
  switch (ReadValue()) {
    case vaString: {
      return ReadStr();
    }
    case vaLString:
    case vaUTF8String: {
      const uint32_t len = ReadLength();
      std::string s(len, '\0');
      Read(s.data(), len);
      return s;
    }
    case vaWString: {
      int32_t count;
      Read(&count, 4);
      // The count is in 2-byte units, and widening it to 64 bits before doubling keeps a large
      // count from overflowing.
      if (count < 0 || static_cast<int64_t>(count) * 2 > Remaining()) throw EReadError(std::string(rtlmsg::SReadError));
      std::u16string w(static_cast<size_t>(count), u'\0');
      Read(w.data(), static_cast<int64_t>(count) * 2);
      return Utf16ToUtf8(w);
    }
    default:
      PropValueError();
  }
}

std::string TReader::ReadIdent() {
  switch (ReadValue()) {
    case vaIdent: return ReadStr();
    case vaFalse: return "False";
    case vaTrue: return "True";
    case vaNil: return "nil";
    case vaNull: return "Null";
    default: PropValueError();
  }
}

std::vector<std::string> TReader::ReadSet() {
  if (ReadValue() != vaSet) PropValueError();
  std::vector<std::string> names;
  for (;;) {
    std::string n = ReadStr();
    if (n.empty()) break;
    names.push_back(std::move(n));
  }
  return names;
}

std::vector<uint8_t> TReader::ReadBinary() {
  if (ReadValue() != vaBinary) PropValueError();
  const uint32_t len = ReadLength();
  std::vector<uint8_t> data(len);
  Read(data.data(), len);
  return data;
}

void TReader::ReadListBegin() {
  if (ReadValue() != vaList) PropValueError();
}

void TReader::ReadListEnd() {
  if (ReadValue() != vaNull) PropValueError();
}

// Checks the whole count before consuming anything, then reads in steps of up to 256 bytes: 600
// goes as 256, 256 and 88.
void TReader::SkipBytes(int64_t count) {
  if (count > Remaining()) throw EReadError(std::string(rtlmsg::SReadError));
  uint8_t scratch[256];
  while (count > 0) {
    const int64_t n = count < 256 ? count : 256;
    Read(scratch, n);
    count -= n;
  }
}

void TReader::SkipValue() { SkipValue(0); }

void TReader::SkipValue(int depth) {
  // The outermost value has depth 0, so depth 256 still passes and 257 raises.
  if (depth > kMaxNesting) PropValueError();
  switch (ReadValue()) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      break;
    // EndOfList only peeks, so the end mark is consumed separately after the loop.
    case vaList:
      while (!EndOfList()) SkipValue(depth + 1);
      ReadValue();
      break;
    case vaInt8: SkipBytes(1); break;
    case vaInt16: SkipBytes(2); break;
    case vaInt32:
    case vaSingle: SkipBytes(4); break;
    case vaExtended: SkipBytes(10); break;
    case vaInt64:
    case vaCurrency:
    case vaDate: SkipBytes(8); break;
    case vaString:
    case vaIdent: SkipBytes(ReadByte()); break;
    case vaBinary:
    case vaLString:
    case vaUTF8String: SkipBytes(ReadLength()); break;
    case vaWString: {
      int32_t count;
      Read(&count, 4);
      if (count < 0) PropValueError();
      SkipBytes(static_cast<int64_t>(count) * 2);
      break;
    }
    case vaSet:
      for (;;) {
        const uint8_t len = ReadByte();
        if (len == 0) break;
        SkipBytes(len);
      }
      break;
    // Each item may have an integer in front, which is dropped, and then holds a list of untagged
    // names, each followed by a value. The inner ReadListEnd closes the item and the outer one the
    // collection.
    case vaCollection:
      while (!EndOfList()) {
        const TValueType t = NextValue();
        if (t == vaInt8 || t == vaInt16 || t == vaInt32) ReadInteger();
        ReadListBegin();
        while (!EndOfList()) {
          SkipBytes(ReadByte());  // the property name
          SkipValue(depth + 1);
        }
        ReadListEnd();
      }
      ReadListEnd();
      break;
    default:
      PropValueError();
  }
}

void TReader::ReadCollection(TCollection& collection,
                             const std::function<void(TReader&, TCollectionItem&)>& readItem) {
  if (ReadValue() != vaCollection) PropValueError();
  // The update bracket is closed on both paths, so a read error cannot leave the collection in its
  // updating state. The old items are already cleared by then and are not restored.
  collection.BeginUpdate();
  try {
    collection.Clear();
    while (!EndOfList()) {
      const TValueType t = NextValue();
      if (t == vaInt8 || t == vaInt16 || t == vaInt32) ReadInteger();
      TCollectionItem* item = collection.Add();
      // The callback must stop right at the item's end mark; leftover properties make ReadListEnd
      // raise.
      ReadListBegin();
      readItem(*this, *item);
      ReadListEnd();
    }
    ReadListEnd();
  } catch (...) {
    collection.EndUpdate();
    throw;
  }
  collection.EndUpdate();
}

// Only records the callback; ReadProperties calls it once the name turns up in the stream.
// Declarations made outside its collecting phase are ignored.
void TReader::DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc&, bool) {
  if (FCollecting && readData) FDefinitions.push_back(TDefinition{std::string(name), readData, {}});
}

void TReader::DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc&, bool) {
  if (FCollecting && readData) FDefinitions.push_back(TDefinition{std::string(name), {}, readData});
}

void TReader::ReadProperties(TPersistent& object) {
  FDefinitions.clear();
  FCollecting = true;
  try {
    object.DefineProperties(*this);
  } catch (...) {
    FCollecting = false;
    throw;
  }
  FCollecting = false;
  std::vector<TDefinition> definitions;
  // The list moves to a local so that a property callback may call ReadProperties on this same
  // reader for a nested object without clearing the definitions still in use here.
  definitions.swap(FDefinitions);
  while (!EndOfList()) {
    const std::string name = ReadPropName();
    const TDefinition* found = nullptr;
    for (const TDefinition& d : definitions)
      if (SameText(d.Name, name)) {
        // The first declaration wins if two share a name. A declared property absent from the
        // stream is simply not called, so the object keeps its current value.
        found = &d;
        break;
      }
    if (found == nullptr) throw EReadError("Property " + name + " does not exist");
    // An empty Read marks a definition made by DefineBinaryProperty, which fills ReadStream
    // instead.
    if (found->Read) {
      found->Read(*this);
    } else {
      if (ReadValue() != vaBinary) PropValueError();
      const uint32_t len = ReadLength();
      // The callback gets its own copy of the bytes, rewound to the start, so reading too few of
      // them does not shift the position of the next property.
      TMemoryStream data;
      data.SetSize(len);
      Read(data.Memory(), len);
      data.SetPosition(0);
      found->ReadStream(data);
    }
  }
  ReadListEnd();
}

}  // namespace kvr
