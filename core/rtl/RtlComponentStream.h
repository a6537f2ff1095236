#pragma once
// The component stream: tagged binary values (TWriter/TReader).
//
// Every value is a one-byte tag (TValueType) and its payload, little-endian:
//   0 vaNull (end of a list)      1 vaList            2 vaInt8 (1 byte)   3 vaInt16 (2 bytes)
//   4 vaInt32 (4 bytes)           5 vaExtended (10-byte 80-bit float)     6 vaString (1-byte length, bytes)
//   7 vaIdent (1-byte length, bytes)          8 vaFalse           9 vaTrue
//  10 vaBinary (4-byte length, bytes)        11 vaSet (short strings, ended by an empty one)
//  12 vaLString (4-byte length, bytes)       13 vaNil            14 vaCollection (items, each a list
//     of properties, ended by vaNull)        15 vaSingle (4 bytes) 16 vaCurrency (8-byte integer,
//     value x 10000)                         17 vaDate (8-byte double)
//  18 vaWString (4-byte count of UTF-16 units, units)   19 vaInt64 (8 bytes)
//  20 vaUTF8String (4-byte length, bytes)
// The writer puts an integer in the smallest of tags 2, 3, 4 (19 for 64-bit values beyond 32 bits)
// and a string in tag 6 up to 255 bytes, tag 12 beyond; the reader also accepts tags 18 and 20
// for strings (turned into UTF-8).
// Raw bytes may lie between tagged values (Write/Read); NextValue peeks at the next tag without
// consuming it and EndOfList tells whether it is vaNull.
//
// Property lists (the framing of this engine's component streams): a sequence of properties,
// each its name as a short string (1-byte length and the bytes, no tag) followed by one tagged
// value, ended by vaNull. A binary property's value is vaBinary, the 4-byte length and the bytes
// its writer produced. An object declares its stored properties in
// TPersistent::DefineProperties(filer) with DefineProperty / DefineBinaryProperty;
// TWriter::WriteProperties writes those that have data and the end mark, TReader::ReadProperties
// reads a list and hands each property to the declaration of that name (names compare without
// regard to case); a property nobody declared raises EReadError "Property <name> does not exist".
//
// Readers check every length against what remains of the stream, and nesting while skipping
// values (at most 256 levels); damaged input raises EReadError ("Stream read error" when the
// stream ends early, "Invalid property value" for a tag that does not fit) and never reads out of
// bounds.
//
// Both classes buffer: the writer sends its buffer to the stream when it is full, on FlushBuffer
// and when it is destroyed; the reader reads ahead and, on FlushBuffer and when destroyed, puts
// the stream back at the position of the first byte it has not consumed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl/RtlComponent.h"

namespace kvr {

class TStream;
class TCollection;
class TCollectionItem;

enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};

// The 80-bit extended format: 64-bit mantissa with explicit integer bit, 15-bit biased exponent
// and sign, little-endian in 10 bytes.
void ExtendedToBytes(long double value, uint8_t bytes[10]) noexcept;
long double BytesToExtended(const uint8_t bytes[10]) noexcept;

class TReader;
class TWriter;

class TFiler {
public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  TFiler(TStream& stream, int bufSize);
  virtual ~TFiler();
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;

  TStream& Stream() const { return FStream; }
  // Declares a property with a tagged value: the writer writes it when hasData is set, the reader
  // calls readData when it meets it.
  virtual void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                              bool hasData) = 0;
  // Declares a binary property: writeData fills a stream that becomes the value; readData gets a
  // stream holding exactly the value's bytes.
  virtual void DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc& writeData,
                                    bool hasData) = 0;
  // The root object the filer works for (free for its users).
  TPersistent* Root() const { return FRoot; }
  void SetRoot(TPersistent* root) { FRoot = root; }
  // Sends (writer) or gives back (reader) the buffered bytes.
  virtual void FlushBuffer() = 0;

protected:
  TStream& FStream;
  std::vector<uint8_t> FBuffer;
  size_t FBufPos = 0;
  size_t FBufEnd = 0;
  TPersistent* FRoot = nullptr;
};

class TWriter : public TFiler {
public:
  explicit TWriter(TStream& stream, int bufSize = 4096);
  ~TWriter() override;

  void Write(const void* buffer, int64_t count);
  void WriteValue(TValueType value);
  void WriteInteger(int32_t value);
  void WriteInteger(int64_t value);
  void WriteBoolean(bool value);
  void WriteFloat(long double value);  // vaExtended
  void WriteSingle(float value);
  void WriteDate(double value);
  void WriteCurrency(int64_t scaledBy10000);
  void WriteString(std::string_view value);
  // "False", "True", "nil" and "Null" (in any case) go out as their own tags.
  void WriteIdent(std::string_view ident);
  void WriteSet(const std::vector<std::string>& names);
  void WriteBinary(const void* data, int64_t count);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // A short string without tag (names in property lists); longer than 255 bytes raises EWriteError.
  void WriteStr(std::string_view value);
  void WritePropName(std::string_view name) { WriteStr(name); }
  // vaCollection, then per item a list ended by vaNull holding what writeItem writes, then vaNull.
  void WriteCollection(const TCollection& collection, const std::function<void(TWriter&, TCollectionItem&)>& writeItem);
  // The object's declared properties and the end mark.
  void WriteProperties(TPersistent& object);

  void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;
  void FlushBuffer() override;
  // The stream position of the next byte written.
  int64_t Position() const;

private:
  void WriteBytes(const void* data, size_t count);
};

class TReader : public TFiler {
public:
  explicit TReader(TStream& stream, int bufSize = 4096);
  ~TReader() override;

  void Read(void* buffer, int64_t count);
  TValueType ReadValue();
  TValueType NextValue();
  bool EndOfList() { return NextValue() == vaNull; }
  int32_t ReadInteger();
  int64_t ReadInt64();
  bool ReadBoolean();
  // vaExtended, or an integer.
  long double ReadFloat();
  // vaSingle, or an integer.
  float ReadSingle();
  double ReadDate();
  int64_t ReadCurrency();
  std::string ReadString();
  // vaIdent, and the words of vaFalse, vaTrue, vaNil and vaNull.
  std::string ReadIdent();
  std::vector<std::string> ReadSet();
  std::vector<uint8_t> ReadBinary();
  void ReadListBegin();
  void ReadListEnd();
  std::string ReadStr();
  std::string ReadPropName() { return ReadStr(); }
  // Skips one value of any tag (lists, sets and collections with everything inside).
  void SkipValue();
  // Reads a vaCollection: clears the collection, adds one item per stored item and hands each to
  // readItem, which reads the item's list up to (not including) its end mark.
  void ReadCollection(TCollection& collection, const std::function<void(TReader&, TCollectionItem&)>& readItem);
  // Reads a property list into the object's declared properties.
  void ReadProperties(TPersistent& object);

  void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;
  void FlushBuffer() override;
  // The stream position of the next byte to be read.
  int64_t Position() const;

private:
  void Fill(size_t atLeast);
  uint8_t ReadByte();
  uint32_t ReadLength();  // a 4-byte length, checked against the bytes left
  int64_t Remaining() const;
  [[noreturn]] void PropValueError();
  void SkipValue(int depth);
  void SkipBytes(int64_t count);

  struct TDefinition {
    std::string Name;
    TReaderProc Read;
    TStreamProc ReadStream;
  };
  std::vector<TDefinition> FDefinitions;
  bool FCollecting = false;
};

}  // namespace kvr
