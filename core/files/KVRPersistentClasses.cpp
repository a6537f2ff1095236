/*
 * Saves and restores objects as tagged binary archives and keeps a growable list of object
 * pointers that can itself be archived. Saving wraps a stream in a writer, puts the optional
 * signature first and lets the object write its values; loading mirrors this, with each tag
 * checked before its payload is used. Lists write class names, from which loading creates the
 * objects through the class registry, and stand in for non-persistent objects with tokens from a
 * table that lives as long as the process. Writing and reading must go in the same order, since
 * the values carry types but no names.
 */
#include "core/files/KVRPersistentClasses.h"

#include <map>
#include <random>
#include <unordered_map>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {


// ---- TBinaryWriter ------------------------------------------------------------------------------

namespace {

void WriteTag(TStream* S, uint8_t Tag) { S->WriteBuffer(&Tag, 1); }

// The bytes are laid out by SetLE rather than copied from memory, so the archive is little-endian
// whatever the byte order of the machine.
template <class T>
void WriteLE(TStream* S, T Value) {
  unsigned char b[sizeof(T)];
  SetLE(b, static_cast<uint64_t>(Value), sizeof(T));
  S->WriteBuffer(b, sizeof(T));
}

}  // namespace

// A count of zero or less writes nothing, which lets WriteString pass on an empty string.
void TBinaryWriter::Write(const void* Buffer, int64_t Count) {
  if (Count > 0) FStream->WriteBuffer(Buffer, Count);
}

// Takes the smallest form that holds the value: -1 becomes vaInt8 and the byte FF, 200 no longer
// fits a signed byte and becomes vaInt16 with C8 00, 40000 becomes vaInt32. Readers must therefore
// accept all three tags for any integer.
void TBinaryWriter::WriteInteger(int32_t Value) {
  if (Value >= -128 && Value <= 127) {
    WriteTag(FStream, vaInt8);
    WriteLE<uint8_t>(FStream, static_cast<uint8_t>(static_cast<int8_t>(Value)));
  } else if (Value >= -32768 && Value <= 32767) {
    WriteTag(FStream, vaInt16);
    WriteLE<uint16_t>(FStream, static_cast<uint16_t>(static_cast<int16_t>(Value)));
  } else {
    WriteTag(FStream, vaInt32);
    WriteLE<uint32_t>(FStream, static_cast<uint32_t>(Value));
  }
}

// The tag is the value; no payload byte follows.
void TBinaryWriter::WriteBoolean(bool Value) { WriteTag(FStream, Value ? vaTrue : vaFalse); }

void TBinaryWriter::WriteString(const std::string& Value) {
  // A length of 255 still fits the one-byte form; from 256 on the length takes four bytes. The
  // length counts bytes, not characters.
  if (Value.size() <= 255) {
    WriteTag(FStream, vaString);
    WriteLE<uint8_t>(FStream, static_cast<uint8_t>(Value.size()));
  } else {
    if (Value.size() > 0x7FFFFFFFu) throw EWriteError(std::string(rtlmsg::SWriteError));
    WriteTag(FStream, vaLString);
    WriteLE<uint32_t>(FStream, static_cast<uint32_t>(Value.size()));
  }
  Write(Value.data(), static_cast<int64_t>(Value.size()));
}

// The payload is ten bytes on every platform, independent of the size of long double there.
void TBinaryWriter::WriteFloat(long double Value) {
  WriteTag(FStream, vaExtended);
  uint8_t b[10];
  ExtendedToBytes(Value, b);
  FStream->WriteBuffer(b, 10);
}

void TBinaryWriter::WriteListBegin() { WriteTag(FStream, vaList); }
// The closing vaNull is what EndOfList looks for, so no item in a list may begin with that tag.
void TBinaryWriter::WriteListEnd() { WriteTag(FStream, vaNull); }

// These two factories are the fallback of SaveToStream and LoadFromStream when the caller names no
// writer or reader class.
std::unique_ptr<TVirtualWriter> BinaryWriterClass(TStream* Stream) { return std::make_unique<TBinaryWriter>(Stream); }
std::unique_ptr<TVirtualReader> BinaryReaderClass(TStream* Stream) { return std::make_unique<TBinaryReader>(Stream); }

// ---- TBinaryReader ------------------------------------------------------------------------------

namespace {

template <class T>
T ReadLE(TStream* S) {
  unsigned char b[sizeof(T)];
  S->ReadBuffer(b, sizeof(T));
  return static_cast<T>(GetLE(b, sizeof(T)));
}

// A length read from the archive, checked against the bytes left before anything is allocated.
size_t CheckedLength(TStream* S, uint64_t Bytes) {
  // The position must already be behind the length field, which holds because callers read the
  // length while building the argument. A payload that ends exactly at the end of the stream
  // passes.
  const int64_t left = S->Size() - S->Position();
  if (left < 0 || Bytes > static_cast<uint64_t>(left)) throw EReadError(std::string(rtlmsg::SReadError));
  return static_cast<size_t>(Bytes);
}

}  // namespace

// Raises in every case, which is why the default branches that call it return no value.
void TBinaryReader::ReadTypeError() { throw EReadError(RtlMessage(rtlmsg::SReadTypeError, ClassName())); }

uint8_t TBinaryReader::ReadTag() { return ReadLE<uint8_t>(FStream); }

// Goes through ReadBuffer, so the result is either 0 for an empty request or the full Count; a
// partial count is never returned.
int64_t TBinaryReader::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  FStream->ReadBuffer(Buffer, Count);
  return Count;
}

// Peeks at the next tag and puts the position back, so the stream must be seekable. The caller
// still has to consume the tag with the matching read.
uint8_t TBinaryReader::NextValue() {
  const int64_t p = FStream->Position();
  const uint8_t tag = ReadTag();
  FStream->SetPosition(p);
  return tag;
}

int32_t TBinaryReader::ReadInteger() {
  switch (ReadTag()) {
    // The cast through the signed type of the same width restores the sign: the byte FF gives -1,
    // not 255.
    case vaInt8: return static_cast<int8_t>(ReadLE<uint8_t>(FStream));
    case vaInt16: return static_cast<int16_t>(ReadLE<uint16_t>(FStream));
    case vaInt32: return static_cast<int32_t>(ReadLE<uint32_t>(FStream));
    default: ReadTypeError();
  }
}

bool TBinaryReader::ReadBoolean() {
  switch (ReadTag()) {
    case vaFalse: return false;
    case vaTrue: return true;
    default: ReadTypeError();
  }
}

std::string TBinaryReader::ReadString() {
  std::string s;
  switch (ReadTag()) {
    case vaString: {
      s.resize(CheckedLength(FStream, ReadLE<uint8_t>(FStream)));
      break;
    }
    case vaLString:
    case vaUTF8String: {
      s.resize(CheckedLength(FStream, ReadLE<uint32_t>(FStream)));
      break;
    }
    case vaWString: {
      const uint32_t units = ReadLE<uint32_t>(FStream);
      // The doubling is done in 64 bits. In 32 bits a count of 0x80000001 would wrap to 2 bytes
      // and pass the check, while the string below would still be sized by the full count.
      std::string raw(CheckedLength(FStream, uint64_t(units) * 2), '\0');
      if (!raw.empty()) FStream->ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
      std::u16string w(units, u'\0');
      for (size_t i = 0; i < units; ++i) w[i] = static_cast<char16_t>(GetLE16(raw.data() + 2 * i));
      return Utf16ToUtf8(w);
    }
    default: ReadTypeError();
  }
  // The narrow code page is UTF-8, so UTF-8 strings are taken as they are.
  if (!s.empty()) FStream->ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
  return s;
}

long double TBinaryReader::ReadFloat() {
  if (ReadTag() != vaExtended) ReadTypeError();
  uint8_t b[10];
  FStream->ReadBuffer(b, 10);
  return BytesToExtended(b);
}

void TBinaryReader::ReadListBegin() {
  if (ReadTag() != vaList) ReadTypeError();
}

void TBinaryReader::ReadListEnd() {
  if (ReadTag() != vaNull) ReadTypeError();
}

// Leaves the vaNull in place; ReadListEnd has to follow to step over it.
bool TBinaryReader::EndOfList() { return NextValue() == vaNull; }

// ---- Tagged values off a bounded reader -----------------------------------------------------------

int32_t ReadArchiveInteger(TKVRBoundedReader& Reader) {
  // Takes the same tags as TBinaryReader::ReadInteger, but a wrong one marks the reader as failed
  // instead of raising. The 0 returned then looks like a real value, so callers have to check the
  // reader's state.
  switch (Reader.U8()) {
    case vaInt8: return Reader.I8();
    case vaInt16: return Reader.I16();
    case vaInt32: return Reader.I32();
    default: Reader.Fail(); return 0;
  }
}

bool ReadArchiveBoolean(TKVRBoundedReader& Reader) {
  const uint8_t tag = Reader.U8();
  if (tag != vaTrue && tag != vaFalse) Reader.Fail();
  // Ok is asked as well, so a failed reader gives false whatever the tag byte was. False alone
  // does not tell a stored false from a failure.
  return Reader.Ok() && tag == vaTrue;
}

std::string ReadArchiveString(TKVRBoundedReader& Reader) {
  switch (Reader.U8()) {
    case vaString: return Reader.String8();
    case vaLString:
    case vaUTF8String: return Reader.String32();
    case vaWString: {
      const uint32_t units = Reader.U32();
      // Room for the two-byte units is asked for before the string is allocated, so a damaged
      // count yields an empty string and not a huge allocation.
      if (!Reader.Need(units, 2)) return {};
      std::u16string w(units, u'\0');
      for (char16_t& c : w) c = static_cast<char16_t>(Reader.U16());
      return Utf16ToUtf8(w);
    }
    default: Reader.Fail(); return {};
  }
}

// ---- Class registry -----------------------------------------------------------------------------

namespace {
// The constant exists for its side effect: the list class is registered during static
// initialization, so that archives can hold lists within lists.
const bool GRegisterList = [] {
  RegisterClass<TPersistentObjectList>();
  return true;
}();
}  // namespace

// An unknown name and a registered class that is not a TPersistentObject both end in
// EClassNotFound. Ownership leaves p only after the cast has succeeded, so an instance of the
// wrong kind is freed on the way out.
std::unique_ptr<TPersistentObject> CreatePersistentObjectByName(const std::string& Name) {
  std::unique_ptr<TPersistent> p = RegisteredClasses().Create(Name);
  if (auto* po = dynamic_cast<TPersistentObject*>(p.get())) {
    p.release();
    return std::unique_ptr<TPersistentObject>(po);
  }
  throw EClassNotFound(RtlMessage(rtlmsg::SClassNotFound, Name));
}

// ---- TPersistentObject --------------------------------------------------------------------------

void TPersistentObject::Assign(const TPersistentObject* Source) {
  // Only an exact match of the dynamic types is copied by way of an archive, as a descendant may
  // write other values than its base. The copy thus holds just what WriteToArchive stores; state
  // left out of the archive is not carried over.
  if (Source && typeid(*Source) == typeid(*this)) {
    LoadFromString(Source->SaveToString());
    return;
  }
  // The qualified call goes to the base version directly; a virtual call could come back to the
  // overload below and from there to this one.
  TPersistent::Assign(Source);
}

void TPersistentObject::Assign(const TPersistent* Source) {
  if (auto* po = dynamic_cast<const TPersistentObject*>(Source)) {
    Assign(po);
    return;
  }
  TPersistent::Assign(Source);
}

TPersistentObject* TPersistentObject::CreateCopy() const {
  // The unique_ptr frees the new object if Assign raises; on success the caller owns the result.
  std::unique_ptr<TPersistentObject> copy(NewInstance());
  copy->Assign(this);
  return copy.release();
}

// The defaults store nothing. A descendant with state has to override both, reading exactly what
// it wrote.
void TPersistentObject::WriteToArchive(TVirtualWriter&) const {}
void TPersistentObject::ReadFromArchive(TVirtualReader&) {}

void TPersistentObject::SaveToStream(TStream* Stream, TVirtualWriterClass Writer) const {
  if (!Stream) return;
  std::unique_ptr<TVirtualWriter> w = (Writer ? Writer : BinaryWriterClass)(Stream);
  const std::string signature = ArchiveSignature();
  // The signature goes out as raw bytes, without tag or length, so the loader can compare it
  // before it interprets anything.
  if (!signature.empty()) w->Write(signature.data(), static_cast<int64_t>(signature.size()));
  WriteToArchive(*w);
}

void TPersistentObject::LoadFromStream(TStream* Stream, TVirtualReaderClass Reader) {
  if (!Stream) return;
  std::unique_ptr<TVirtualReader> r = (Reader ? Reader : BinaryReaderClass)(Stream);
  const std::string signature = ArchiveSignature();
  if (!signature.empty()) {
    std::string read(signature.size(), '\0');
    // Read straight from the stream so that the count can be checked: data shorter than the
    // signature is reported as a wrong signature, just like differing bytes.
    if (Stream->Read(read.data(), static_cast<int64_t>(read.size())) != static_cast<int64_t>(read.size()) ||
        read != signature)
      throw EInvalidFileSignature(std::string(rtlmsg::SInvalidFileSignature));
  }
  ReadFromArchive(*r);
}

// Without an explicit writer the object's own WriterClass decides, unlike SaveToString, which
// falls back to the binary writer. LoadFromFile mirrors this with ReaderClass.
void TPersistentObject::SaveToFile(const std::string& FileName, TVirtualWriterClass Writer) const {
  SaveFile(FileName, [&](TStream& s) { SaveToStream(&s, Writer ? Writer : WriterClass()); });
}

void TPersistentObject::LoadFromFile(const std::string& FileName, TVirtualReaderClass Reader) {
  std::unique_ptr<TStream> s = CreateFileStream(FileName, fmOpenRead | fmShareDenyWrite, false);
  LoadFromStream(s.get(), Reader ? Reader : ReaderClass());
}

std::string TPersistentObject::SaveToString(TVirtualWriterClass Writer) const {
  TStringStream s;
  SaveToStream(&s, Writer);
  return s.DataString();
}

void TPersistentObject::LoadFromString(const std::string& Data, TVirtualReaderClass Reader) {
  TStringStream s(Data);
  LoadFromStream(&s, Reader);
}

void TPersistentObject::RaiseUnknownArchiveVersion(int Version) const {
  RaiseUnknownArchiveVersionOfClass(std::string(ClassName()), Version);
}

void RaiseUnknownArchiveVersionOfClass(const std::string& ClassName, int Version) {
  throw EFilerException(ClassName + ": unknown archive version " + std::to_string(Version));
}

// ---- Tokens of non-persistent objects -----------------------------------------------------------

namespace {

// Tokens carry a tag of this process in their high bits, so a token from another run does not
// name an object of this one.
struct TTokenTable {
  int32_t Session;
  std::vector<TObject*> Objects;
  std::unordered_map<TObject*, int32_t> Tokens;
  TTokenTable() {
    std::random_device rd;
    // The session is 1 to 2047 in bits 20 to 30, so a token is positive and never 0, the value
    // kept for nil. The low 20 bits stay free for the object's index.
    Session = static_cast<int32_t>(1 + rd() % 2047) << 20;
  }
};

TTokenTable& Tokens() {
  static TTokenTable t;
  return t;
}

}  // namespace

// Gives an object the same token each time while the table is not restarted. The index is its
// one-based place in the table: with a session of 5 shifted by 20 bits (5242880), the third object
// gets 5242883. The table holds plain pointers and owns nothing.
int32_t ObjectArchiveToken(TObject* Object) {
  if (!Object) return 0;
  TTokenTable& t = Tokens();
  const auto it = t.Tokens.find(Object);
  if (it != t.Tokens.end()) return it->second;
  if (t.Objects.size() >= (1u << 20) - 1) {
    // The table is full: start over (older tokens then name nothing).
    t.Objects.clear();
    t.Tokens.clear();
  }
  t.Objects.push_back(Object);
  const int32_t token = t.Session | static_cast<int32_t>(t.Objects.size());
  t.Tokens[Object] = token;
  return token;
}

TObject* ObjectFromArchiveToken(int32_t Token) {
  if (Token == 0) return nullptr;
  TTokenTable& t = Tokens();
  const int32_t index = Token & ((1 << 20) - 1);
  // Both parts must match: the high bits have to be this session's, and the index has to lie
  // within the table. Anything else is logged and becomes nil rather than an error, so a list from
  // another run still loads.
  if ((Token & ~((1 << 20) - 1)) != t.Session || index < 1 || index > static_cast<int32_t>(t.Objects.size())) {
    DebugLogError("TPersistentObjectList: object token " + std::to_string(Token) + " is not of this process");
    return nullptr;
  }
  return t.Objects[static_cast<size_t>(index - 1)];
}

// ---- TPersistentObjectList ----------------------------------------------------------------------

TPersistentObjectList::~TPersistentObjectList() {
  // Frees no items. Whoever wants them gone calls Clean first, as FreeObjectListAndItems does.
  FCount = 0;
  FCapacity = 0;
}

// Grows by a fixed step, not by doubling. Add and Insert write into the new slot at once, so
// FGrowthDelta must be at least 1.
void TPersistentObjectList::Grow() { SetCapacity(FCapacity + FGrowthDelta); }

int TPersistentObjectList::Add(TObject* Item) {
  if (FCount == FCapacity) Grow();
  FItems[static_cast<size_t>(FCount)] = Item;
  return FCount++;
}

void TPersistentObjectList::AddNils(int N) {
  if (N <= 0) return;
  if (FCount + N > FCapacity) SetCapacity(FCount + N);
  // The slots are set explicitly because Delete, Pop and Clear only lower the count and may leave
  // old pointers behind it.
  for (int i = 0; i < N; ++i) FItems[static_cast<size_t>(FCount + i)] = nullptr;
  FCount += N;
}

// Returns the index of the first item added. The length is taken beforehand and the count raised
// only after the loop, so a list can be added to itself.
int TPersistentObjectList::AddObjects(const TPersistentObjectList* List) {
  if (!List) return 0;
  const int first = FCount;
  const int n = List->Count();
  if (FCount + n > FCapacity) SetCapacity(FCount + n);
  for (int i = 0; i < n; ++i) FItems[static_cast<size_t>(FCount + i)] = List->GetItem(i);
  FCount += n;
  return first;
}

// Index is not checked and must lie between 0 and FCount; FCount appends. The shift runs from the
// end so that no item is overwritten before it has moved.
void TPersistentObjectList::Insert(int Index, TObject* Item) {
  if (FCount == FCapacity) Grow();
  for (int i = FCount; i > Index; --i) FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i - 1)];
  FItems[static_cast<size_t>(Index)] = Item;
  ++FCount;
}

void TPersistentObjectList::Delete(int Index) { DeleteItems(Index, 1); }

// Closes the gap without freeing anything: removing 2 items at index 1 from A B C D E gives A D E.
// The range must lie within the list, as the count drops by N in any case.
void TPersistentObjectList::DeleteItems(int Index, int N) {
  if (N <= 0) return;
  for (int i = Index; i + N < FCount; ++i) FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i + N)];
  FCount -= N;
}

void TPersistentObjectList::Exchange(int I, int J) { std::swap(FItems[static_cast<size_t>(I)], FItems[static_cast<size_t>(J)]); }

// To is the final index of the item: moving 1 to 3 in A B C D gives A C D B.
void TPersistentObjectList::Move(int From, int To) {
  if (From == To) return;
  TObject* item = FItems[static_cast<size_t>(From)];
  if (From < To)
    for (int i = From; i < To; ++i) FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i + 1)];
  else
    for (int i = From; i > To; --i) FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i - 1)];
  FItems[static_cast<size_t>(To)] = item;
}

// Finds the first occurrence, so Remove takes out only one of several equal pointers. Searching
// for nil finds the first empty slot.
int TPersistentObjectList::IndexOf(const TObject* Item) const {
  for (int i = 0; i < FCount; ++i)
    if (FItems[static_cast<size_t>(i)] == Item) return i;
  return -1;
}

int TPersistentObjectList::Remove(TObject* Item) {
  const int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

TObject* TPersistentObjectList::Pop() {
  // Nil comes back for an empty list but also for a nil item, so only the count tells the two
  // apart.
  if (FCount == 0) return nullptr;
  return FItems[static_cast<size_t>(--FCount)];
}

// Drops nil slots and keeps the order of the rest: A, nil, B becomes A, B with a count of 2. The
// capacity stays.
void TPersistentObjectList::Pack() {
  int j = 0;
  for (int i = 0; i < FCount; ++i)
    if (FItems[static_cast<size_t>(i)]) FItems[static_cast<size_t>(j++)] = FItems[static_cast<size_t>(i)];
  FCount = j;
}

void TPersistentObjectList::SetCapacity(int N) {
  if (N == FCapacity) return;
  if (N < 0) N = 0;
  // Shrinking below the count cuts off the last items without freeing them.
  if (N < FCount) FCount = N;
  FItems.resize(static_cast<size_t>(N), nullptr);
  FItems.shrink_to_fit();
  FCapacity = N;
}

// Lowering the count keeps the capacity and frees no items; raising it fills the new places with
// nil.
void TPersistentObjectList::SetCount(int N) {
  if (N < 0) N = 0;
  if (N > FCapacity) SetCapacity(N);
  for (int i = FCount; i < N; ++i) FItems[static_cast<size_t>(i)] = nullptr;
  FCount = N;
}

void TPersistentObjectList::DeleteAndFree(int Index) {
  TObject* item = FItems[static_cast<size_t>(Index)];
  // Taken off the list before it is freed, so the item's destructor no longer finds itself there.
  Delete(Index);
  delete item;
}

int TPersistentObjectList::RemoveAndFree(TObject* Item) {
  const int i = Remove(Item);
  // An item that is not in the list is left alone.
  if (i >= 0) delete Item;
  return i;
}

// Works from the end because an item's destructor may take the item, or others, off this list. The
// count is read again at each step for the same reason. Slots are emptied but not removed; Clean
// follows with Clear.
void TPersistentObjectList::FreeItems() {
  for (int i = FCount - 1; i >= 0; --i) {
    if (i >= FCount) continue;  // freeing a later item removed this one already
    TObject* item = FItems[static_cast<size_t>(i)];
    delete item;
    // An item that did not remove itself leaves a nil slot, never a dangling pointer.
    if (i < FCount && FItems[static_cast<size_t>(i)] == item) FItems[static_cast<size_t>(i)] = nullptr;
  }
}

// Forgets the items without freeing them; the storage is kept unless FReleaseStorageOnClear is
// set.
void TPersistentObjectList::Clear() {
  FCount = 0;
  if (FReleaseStorageOnClear) SetCapacity(0);
}

void TPersistentObjectList::Clean() {
  FreeItems();
  Clear();
}

// Compare returns a negative number when its first argument comes first, and must be consistent,
// since the scans have no bounds check and rely on it to stop. Equal items may change their order.
void TPersistentObjectList::Sort(const TObjectListSortCompare& Compare) {
  if (FCount < 2) return;
  // Quicksort with the middle item as pivot and Hoare's partition, as the list always sorted.
  std::function<void(int, int)> quick = [&](int L, int R) {
    int i, j;
    do {
      i = L;
      j = R;
      // The pivot is held as a pointer, not as an index, because the swaps below can move it.
      TObject* p = FItems[static_cast<size_t>((L + R) >> 1)];
      do {
        while (Compare(FItems[static_cast<size_t>(i)], p) < 0) ++i;
        while (Compare(FItems[static_cast<size_t>(j)], p) > 0) --j;
        // Equal indexes also count as a swap, so that both step past each other and the loop ends.
        if (i <= j) {
          std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      // Only the left part recurses; the right part is handled by the outer loop with L moved up
      // to i.
      if (L < j) quick(L, j);
      L = i;
    } while (i < R);
  };
  quick(0, FCount - 1);
}

void TPersistentObjectList::RaiseIndexError() const { throw EListError(std::string(rtlmsg::SInvalidListIndex)); }

void TPersistentObjectList::AfterObjectCreatedByReader(TPersistentObject*) {}

void TPersistentObjectList::Assign(const TPersistentObject* Source) {
  // A plain list is copied item by pointer, so both lists then refer to the same objects, and only
  // one of them may free them. The items held here before are dropped, not freed. Descendant lists
  // take the inherited way and, for equal types, are copied through an archive.
  if (Source && typeid(*Source) == typeid(TPersistentObjectList)) {
    const auto* src = static_cast<const TPersistentObjectList*>(Source);
    FReleaseStorageOnClear = src->FReleaseStorageOnClear;
    FGrowthDelta = src->FGrowthDelta;
    FItems = src->FItems;
    FCapacity = src->FCapacity;
    FCount = src->FCount;
    return;
  }
  TPersistentObject::Assign(Source);
}

// Layout: version 0, list begin, the items, list end. The first value of an item tells its kind: a
// string is a class name met for the first time, an integer the index of an earlier one, a boolean
// introduces a token. Two objects of class A and one of B give "A", data, 0, data, "B", data.
void TPersistentObjectList::WriteToArchive(TVirtualWriter& Writer) const {
  Writer.WriteInteger(0);
  Writer.WriteListBegin();
  std::vector<std::string> classes;
  for (int i = 0; i < FCount; ++i) {
    TObject* item = FItems[static_cast<size_t>(i)];
    if (!item) {
      // Nil takes the form of a token of 0, so empty slots survive and later items keep their
      // index.
      Writer.WriteBoolean(false);
      Writer.WriteInteger(0);
    } else if (auto* po = dynamic_cast<TPersistentObject*>(item)) {
      const std::string name(po->ClassName());
      int index = -1;
      for (size_t k = 0; k < classes.size(); ++k)
        if (classes[k] == name) index = static_cast<int>(k);
      if (index < 0) {
        Writer.WriteString(name);
        classes.push_back(name);
      } else {
        Writer.WriteInteger(index);
      }
      po->WriteToArchive(Writer);
    } else {
      Writer.WriteBoolean(false);
      Writer.WriteInteger(ObjectArchiveToken(item));
    }
  }
  Writer.WriteListEnd();
}

namespace {

// Frees the objects a failed read created in List, and in the lists among them (at most
// MaxArchiveNesting deep). Items given by token are objects of this process and stay.
void FreeReadObjects(TPersistentObjectList& List) {
  // The pointers are copied and the list emptied first, so the destructors run while the list no
  // longer refers to the objects.
  std::vector<TObject*> items;
  for (int i = 0; i < List.Count(); ++i) items.push_back(List.GetItem(i));
  List.Clear();
  for (TObject* item : items) {
    auto* object = dynamic_cast<TPersistentObject*>(item);
    if (!object) continue;
    if (auto* nested = dynamic_cast<TPersistentObjectList*>(object)) FreeReadObjects(*nested);
    delete object;
  }
}

}  // namespace

void TPersistentObjectList::ReadFromArchive(TVirtualReader& Reader) {
  ReadFromArchiveWithHook(Reader, [this](TPersistentObject* o) { AfterObjectCreatedByReader(o); });
}

void TPersistentObjectList::ReadFromArchiveWithHook(TVirtualReader& Reader,
                                                    const std::function<void(TPersistentObject*)>& Hook) {
  // The counter sits in the reader because nested lists are read through the same one. The
  // destructor lowers it on every exit, errors included; when the constructor itself raises, no
  // destructor runs, so it takes its own step back first.
  struct TNesting {
    TVirtualReader& R;
    explicit TNesting(TVirtualReader& Reader) : R(Reader) {
      if (++R.ListNesting > MaxArchiveNesting) {
        --R.ListNesting;
        throw EReadError("Object lists nested deeper than " + std::to_string(MaxArchiveNesting));
      }
    }
    ~TNesting() { --R.ListNesting; }
  } nesting(Reader);
  // The objects held so far are freed even if the read then fails.
  Clean();
  const int version = Reader.ReadInteger();
  if (version != 0) RaiseUnknownArchiveVersion(version);
  Reader.ReadListBegin();
  // Filled in the order in which names appear, matching the writer's list, so that the indexes
  // mean the same classes.
  std::vector<std::string> classes;
  while (!Reader.EndOfList()) {
    const uint8_t tag = Reader.NextValue();
    std::string className;
    switch (tag) {
      case vaInt8:
      case vaInt16:
      case vaInt32: {
        const int32_t index = Reader.ReadInteger();
        // An index can only name a class already met in this list; nested lists count from 0 on
        // their own.
        if (index < 0 || index >= static_cast<int32_t>(classes.size())) throw Exception("Broken ObjectList archive");
        className = classes[static_cast<size_t>(index)];
        break;
      }
      case vaString:
      case vaLString:
        className = Reader.ReadString();
        classes.push_back(className);
        break;
      case vaFalse:
      case vaTrue:
        Reader.ReadBoolean();
        // An unresolvable token still adds a nil, which keeps the positions of the following
        // items.
        Add(ObjectFromArchiveToken(Reader.ReadInteger()));
        continue;
      default:
        throw Exception("Broken ObjectList archive");
    }
    std::unique_ptr<TPersistentObject> object = CreatePersistentObjectByName(className);
    // The hook sees the object before its data is read, so it can prepare the object but not look
    // at loaded values.
    if (Hook) Hook(object.get());
    try {
      object->ReadFromArchive(Reader);
    } catch (...) {
      // Nobody else holds what a half-read list read.
      if (auto* nested = dynamic_cast<TPersistentObjectList*>(object.get())) FreeReadObjects(*nested);
      throw;
    }
    // The list takes over the object only once it has been read completely; until then an error
    // frees it.
    Add(object.release());
  }
  Reader.ReadListEnd();
}

void FreeObjectListAndItems(TPersistentObjectList* List) {
  if (!List) return;
  // Needed before the delete, as the list's destructor leaves the items alive.
  List->Clean();
  delete List;
}

}  // namespace kvr
