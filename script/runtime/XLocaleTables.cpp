/*
 * Loads, saves and looks up tables of localized text, in a byte-string and a UTF-16 variety. A
 * list finds a table by ID or index, and the table finds the text by key; a missing table yields
 * an empty text. Byte-string texts may contain %include(...)% references, which a shared regular
 * expression finds and the list expands recursively within limits on depth and length. List files
 * name the table files, and those names are confined before they are opened. Damaged binary tables
 * are logged and emptied instead of being kept half read.
 */
#include "script/runtime/XLocaleTables.h"

// Must be defined before pcre2.h is included: it maps the generic pcre2_ names to the 8-bit
// library, so match offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// Runs a file reader; a damaged file is one log line naming it, and AClear empties what was read.
template <class TRead, class TClear> void ReadGuarded(const std::string& AFileName, TRead ARead, TClear AClear) {
  try {
    ARead();
  } catch (const EReadError& e) {
    AClear();
    DebugLogError("LoadFromFile(" + AFileName + ") - damaged file: " + e.what());
  }
}

// The confined name of a table file named in a list file; empty when refused (logged).
std::string ConfinedTableName(const std::string& AFileName) {
  std::string resolved;
  return ConfineFileName(AFileName, resolved) ? resolved : std::string();
}

// The lazy group ends at the first ")%", so "%include(a;b)% %include(c;d)%" gives two matches and
// not one long one.
const char* const kIncludePattern = "%include\\((.*?)\\)%";

class TIncludeRegex {
public:
  TIncludeRegex() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kIncludePattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset,
                          nullptr);
  }
  ~TIncludeRegex() { pcre2_code_free(FCode); }
  // Each match from left to right: the whole reference and its items.
  template <class F> void ForEach(std::string_view AText, F AVisit) const {
    // If the pattern did not compile, no text has references and texts stay as they are.
    if (!FCode) return;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(FCode, nullptr);
    PCRE2_SIZE start = 0;
    // A result of 2 or more means that both the whole match and the item group have offsets. No
    // match and match errors are negative and end the loop.
    while (start <= AText.size() &&
           pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(AText.data()), AText.size(), start, 0, md, nullptr) >= 2) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      // The views point into AText, so a visitor must not change the text being searched; Expand
      // edits a separate copy.
      AVisit(AText.substr(ov[0], ov[1] - ov[0]), AText.substr(ov[2], ov[3] - ov[2]));
      // Continues behind the match, and moves on by at least one byte so that an empty match could
      // not loop forever.
      start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
    pcre2_match_data_free(md);
  }
  bool Found(std::string_view AText) const {
    bool found = false;
    ForEach(AText, [&](std::string_view, std::string_view) { found = true; });
    return found;
  }

private:
  pcre2_code* FCode = nullptr;
};

// The pattern is compiled once, on first use; C++ makes the initialization of a local static
// thread-safe.
const TIncludeRegex& IncludeRegex() {
  static const TIncludeRegex regex;
  return regex;
}

std::string RemoveQuotes(std::string_view AText) {
  std::string r;
  for (char c : AText)
    if (c != '"') r += c;
  return r;
}

}  // namespace

// ---- TXLocaleTable ----

TXLocaleTable::TXLocaleTable() = default;
TXLocaleTable::~TXLocaleTable() = default;

void TXLocaleTable::LoadFromFile(const std::string& AFileName) {
  // Clearing comes first, so a missing or unreadable file leaves an empty table and not the
  // previous entries.
  Clear();
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> s = CreateFileStream(AFileName, fmFileLoad);
  if (!s) return;
  ReadGuarded(AFileName, [&] { FEntries.LoadFromStream(*s); }, [&] { Clear(); });
}

bool TXLocaleTable::SaveToFile(const std::string& AFileName) const {
  // Tested before SaveFile is called, so a table that is too large leaves an existing file alone.
  if (GetCount() > TXStateMachineStack::MaxStreamCount) {
    DebugLogError("TXLocaleTable.SaveToFile(" + AFileName + ") - " + IntToStr(GetCount()) +
                  " entries do not fit the binary form (at most 32767); file not written");
    return false;
  }
  return SaveFile(AFileName, [&](TStream& s) { FEntries.SaveToStream(s); });
}

// Reads entries made of an "@key" line and the text lines up to the next key line. "@A", "x", "y"
// on three lines gives key "A" with the text "x", CR LF, "y".
void TXLocaleTable::LoadFromTxt(std::string_view AText, bool AAppend) {
  if (!AAppend) Clear();
  // The lines, CR LF, CR or LF ending each; a last line end adds no empty line.
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < AText.size()) {
    size_t end = AText.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = AText.size();
    lines.push_back(AText.substr(pos, end - pos));
    pos = end;
    // CR LF counts as one line end. "a\r\n\r\nb" therefore gives three lines: "a", an empty one
    // and "b".
    if (pos < AText.size()) pos += (AText[pos] == '\r' && pos + 1 < AText.size() && AText[pos + 1] == '\n') ? 2 : 1;
  }
  // Blanks before the @ are ignored, so an indented key line starts a new entry too.
  auto isKeyLine = [](std::string_view ALine) { return TrimLeft(ALine).starts_with('@'); };
  size_t i = 0;
  while (i < lines.size()) {
    const std::string head = Trim(lines[i]);
    // Only the very first line can fail this test, because the loop below stops at a key line or
    // at the end. A text that does not open with a key line loads nothing.
    if (head.empty() || head[0] != '@') return;
    std::string text;
    size_t j = i + 1;
    for (; j < lines.size() && !isKeyLine(lines[j]); ++j) {
      // Lines are joined with CR LF whatever ended them in the source, and no line end is put
      // after the last one.
      if (j > i + 1) text += "\r\n";
      text += lines[j];
    }
    SetText(std::string_view(head).substr(1), text);
    i = j;
  }
}

void TXLocaleTable::LoadFromTxtFile(const std::string& AFileName, bool AAppend) {
  LoadFromTxt(LoadStringFromFile(AFileName), AAppend);
}

bool TXLocaleTable::SaveToTxtFile(const std::string& AFileName) const {
  std::string out;
  // The layout matches LoadFromTxt: the tab before @ is trimmed there, and the closing CR LF adds
  // no line to the value.
  for (const TXStateMachineStackItem& it : FEntries.Items()) out += "\t@" + it.Name + "\r\n" + it.Value + "\r\n";
  return SaveStringToFile(AFileName, out);
}

void TXLocaleTable::LoadFromCsvFile(const std::string& AFileName, bool AAppend) {
  if (!AAppend) Clear();
  std::unique_ptr<TStream> s = CreateFileStream(AFileName, fmFileLoad);
  // If the file cannot be opened, an appending load keeps the existing entries and any other
  // leaves the table empty.
  if (s) FEntries.LoadFromLines(*s, true);
}

bool TXLocaleTable::SaveToCsvFile(const std::string& AFileName, bool AQuoted) const {
  return SaveFile(AFileName, [&](TStream& s) { FEntries.SaveToLines(s, AQuoted); });
}

// ---- TXLocaleTableList ----

TXLocaleTableList::TXLocaleTableList() = default;
TXLocaleTableList::~TXLocaleTableList() = default;

TXLocaleTable* TXLocaleTableList::Add() {
  auto table = std::make_unique<TXLocaleTable>();
  // The default ID is the count before the table is added, so the first table gets "0". AddTable
  // and LoadFromStruct overwrite it.
  table->ID = IntToStr(GetCount());
  return FTables.emplace_back(std::move(table)).get();
}

// The extension chooses the reader: txt, csv, or the binary form for anything else. The table is
// added even when its file is missing, so the result is never null.
TXLocaleTable* TXLocaleTableList::AddTable(std::string_view AID, const std::string& AFileName) {
  TXLocaleTable* t = Add();
  t->ID = std::string(AID);
  t->FileName = AFileName;
  if (!AFileName.empty() && FileStreamExists(AFileName)) {
    const std::string ext = ExtractFileExtNoDot(AFileName);
    if (SameText(ext, "txt")) t->LoadFromTxtFile(AFileName, false);
    else if (SameText(ext, "csv")) t->LoadFromCsvFile(AFileName, false);
    else t->LoadFromFile(AFileName);
  }
  return t;
}

void TXLocaleTableList::Delete(int32_t AIndex) {
  // Later tables move down by one, so indexes held by callers change, and pointers to the deleted
  // table become invalid.
  if (AIndex >= 0 && AIndex < GetCount()) FTables.erase(FTables.begin() + AIndex);
}

void TXLocaleTableList::Clear() { FTables.clear(); }

TXLocaleTable* TXLocaleTableList::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetCount() ? FTables[size_t(AIndex)].get() : nullptr;
}

// Returns the first match, so a later table with the same ID can be reached only by index.
int32_t TXLocaleTableList::IndexOfID(std::string_view AID) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameText(FTables[size_t(i)]->ID, AID)) return i;
  return -1;
}

int32_t TXLocaleTableList::IndexOfFileName(std::string_view AFileName) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameText(FTables[size_t(i)]->FileName, AFileName)) return i;
  return -1;
}

std::string TXLocaleTableList::GetTextByIndex(int32_t AIndex, std::string_view AKey, bool AExpand) const {
  const TXLocaleTable* t = GetItem(AIndex);
  if (!t) return {};
  const std::string text = t->GetText(AKey);
  return AExpand ? ExpandIncludes(text) : text;
}

std::string TXLocaleTableList::GetText(std::string_view AID, std::string_view AKey, bool AExpand) const {
  // An unknown ID passes -1 on, which GetItem turns into null and GetTextByIndex into an empty
  // text.
  return GetTextByIndex(IndexOfID(AID), AKey, AExpand);
}

bool TXLocaleTableList::HasInclude(std::string_view AText) { return IncludeRegex().Found(AText); }

// Expansions of one ExpandIncludes call, by reference text and depth: a text whose references
// repeat is resolved once per reference and level.
struct TXLocaleTableList::TExpansion {
  // Depth is part of the key because the same reference can expand fully near the top and be cut
  // off by MaxIncludeDepth further down.
  std::map<std::pair<std::string, int>, std::string> Done;
};

// Matches are taken from AText, which stays unchanged, while replacements go into result. A
// reference that resolves to nothing is left in the text as written.
std::string TXLocaleTableList::Expand(std::string_view AText, int ADepth, TExpansion& AState) const {
  std::string result(AText);
  if (AText.empty()) return result;
  IncludeRegex().ForEach(AText, [&](std::string_view AWhole, std::string_view AItems) {
    const auto key = std::make_pair(std::string(AWhole), ADepth);
    auto done = AState.Done.find(key);
    if (done == AState.Done.end()) {
      std::string joined;
      size_t pos = 0;
      // Items are separated by commas and their texts joined without a separator. For "a;k1,a;k2"
      // the first item ends at 4 and the second at 9; pos then becomes 10, past the length of 9,
      // and the loop ends.
      while (pos <= AItems.size()) {
        size_t comma = AItems.find(',', pos);
        if (comma == std::string_view::npos) comma = AItems.size();
        const std::string_view item = AItems.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) continue;
        const size_t semi = item.find(';');
        // "ui;ok" means key ok in table ui. Without a semicolon the whole item is the key, looked
        // up in DefaultTable if one is set and otherwise in a table whose ID is empty.
        const std::string id = semi == std::string_view::npos ? std::string() : RemoveQuotes(item.substr(0, semi));
        const std::string name = RemoveQuotes(semi == std::string_view::npos ? item : item.substr(semi + 1));
        // Texts are fetched unexpanded: the joined text is expanded below, one level deeper, so
        // nested references count towards the depth limit.
        joined += id.empty() && DefaultTable ? DefaultTable->GetText(name) : GetText(id, name, false);
      }
      std::string expanded;
      // The growing depth is what ends a text that includes itself. Past either limit expanded
      // stays empty, and the reference is not replaced.
      if (ADepth + 1 < MaxIncludeDepth && joined.size() <= MaxIncludeLength) expanded = Expand(joined, ADepth + 1, AState);
      // Empty results are stored as well, so a reference that leads nowhere is not resolved again
      // at this depth.
      done = AState.Done.emplace(key, std::move(expanded)).first;
    }
    if (done->second.empty()) return;
    // Each replacement may insert further copies of later references: the text grows only while
    // it stays within the bound, a reference that would take it beyond stays as written.
    size_t count = 0;
    for (size_t at = result.find(AWhole); at != std::string::npos; at = result.find(AWhole, at + AWhole.size())) ++count;
    // The size is estimated without subtracting the references that disappear. For a result of 100
    // bytes with 3 copies of a reference to a 50-byte text, 250 is compared with the bound.
    if (result.size() + count * done->second.size() > MaxIncludeLength + AText.size()) return;
    result = StringReplace(result, AWhole, done->second, rfReplaceAll);
  });
  return result;
}

std::string TXLocaleTableList::ExpandIncludes(std::string_view AText) const {
  TExpansion state;
  return Expand(AText, 0, state);
}

// Keeps the first copy of a text and turns later copies into references to it. If table A holds
// x="Yes" and y="Yes" and table B holds z="Yes", then y and z become "%include(A;x)%" and the
// result is 2.
int32_t TXLocaleTableList::PackDuplicates() {
  int32_t count = 0;
  for (size_t t = 0; t < FTables.size(); ++t) {
    TXLocaleTable& source = *FTables[t];
    for (int32_t e = 0; e < source.GetCount(); ++e) {
      const std::string key = source.GetKey(e), text = source.GetTextByIndex(e);
      // An entry without a key cannot be referred to. Skipping texts that contain references keeps
      // entries just rewritten from becoming sources themselves, which would build chains of
      // references.
      if (key.empty() || text.empty() || HasInclude(text)) continue;
      const std::string reference = "%include(" + source.ID + ";" + key + ")%";
      for (size_t u = t; u < FTables.size(); ++u) {
        TXLocaleTable& target = *FTables[u];
        // In the source's own table the search starts behind the source entry, which must not be
        // replaced by a reference to itself. Later tables are searched from their first entry.
        for (int32_t f = u == t ? e + 1 : 0; f < target.GetCount(); ++f)
          if (SameText(target.GetTextByIndex(f), text)) {
            target.SetTextByIndex(f, reference);
            ++count;
          }
      }
    }
  }
  return count;
}

void TXLocaleTableList::LoadListFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  TKVRParserEx doc;
  // Only the first section is used. When the file cannot be parsed or has no section, the current
  // list stays as it is.
  if (doc.LoadFromFile(AFileName) && doc.GetCount() > 0) LoadFromStruct(doc.GetSection(0));
}

bool TXLocaleTableList::SaveListToFile(const std::string& AFileName) const {
  if (AFileName.empty()) return false;
  TKVRParserEx doc;
  SaveToStruct(doc.AddSection(nullptr));
  return doc.SaveToFile(AFileName);
}

// Replaces the whole list; a null node just empties it. Each child gets a table even if its file
// is refused or missing, so table indexes follow the order of the list file.
void TXLocaleTableList::LoadFromStruct(const TKVRParserStruct* ANode) {
  Clear();
  if (!ANode) return;
  for (const TKVRParserStruct* c : ANode->Children()) {
    TXLocaleTable* t = Add();
    // Keeps the name as listed; the confined name is used only for opening, so saving the list
    // writes back the original one.
    t->FileName = c->ReadString("FileName");
    t->ID = c->ReadString("ID");
    if (t->FileName.empty()) continue;
    const std::string name = ConfinedTableName(t->FileName);
    if (!name.empty() && FileStreamExists(name)) t->LoadFromFile(name);
  }
}

void TXLocaleTableList::SaveToStruct(TKVRParserStruct* ANode) const {
  if (!ANode) return;
  for (const auto& t : FTables) {
    TKVRParserStruct* item = ANode->ForceChild("*");
    // These are the names LoadFromStruct reads, so both sides must change together.
    item->WriteString("FileName", t->FileName);
    item->WriteString("ID", t->ID);
  }
}

// ---- TXWideStack ----

void TXWideStack::Clear() {
  // FIndex holds positions in FItems, so the two must be emptied together.
  FItems.clear();
  FIndex.clear();
}

int32_t TXWideStack::IndexOfKey(std::string_view AKey) const {
  const auto it = FIndex.find(LowerCase(AKey));
  return it == FIndex.end() ? -1 : it->second;
}

std::u16string TXWideStack::GetTextByIndex(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetCount() ? FItems[size_t(AIndex)].Text : std::u16string();
}

// Keys match without regard to case: setting "OK" after "Ok" changes the text of the first entry
// and keeps its spelling. An empty key always appends, so lines without a key do not overwrite
// each other; the index then points to the latest.
void TXWideStack::SetText(std::string_view AKey, std::u16string_view AText) {
  const int32_t i = AKey.empty() ? -1 : IndexOfKey(AKey);
  if (i >= 0) {
    FItems[size_t(i)].Text.assign(AText);
    return;
  }
  FItems.push_back({std::string(AKey), std::u16string(AText)});
  FIndex[LowerCase(AKey)] = GetCount() - 1;
}

void TXWideStack::AddLine(std::u16string_view ALine) {
  // The first equals sign separates key and text, so "a=b=c" gives key "a" and text "b=c". A line
  // without one becomes a key with an empty text.
  const size_t eq = ALine.find(u'=');
  if (eq == std::u16string_view::npos) SetText(Utf16ToUtf8(ALine), {});
  else SetText(Utf16ToUtf8(ALine.substr(0, eq)), ALine.substr(eq + 1));
}

void TXWideStack::LoadFromStream(TStream& AStream) {
  Clear();
  TKVRBoundedReader r(AStream);
  const int32_t count = r.I32();
  // Each line normally starts with a 4-byte length, so a count too large for the remaining data is
  // caught before the loop. A count of zero or less reads no lines.
  if (count > 0 && !r.Need(count, 4)) r.Check("wide table count");
  for (int32_t i = 0; i < count; ++i) {
    std::u16string line;
    if (r.Remaining() >= 4) {
      const uint32_t n = r.U32();
      // The length counts 16-bit units of two bytes each. It is checked before resize, so a
      // damaged length cannot cause a huge allocation.
      if (!r.Need(n, 2)) {
        Clear();
        r.Check("wide table line");
      }
      line.resize(n);
      for (char16_t& c : line) c = char16_t(r.U16());
    } else {
      // With a count of 2 and 8 bytes left, a first line of two characters uses 4 + 4 bytes; the
      // second finds none and is added empty.
      r.Skip(r.Remaining());  // a count cut short by the end: an empty line
    }
    AddLine(line);
  }
  r.SeekStreamToCursor();
}

// ---- TXWideTable ----

void TXWideTable::LoadFromFile(const std::string& AFileName) {
  Clear();
  if (FileStreamExists(AFileName))
    if (std::unique_ptr<TStream> s = CreateFileStream(AFileName, fmFileLoad))
      ReadGuarded(AFileName, [&] { FEntries.LoadFromStream(*s); }, [&] { Clear(); });
  // Runs even when nothing was loaded, so the range never describes the previous contents.
  UpdateCharRange();
}

void TXWideTable::UpdateCharRange() {
  // The start values are reversed so that the first entry replaces both. A table without entries
  // keeps them, which leaves MinChar greater than MaxChar.
  MinChar = 2147483647;
  MaxChar = -2147483647;
  for (const TXWideStackItem& it : FEntries.Items()) {
    // An empty text counts as character 0. Entries "AZ" and "" give 65 to 90 and then 0 to 0, so
    // the table's range is 0 to 90.
    int32_t lo = 0, hi = 0;
    if (!it.Text.empty()) {
      // 0xFFFF is the largest char16_t value, so the first character sets the minimum. Surrogates
      // are compared as separate units.
      lo = 0xFFFF;
      for (char16_t c : it.Text) {
        lo = std::min<int32_t>(lo, c);
        hi = std::max<int32_t>(hi, c);
      }
    }
    MinChar = std::min(MinChar, lo);
    MaxChar = std::max(MaxChar, hi);
  }
}

// ---- TXWideTableList ----

TXWideTableList::TXWideTableList() = default;
TXWideTableList::~TXWideTableList() = default;

TXWideTable* TXWideTableList::Add() {
  auto table = std::make_unique<TXWideTable>();
  table->ID = IntToStr(GetCount());
  return FTables.emplace_back(std::move(table)).get();
}

TXWideTable* TXWideTableList::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetCount() ? FTables[size_t(AIndex)].get() : nullptr;
}

int32_t TXWideTableList::IndexOfID(std::string_view AID) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameText(FTables[size_t(i)]->ID, AID)) return i;
  return -1;
}

std::u16string TXWideTableList::GetTextByIndex(int32_t AIndex, std::string_view AKey) const {
  const TXWideTable* t = GetItem(AIndex);
  return t ? t->GetText(AKey) : std::u16string();
}

std::u16string TXWideTableList::GetText(std::string_view AID, std::string_view AKey) const {
  return GetTextByIndex(IndexOfID(AID), AKey);
}

void TXWideTableList::LoadListFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  TKVRParserEx doc;
  if (doc.LoadFromFile(AFileName) && doc.GetCount() > 0) LoadFromStruct(doc.GetSection(0));
  // Set for any file that exists, even if parsing it failed and the tables did not change.
  FileName = AFileName;
}

void TXWideTableList::LoadFromStruct(const TKVRParserStruct* ANode) {
  Clear();
  if (!ANode) return;
  for (const TKVRParserStruct* c : ANode->Children()) {
    TXWideTable* t = Add();
    t->FileName = c->ReadString("FileName");
    t->ID = c->ReadString("ID");
    const std::string name = t->FileName.empty() ? std::string() : ConfinedTableName(t->FileName);
    // A refused name leaves the table empty but listed. LoadFromFile checks for a missing file
    // itself, so no test is needed here.
    if (!name.empty()) t->LoadFromFile(name);
  }
}

}  // namespace kvr
