// Locale tables: named, ordered lists of key/text pairs that hold every text the game shows in
// the player's language, in three file forms (text, CSV and binary), and the list of tables that
// resolves include references ("%include(table;key)%") between them. Wide tables are read-only
// tables of UTF-16 texts.
//
// Lookups find the last entry of a key without regard to case (ASCII folding).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/logic/XStateMachineStack.h"

namespace kvr {

class TKVRParserStruct;
class TStream;

class TXLocaleTable {
public:
  TXLocaleTable();
  ~TXLocaleTable();
  TXLocaleTable(const TXLocaleTable&) = delete;
  TXLocaleTable& operator=(const TXLocaleTable&) = delete;

  std::string ID;
  std::string FileName;
  TXStateMachineStack& Entries() { return FEntries; }
  const TXStateMachineStack& Entries() const { return FEntries; }

  void Clear() { FEntries.Clear(); }
  int32_t GetCount() const { return FEntries.GetCount(); }
  std::string GetText(std::string_view AKey) const { return FEntries.GetValue(AKey); }
  void SetText(std::string_view AKey, std::string_view AText) { FEntries.SetValue(AKey, AText); }
  std::string GetKey(int32_t AIndex) const { return FEntries.GetKeyInd(AIndex); }
  std::string GetTextByIndex(int32_t AIndex) const { return FEntries.GetValueInd(AIndex); }
  void SetKey(int32_t AIndex, std::string_view AKey) { FEntries.SetKeyInd(AIndex, AKey); }
  void SetTextByIndex(int32_t AIndex, std::string_view AText) { FEntries.SetValueInd(AIndex, AText); }
  int32_t IndexOfKey(std::string_view AKey) const { return FEntries.IndexOfKey(AKey); }
  void Delete(int32_t AIndex) { FEntries.Delete(AIndex); }
  void Exchange(int32_t AIndex1, int32_t AIndex2) { FEntries.Exchange(AIndex1, AIndex2); }

  // Binary form. The load clears the table; a missing file leaves it empty; a damaged file is one
  // log line naming it and leaves the table empty.
  void LoadFromFile(const std::string& AFileName);
  // False, with one error line and the old file kept, when the table holds more entries than the
  // form can read back (32,767) or the save cannot begin; raises when writing fails (old file kept).
  bool SaveToFile(const std::string& AFileName) const;
  // Text form: key lines "@key", the text on the lines up to the next key line.
  void LoadFromTxtFile(const std::string& AFileName, bool AAppend);
  bool SaveToTxtFile(const std::string& AFileName) const;
  // CSV form: "key;text" lines, line breaks of the text as "@".
  void LoadFromCsvFile(const std::string& AFileName, bool AAppend);
  bool SaveToCsvFile(const std::string& AFileName, bool AQuoted) const;
  // The text form over a text in memory (the file forms call it).
  void LoadFromTxt(std::string_view AText, bool AAppend);

private:
  TXStateMachineStack FEntries;
};

class TXLocaleTableList {
public:
  // Deepest nesting of include references that ExpandIncludes resolves; a reference nested deeper
  // (a text that includes itself) is left unchanged.
  static constexpr int MaxIncludeDepth = 16;
  // Longest text an expansion grows to (beyond the text's own length): a reference whose
  // replacement would take it further is left unchanged (a text of several references that
  // include themselves would otherwise grow beyond any bound).
  static constexpr size_t MaxIncludeLength = size_t(1) << 20;

  TXLocaleTableList();
  ~TXLocaleTableList();
  TXLocaleTableList(const TXLocaleTableList&) = delete;
  TXLocaleTableList& operator=(const TXLocaleTableList&) = delete;

  std::string FileName;
  // Where references without a table identifier are looked up; not owned.
  TXLocaleTable* DefaultTable = nullptr;
  bool UseTags = false;

  // A new empty table whose ID is the former count.
  TXLocaleTable* Add();
  // Add, ID and FileName set; an existing file is loaded by extension ("txt" text form, "csv" CSV
  // form, anything else binary).
  TXLocaleTable* AddTable(std::string_view AID, const std::string& AFileName);
  void Delete(int32_t AIndex);
  void Clear();
  int32_t GetCount() const { return int32_t(FTables.size()); }
  // Nil outside the range.
  TXLocaleTable* GetItem(int32_t AIndex) const;
  int32_t IndexOfID(std::string_view AID) const;
  int32_t IndexOfFileName(std::string_view AFileName) const;

  std::string GetText(std::string_view AID, std::string_view AKey, bool AExpand) const;
  std::string GetTextByIndex(int32_t AIndex, std::string_view AKey, bool AExpand) const;
  static bool HasInclude(std::string_view AText);
  std::string ExpandIncludes(std::string_view AText) const;
  // Replaces every later text equal (without regard to case) to an earlier one by a reference to
  // it; the number of texts replaced.
  int32_t PackDuplicates();

  // The list file: a structured-text document whose first section holds one "*" item per table
  // with "FileName" and "ID". Table files named there are confined to the data and user folders.
  void LoadListFromFile(const std::string& AFileName);
  bool SaveListToFile(const std::string& AFileName) const;
  void LoadFromStruct(const TKVRParserStruct* ANode);
  void SaveToStruct(TKVRParserStruct* ANode) const;

private:
  struct TExpansion;
  std::string Expand(std::string_view AText, int ADepth, TExpansion& AState) const;

  std::vector<std::unique_ptr<TXLocaleTable>> FTables;
};

struct TXWideStackItem {
  std::string Key;
  std::u16string Text;
};

class TXWideStack {
public:
  void Clear();
  int32_t GetCount() const { return int32_t(FItems.size()); }
  const std::vector<TXWideStackItem>& Items() const { return FItems; }
  int32_t IndexOfKey(std::string_view AKey) const;
  std::u16string GetTextByIndex(int32_t AIndex) const;
  std::u16string GetText(std::string_view AKey) const { return GetTextByIndex(IndexOfKey(AKey)); }
  // A non-empty key that exists gets the text; any other key is appended.
  void SetText(std::string_view AKey, std::u16string_view AText);
  // "key=text": split at the first "="; no "=" gives a key with an empty text.
  void AddLine(std::u16string_view ALine);
  // Clears, then reads the wide form: a 32-bit entry count, per entry a 32-bit count of UTF-16
  // code units and the units. A count beyond the bytes left raises EReadError (the stack is left
  // empty); a count cut short by the end of the input gives an empty line.
  void LoadFromStream(TStream& AStream);

private:
  std::vector<TXWideStackItem> FItems;
  std::unordered_map<std::string, int32_t> FIndex;  // folded key -> last index
};

class TXWideTable {
public:
  TXWideStack& Entries() { return FEntries; }
  const TXWideStack& Entries() const { return FEntries; }
  int32_t MinChar = 0;
  int32_t MaxChar = 255;
  std::string FileName;
  std::string ID;

  void Clear() { FEntries.Clear(); }
  // Clears; reads an existing file (a damaged one is one log line naming it and leaves the table
  // empty); then UpdateCharRange.
  void LoadFromFile(const std::string& AFileName);
  std::u16string GetText(std::string_view AKey) const { return FEntries.GetText(AKey); }
  // The smallest and largest code unit of the texts (an empty text counts as 0).
  void UpdateCharRange();

private:
  TXWideStack FEntries;
};

class TXWideTableList {
public:
  TXWideTableList();
  ~TXWideTableList();
  TXWideTableList(const TXWideTableList&) = delete;
  TXWideTableList& operator=(const TXWideTableList&) = delete;

  std::string FileName;
  TXWideTable* Add();
  void Clear() { FTables.clear(); }
  int32_t GetCount() const { return int32_t(FTables.size()); }
  TXWideTable* GetItem(int32_t AIndex) const;  // nil outside the range
  int32_t IndexOfID(std::string_view AID) const;
  std::u16string GetTextByIndex(int32_t AIndex, std::string_view AKey) const;
  std::u16string GetText(std::string_view AID, std::string_view AKey) const;
  // As the locale list file; sets FileName when the file exists.
  void LoadListFromFile(const std::string& AFileName);
  void LoadFromStruct(const TKVRParserStruct* ANode);

private:
  std::vector<std::unique_ptr<TXWideTable>> FTables;
};

}  // namespace kvr
