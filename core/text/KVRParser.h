#pragma once
// The structured text document: a list of sections, each a tree of named nodes holding text values.
// Trees of any depth built through the API are freed, copied and written without recursion.
// Data classes load and save themselves through the typed read, write and exchange operations of a
// node, addressing descendants with dotted paths. The text form, the references between documents
// and the binary form are in KVRParserText.cpp and KVRParserBinary.cpp.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/KVRConversions.h"

namespace kvr {

class TStream;
class TStrings;
class TIntegerList;
struct TVector4f;
struct TAffineVector;
struct TTexPoint;
class TKVRParserEx;
class TKVRParserStruct;

// The value of a node that never received one: the one-character text of code 0. The text writer
// leaves it out; the binary form stores it as one byte 0.
inline const std::string cParserNoValue(1, '\0');
// The default path of every typed operation: the node itself. An empty path is not the node itself
// but names a child with an empty name.
inline constexpr std::string_view cParserSelf("\0", 1);

// Deepest nesting the readers of the text and binary forms accept (levels below a section).
inline constexpr int cParserMaxDepth = 512;

// A reference of a node to a node of another document (RefUrl) or of its own (RefUrl empty).
class TKVRParserRef {
public:
  std::string RefUrl;
  std::string RefKey;
};

// A table of value names as the enumeration name tables hold them.
using TKVRNameTable = std::span<const std::string_view>;

class TKVRParserStruct {
public:
  // A node with an empty name and no value; with a parent it is appended to the parent's children
  // and belongs to the parent's document.
  explicit TKVRParserStruct(TKVRParserStruct* AParent = nullptr);
  // Removes the node from its parent (or from its document's sections) and frees its subtree.
  virtual ~TKVRParserStruct();
  TKVRParserStruct(const TKVRParserStruct&) = delete;
  TKVRParserStruct& operator=(const TKVRParserStruct&) = delete;
  // Nodes come from per-thread slabs whose freed nodes are reused: documents of hundreds of
  // thousands of nodes load and free without a trip through the general allocator per node.
  static void* operator new(size_t Size);
  static void operator delete(void* P, size_t Size) noexcept;

  // ---- Fields ----
  TKVRParserStruct* Parent() const { return FParent; }
  TKVRParserEx* Document() const { return FDocument; }
  const std::string& Name() const { return FName; }
  void SetName(std::string_view AName) { FName.assign(AName); }
  const std::string& Value() const { return FValue; }
  void SetValue(std::string_view AValue) { FValue.assign(AValue); }
  bool HasValue() const { return !IsNoValue(FValue); }
  static bool IsNoValue(std::string_view AValue) { return AValue.size() == 1 && AValue[0] == '\0'; }
  static bool IsSelfPath(std::string_view APath) { return APath.size() == 1 && APath[0] == '\0'; }

  // ---- Children ----
  int GetCount() const { return static_cast<int>(FChildren.size()); }
  // The child at the index; none outside 0 .. count - 1.
  TKVRParserStruct* GetChild(int Index) const;
  const std::vector<TKVRParserStruct*>& Children() const { return FChildren; }
  int IndexOfChild(const TKVRParserStruct* Node) const;
  // The first child whose value equals the text without regard to case; -1 when none.
  int IndexOfValue(std::string_view Text) const;
  // Frees the children and puts the no-value marker back; name and reference stay.
  void Clear();
  // Takes the node out of its parent's children (or its document's sections) without freeing it.
  void Detach();
  // The dotted path from the section down to this node, without the section's name.
  std::string GetPath() const;
  // Copies a subtree into this node, merging children by name ("*" children are appended).
  void AssignStruct(const TKVRParserStruct* Source, bool ChildrenOnly);

  // ---- Paths ----
  TKVRParserStruct* FindChild(std::string_view Path) const;
  TKVRParserStruct* ForceChild(std::string_view Path);
  TKVRParserStruct* FindChildIndexed(std::string_view Path) const;
  bool PathExists(std::string_view Path) const;

  // ---- Reference ----
  bool HasReference() const;
  std::string GetRefUrl() const;
  std::string GetRefKey() const;
  void SetRefUrl(std::string_view Url);
  void SetRefKey(std::string_view Key);
  // Copies the children of the referenced node into this node; false when nothing was copied.
  bool ResolveReference();

  // ---- The node's own value ----
  bool GetAsBoolean() const;
  int32_t GetAsInteger() const;
  float GetAsSingle() const;
  std::u16string GetAsWideString() const;
  void SetAsBoolean(bool V);
  void SetAsInteger(int32_t V);
  void SetAsSingle(float V);
  void SetAsWideString(std::u16string_view V);

  // ---- Reading (the default when the node is missing or its text is refused) ----
  bool ReadBoolean(std::string_view Path = cParserSelf, bool Default = false) const;
  uint8_t ReadByte(std::string_view Path = cParserSelf, uint8_t Default = 0) const;
  uint16_t ReadWord(std::string_view Path = cParserSelf, uint16_t Default = 0) const;
  int32_t ReadInteger(std::string_view Path = cParserSelf, int32_t Default = 0) const;
  float ReadSingle(std::string_view Path = cParserSelf, float Default = 0) const;
  double ReadDouble(std::string_view Path = cParserSelf, double Default = 0) const;
  std::string ReadString(std::string_view Path = cParserSelf, std::string_view Default = {}) const;
  std::u16string ReadWideString(std::string_view Path = cParserSelf, std::u16string_view Default = {}) const;
  TVector4f ReadVector(std::string_view Path, const TVector4f& Default, int Count = 4) const;
  TAffineVector ReadAffineVector(std::string_view Path, const TAffineVector& Default, int Count = 3) const;
  TTexPoint ReadTexPoint(std::string_view Path, const TTexPoint& Default) const;
  TVector4f ReadColor(std::string_view Path, const TVector4f& Default, int Count = 4) const;
  bool ReadStrings(std::string_view Path, TStrings* List, bool StripPrefix = false) const;
  void ReadIntegers(std::string_view Path, TIntegerList* List) const;
  std::string ReadText(std::string_view Path, std::string_view Default = {}, bool StripPrefix = false) const;
  void ReadBooleanSet(std::string_view Path, TKVRNameTable Names, void* Set, int SetSize) const;

  // ---- Writing (the target is forced and its value replaced) ----
  void WriteBoolean(std::string_view Path, bool V);
  void WriteByte(std::string_view Path, uint8_t V);
  void WriteWord(std::string_view Path, uint16_t V);
  void WriteLongWord(std::string_view Path, uint32_t V);
  void WriteInteger(std::string_view Path, int32_t V);
  void WriteSingle(std::string_view Path, float V);
  void WriteDouble(std::string_view Path, double V);
  void WriteString(std::string_view Path, std::string_view V);
  void WriteWideString(std::string_view Path, std::u16string_view V);
  void WriteVector(std::string_view Path, const TVector4f& V, int Count = 4);
  void WriteAffineVector(std::string_view Path, const TAffineVector& V, int Count = 3);
  void WriteTexPoint(std::string_view Path, const TTexPoint& V);
  void WriteColor(std::string_view Path, const TVector4f& V, int Count = 4);
  void WriteStrings(std::string_view Path, const TStrings* List, bool AddPrefix = false);
  void WriteIntegers(std::string_view Path, const TIntegerList* List);
  void WriteText(std::string_view Path, std::string_view Text, bool AddPrefix = false);
  void WriteBooleanSet(std::string_view Path, TKVRNameTable Names, const void* Set, int SetSize);

  // ---- Writing only what differs from a default (an equal value removes the node) ----
  void WriteIntegerDef(std::string_view Path, int32_t V, int32_t Default);
  void WriteBooleanDef(std::string_view Path, bool V, bool Default);
  void WriteSingleDef(std::string_view Path, float V, float Default);
  void WriteStringDef(std::string_view Path, std::string_view V, std::string_view Default);

  // ---- Exchanging: writes when the document is writing, reads otherwise ----
  template <class TConvertor>
  bool ExchangeValue(typename TConvertor::TValue& Variable, std::string_view Path);
  bool ExchangeBoolean(bool& V, std::string_view Path);
  bool ExchangeByte(uint8_t& V, std::string_view Path);
  bool ExchangeWord(uint16_t& V, std::string_view Path);
  bool ExchangeInteger(int32_t& V, std::string_view Path);
  bool ExchangeSingle(float& V, std::string_view Path);
  bool ExchangeString(std::string& V, std::string_view Path);
  bool ExchangeVector(TVector4f& V, std::string_view Path, int Count = 4);
  bool ExchangeAffineVector(TAffineVector& V, std::string_view Path, int Count = 3);
  bool ExchangeColor(TVector4f& V, std::string_view Path, int Count = 4);
  bool ExchangeStrings(TStrings* List, std::string_view Path, bool Prefix = false);
  bool ExchangeText(std::string& Text, std::string_view Path, bool Prefix = false);
  // True when the exchanges on this node write (its document is writing).
  bool IsWriting() const;

  // ---- Binary form of this node and its subtree ----
  void SaveToBinaryStream(TStream& Stream) const;
  // Clears the node and reads a node record into it; false (node cleared) for damaged input.
  bool LoadFromBinaryStream(TStream& Stream);

private:
  friend class TKVRParserEx;
  friend struct TKVRParserTextReader;
  friend struct TKVRBinaryNodeReader;
  TKVRParserStruct* AppendChild(std::string_view AName);
  TKVRParserStruct* FindNamedChild(std::string_view AName) const;
  const TKVRParserStruct* Target(std::string_view Path) const;
  TKVRParserStruct* ForceTarget(std::string_view Path);
  void RemoveChild(TKVRParserStruct* Child);
  void SetDocumentDeep(TKVRParserEx* ADocument);
  bool IsSelfOrAncestorOf(const TKVRParserStruct* Node) const;
  void AssignFrom(const TKVRParserStruct* Source, bool ChildrenOnly);
  void CloneFrom(const TKVRParserStruct* Source);
  static void FreeNodes(std::vector<TKVRParserStruct*>& List);
  void WriteLines(const std::vector<std::string>& Lines, bool Append, bool Prefix);
  void WriteSingles(std::string_view Path, const float* V, int Count, const std::string_view* Names);
  bool ReadSingles(std::string_view Path, float* V, int Count, const std::string_view* Names) const;
  bool ExchangeSingles(std::string_view Path, float* V, int Count, const std::string_view* Names);

  TKVRParserStruct* FParent = nullptr;
  TKVRParserEx* FDocument = nullptr;
  std::vector<TKVRParserStruct*> FChildren;
  std::string FValue = cParserNoValue;
  std::string FName;
  std::unique_ptr<TKVRParserRef> FReference;
};

class TKVRParserEx {
public:
  TKVRParserEx();
  virtual ~TKVRParserEx();
  TKVRParserEx(const TKVRParserEx&) = delete;
  TKVRParserEx& operator=(const TKVRParserEx&) = delete;

  bool Writing() const { return FWriting; }
  void SetWriting(bool AWriting) { FWriting = AWriting; }
  int ErrorLine() const { return FErrorLine; }

  void Clear();
  int GetCount() const { return static_cast<int>(FSections.size()); }
  TKVRParserStruct* GetSection(int Index) const;
  const std::vector<TKVRParserStruct*>& Sections() const { return FSections; }
  // Adds a section (a new node when none is given) and resolves its reference at once.
  TKVRParserStruct* AddSection(TKVRParserStruct* Node, std::string_view Name = {},
                               std::string_view RefUrl = {}, std::string_view RefKey = {});
  // "Section.path" with optional indexes in square brackets; none when anything is missing.
  TKVRParserStruct* FindPath(std::string_view Path) const;

  // ---- Stored forms ----
  bool LoadFromFile(const std::string& FileName);
  bool LoadFromStream(TStream* Stream);
  // The text form saved through the file layer (SaveFile), making the folders: false when the
  // save cannot begin, raises when writing fails; the old file stays intact either way.
  bool SaveToFile(const std::string& FileName);
  bool SaveToStream(TStream* Stream);
  void SaveToBinaryStream(TStream& Stream) const;
  // Appends the sections of a binary form; false on a wrong signature or damaged input, in which
  // case no section of it is kept.
  bool LoadFromBinaryStream(TStream& Stream);

  // The text form over a text in memory (the stream forms call these). The writer puts each name
  // and value on its one line so that it reads back as one: line breaks and characters of code 0
  // become blanks, blanks at a value's ends are left out (the reader trims them), and braces that
  // would read as a reference become parentheses.
  bool LoadFromText(std::string_view Text);
  std::string SaveToText() const;

private:
  friend class TKVRParserStruct;
  friend struct TKVRParserTextReader;
  enum class TBinaryLoad { Loaded, NoSignature, Damaged };
  void RemoveSection(TKVRParserStruct* Node);
  TBinaryLoad LoadBinary(TStream& Stream);

  std::vector<TKVRParserStruct*> FSections;
  bool FWriting = true;
  int FErrorLine = -1;
};

// Free routines of the unit.
// The index of the name among Names[0..HighIndex], searched from the highest index down without
// regard to case; the default when absent.
int StringArrayIndexOf(TKVRNameTable Names, int HighIndex, std::string_view Name, int Default);
// False when the node is missing or its value is not true; otherwise Index becomes the position of
// the node's name among the names, and the result is whether it was found.
bool ParserStructNameIndex(TKVRNameTable Names, int HighIndex, const TKVRParserStruct* Node, int& Index);
// True for names the text form writes in square brackets: "*..." or a run of digits.
bool IsListIndexName(std::string_view Name);

}  // namespace kvr
