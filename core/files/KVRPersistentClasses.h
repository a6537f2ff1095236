#pragma once
// Persistent objects: a compact binary archive for object graphs. A TPersistentObject writes its
// fields to a TVirtualWriter and reads them back from a TVirtualReader, to and from a stream, a
// file or a string. TPersistentObjectList is the engine's growable list of object pointers, and
// archives its items together with their class names.
//
// Archive encoding (TBinaryWriter / TBinaryReader), one tag byte before every value:
//   0 end of list, 1 begin of list, 2 int8, 3 int16, 4 int32, 5 80-bit extended float,
//   6 string of at most 255 bytes (1-byte length), 8 False, 9 True,
//   12 longer string (32-bit length), 18 wide string (read only), 20 UTF-8 string (read only).
// Integers are written in the shortest form. Reading checks every length against what remains
// and raises EReadError on truncation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlComponentStream.h"

namespace kvr {

class TKVRBoundedReader;
class TStream;
class TPersistentObject;

// ---- Writers and readers ------------------------------------------------------------------------

class TVirtualWriter : public TObject {
public:
  explicit TVirtualWriter(TStream* Stream) : FStream(Stream) {}
  virtual ~TVirtualWriter() = default;
  TStream* Stream() const { return FStream; }
  virtual void Write(const void* Buffer, int64_t Count) = 0;
  virtual void WriteInteger(int32_t Value) = 0;
  virtual void WriteBoolean(bool Value) = 0;
  virtual void WriteString(const std::string& Value) = 0;
  virtual void WriteFloat(long double Value) = 0;
  virtual void WriteListBegin() = 0;
  virtual void WriteListEnd() = 0;

protected:
  TStream* FStream;
};

// The tags are the component stream's value types (vaNull, vaList, vaInt8, ...).

class TVirtualReader : public TObject {
public:
  explicit TVirtualReader(TStream* Stream) : FStream(Stream) {}
  virtual ~TVirtualReader() = default;
  TStream* Stream() const { return FStream; }
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual uint8_t NextValue() = 0;
  virtual int32_t ReadInteger() = 0;
  virtual bool ReadBoolean() = 0;
  virtual std::string ReadString() = 0;
  virtual long double ReadFloat() = 0;
  virtual void ReadListBegin() = 0;
  virtual void ReadListEnd() = 0;
  virtual bool EndOfList() = 0;

  // How many object lists are being read inside one another; TPersistentObjectList bounds it.
  int ListNesting = 0;

protected:
  TStream* FStream;
};

class TBinaryWriter : public TVirtualWriter {
public:
  using TVirtualWriter::TVirtualWriter;
  void Write(const void* Buffer, int64_t Count) override;
  void WriteInteger(int32_t Value) override;
  void WriteBoolean(bool Value) override;
  void WriteString(const std::string& Value) override;
  void WriteFloat(long double Value) override;
  void WriteListBegin() override;
  void WriteListEnd() override;
};

class TBinaryReader : public TVirtualReader {
public:
  using TVirtualReader::TVirtualReader;
  // Raw bytes; a short read raises EReadError.
  int64_t Read(void* Buffer, int64_t Count) override;
  // The next tag without consuming it; a stream at its end raises EReadError.
  uint8_t NextValue() override;
  int32_t ReadInteger() override;
  bool ReadBoolean() override;
  std::string ReadString() override;
  long double ReadFloat() override;
  void ReadListBegin() override;
  void ReadListEnd() override;
  bool EndOfList() override;

private:
  uint8_t ReadTag();
  [[noreturn]] void ReadTypeError();
};

// The tagged values TBinaryWriter writes, read off a bounded reader by formats that read their
// whole record before they apply it: a value of another kind, or one cut short, fails the reader
// (and gives 0, false or an empty string).
int32_t ReadArchiveInteger(TKVRBoundedReader& Reader);
bool ReadArchiveBoolean(TKVRBoundedReader& Reader);
std::string ReadArchiveString(TKVRBoundedReader& Reader);

// A writer or reader "class": makes one over a stream.
using TVirtualWriterClass = std::unique_ptr<TVirtualWriter> (*)(TStream* Stream);
using TVirtualReaderClass = std::unique_ptr<TVirtualReader> (*)(TStream* Stream);
std::unique_ptr<TVirtualWriter> BinaryWriterClass(TStream* Stream);
std::unique_ptr<TVirtualReader> BinaryReaderClass(TStream* Stream);

// ---- Persistent objects -------------------------------------------------------------------------

// Declares the class name and the virtual constructor of a persistent class:
//   class TMyList : public TPersistentObject { KVR_PERSISTENT_CLASS(TMyList) ... };
// Classes created by name from archives are registered in the run-time layer's class registry
// (RegisterClass<T>(), or RegisterPersistentClass<T>()).
#define KVR_PERSISTENT_CLASS(Name)                                                             \
public:                                                                                        \
  static const char* StaticClassName() { return #Name; }                                       \
  const char* ClassName() const override { return #Name; }                                     \
  ::kvr::TPersistentObject* NewInstance() const override { return new Name(); }                \
                                                                                               \
private:

class TPersistentObject : public TPersistent {
public:
  TPersistentObject() = default;
  ~TPersistentObject() override = default;

  // The name archives store: the run-time layer's class name (the C++ class name), which
  // KVR_PERSISTENT_CLASS spells out.
  static const char* StaticClassName() { return "TPersistentObject"; }
  virtual const char* ClassName() const { return TObject::ClassName().data(); }

  // The virtual constructor: a new, empty object of the same class.
  virtual TPersistentObject* NewInstance() const { return new TPersistentObject(); }

  // From an object of exactly this class: a deep copy through the archive. Other sources go to
  // the persistent class's assign, which raises EConvertError for unrelated classes.
  virtual void Assign(const TPersistentObject* Source);
  void Assign(const TPersistent* Source) override;
  // A new object of the same class, assigned from this one.
  virtual TPersistentObject* CreateCopy() const;

  // Bytes written raw before the archive and checked on reading; empty turns the check off.
  virtual std::string ArchiveSignature() const { return {}; }
  virtual TVirtualWriterClass WriterClass() const { return BinaryWriterClass; }
  virtual TVirtualReaderClass ReaderClass() const { return BinaryReaderClass; }
  virtual void WriteToArchive(TVirtualWriter& Writer) const;
  virtual void ReadFromArchive(TVirtualReader& Reader);

  virtual void SaveToStream(TStream* Stream, TVirtualWriterClass Writer = nullptr) const;
  virtual void LoadFromStream(TStream* Stream, TVirtualReaderClass Reader = nullptr);
  // A save through the file layer (SaveFile): nothing when it cannot begin, raises when writing
  // fails; the old file stays intact either way.
  virtual void SaveToFile(const std::string& FileName, TVirtualWriterClass Writer = nullptr) const;
  virtual void LoadFromFile(const std::string& FileName, TVirtualReaderClass Reader = nullptr);
  virtual std::string SaveToString(TVirtualWriterClass Writer = nullptr) const;
  virtual void LoadFromString(const std::string& Data, TVirtualReaderClass Reader = nullptr);

  // Raises EFilerException "<class>: unknown archive version <n>".
  [[noreturn]] void RaiseUnknownArchiveVersion(int Version) const;
};

[[noreturn]] void RaiseUnknownArchiveVersionOfClass(const std::string& ClassName, int Version);

template <class T>
void RegisterPersistentClass() {
  RegisterClass<T>();
}
// A new object of a registered persistent class. Raises EClassNotFound "Class <name> not found"
// for an unknown name (and for a registered class that is not a persistent object).
std::unique_ptr<TPersistentObject> CreatePersistentObjectByName(const std::string& Name);

// ---- The list -----------------------------------------------------------------------------------

using TObjectListSortCompare = std::function<int(TObject* A, TObject* B)>;

// A growable list of object pointers (growth step 16). Indexes are not checked (callers keep them
// within 0..Count-1). The list frees its items only through Clean, FreeItems, DeleteAndFree,
// RemoveAndFree and FreeObjectListAndItems.
//
// Archived items: a persistent object as its class (name at first appearance, then the index of
// the class in this archive) followed by its fields; nil as False and 0; any other object as
// False and a token of this process, so in-process copies keep such items, while a token read in
// another process gives nil (and a log line).
class TPersistentObjectList : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TPersistentObjectList)

public:
  TPersistentObjectList() = default;
  ~TPersistentObjectList() override;

  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }
  int GrowthDelta() const { return FGrowthDelta; }
  void SetGrowthDelta(int Delta) { FGrowthDelta = Delta; }
  bool ReleaseStorageOnClear() const { return FReleaseStorageOnClear; }
  void SetReleaseStorageOnClear(bool Flag) { FReleaseStorageOnClear = Flag; }

  int Add(TObject* Item);
  int Push(TObject* Item) { return Add(Item); }
  void AddNils(int N);
  int AddObjects(const TPersistentObjectList* List);
  void Insert(int Index, TObject* Item);
  void Delete(int Index);
  void DeleteItems(int Index, int N);
  void Exchange(int I, int J);
  void Move(int From, int To);
  TObject* GetItem(int Index) const { return FItems[static_cast<size_t>(Index)]; }
  void SetItem(int Index, TObject* Item) { FItems[static_cast<size_t>(Index)] = Item; }
  TObject* First() const { return GetItem(0); }
  TObject* Last() const { return GetItem(FCount - 1); }
  int IndexOf(const TObject* Item) const;
  int Remove(TObject* Item);
  TObject* Pop();
  void Pack();
  void SetCapacity(int N);
  void SetCount(int N);
  void DeleteAndFree(int Index);
  int RemoveAndFree(TObject* Item);
  void FreeItems();
  virtual void Clear();
  virtual void Clean();
  void Sort(const TObjectListSortCompare& Compare);
  [[noreturn]] virtual void RaiseIndexError() const;
  virtual void AfterObjectCreatedByReader(TPersistentObject* Object);

  using TPersistentObject::Assign;
  void Assign(const TPersistentObject* Source) override;
  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;
  // ReadFromArchive with a hook called for every object created (before its fields are read).
  // Lists nest at most MaxArchiveNesting deep (EReadError beyond). A nested list whose reading
  // fails frees everything it read; the outermost list keeps the items read before the damage.
  static constexpr int MaxArchiveNesting = 256;
  void ReadFromArchiveWithHook(TVirtualReader& Reader, const std::function<void(TPersistentObject*)>& Hook);

private:
  void Grow();
  std::vector<TObject*> FItems;  // FCapacity slots, FCount in use
  int FCount = 0;
  int FCapacity = 0;
  int FGrowthDelta = 16;
  bool FReleaseStorageOnClear = true;
};

// Nil is ignored; otherwise the items are freed, then the list.
void FreeObjectListAndItems(TPersistentObjectList* List);

// The process-local token under which a non-persistent object is archived, and back (nullptr
// for 0 or a token this process did not issue).
int32_t ObjectArchiveToken(TObject* Object);
TObject* ObjectFromArchiveToken(int32_t Token);

}  // namespace kvr
