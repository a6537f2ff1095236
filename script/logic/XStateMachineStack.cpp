/*
 * Keeps an ordered list of entries with name, value and kind, and converts it to and from binary,
 * structured text and line forms. Lookups by name ignore case and go through an index that is
 * rebuilt on the next lookup after entries were moved, renamed or removed. Loaders add entries
 * through the same calls as other writers, so repeated names in the input collapse into one entry
 * holding the last value. An optional attached parser structure travels with Assign and the binary
 * form, which also passes the machine's argument values through the same stream.
 */
#include "script/logic/XStateMachineStack.h"

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"

namespace kvr {

namespace {
// Names must pass through here both when stored in FIndex and when looked up, or the two would not
// match.
std::string Fold(std::string_view AName) { return LowerCase(AName); }

// The first and last characters dropped and doubled double quotes made single, for a text of more
// than one character that begins with a double quote. The enclosing quotes go first: undoubling
// first would pair an enclosing quote with a doubled one of the text, so a written value of one
// double quote ("""") would read back empty.
std::string Unquote(std::string AText) {
  if (AText.size() < 2 || AText[0] != '"') return AText;
  return StringReplace(AText.substr(1, AText.size() - 2), "\"\"", "\"", rfReplaceAll);
}
}  // namespace

TXStateMachineStack::TXStateMachineStack() = default;
TXStateMachineStack::~TXStateMachineStack() = default;

// An empty index is correct for an empty list, so it counts as valid. The attachment is not
// touched; LoadFromStream drops it separately.
void TXStateMachineStack::Clear() {
  FItems.clear();
  FIndex.clear();
  FIndexValid = true;
}

void TXStateMachineStack::RebuildIndex() const {
  FIndex.clear();
  // Later entries overwrite earlier ones, so a name leads to its last entry: with "A", "b", "a"
  // the key "a" gives 2. Append keeps the same rule.
  for (size_t i = 0; i < FItems.size(); ++i) FIndex[Fold(FItems[i].Name)] = int32_t(i);
  FIndexValid = true;
}

int32_t TXStateMachineStack::IndexOfKey(std::string_view AName) const {
  if (!FIndexValid) RebuildIndex();
  const auto it = FIndex.find(Fold(AName));
  return it == FIndex.end() ? -1 : it->second;
}

std::string TXStateMachineStack::GetKeyInd(int32_t AIndex) const {
  return IndexValid(AIndex) ? FItems[size_t(AIndex)].Name : std::string();
}
std::string TXStateMachineStack::GetValueInd(int32_t AIndex) const {
  return IndexValid(AIndex) ? FItems[size_t(AIndex)].Value : std::string();
}
// An unknown name gives -1 and so an empty string, which callers cannot tell from an entry whose
// value is empty.
std::string TXStateMachineStack::GetValue(std::string_view AName) const { return GetValueInd(IndexOfKey(AName)); }
uint8_t TXStateMachineStack::GetKind(int32_t AIndex) const {
  return IndexValid(AIndex) ? FItems[size_t(AIndex)].Kind : uint8_t(0);
}
std::string TXStateMachineStack::GetLine(int32_t AIndex) const {
  return IndexValid(AIndex) ? FItems[size_t(AIndex)].Name + "=" + FItems[size_t(AIndex)].Value : std::string();
}

int32_t TXStateMachineStack::Append(std::string_view AName, std::string_view AValue) {
  FItems.push_back({std::string(AName), std::string(AValue), WrittenKind});
  const int32_t index = int32_t(FItems.size()) - 1;
  // A stale index is left alone, because the next lookup rebuilds it with the new entry included.
  if (FIndexValid) FIndex[Fold(AName)] = index;  // the new item is the last of its name
  return index;
}

int32_t TXStateMachineStack::SetValue(std::string_view AName, std::string_view AValue) {
  const int32_t i = IndexOfKey(AName);
  if (i < 0) return Append(AName, AValue);
  FItems[size_t(i)].Value.assign(AValue);
  FItems[size_t(i)].Kind = WrittenKind;
  return i;
}

// Names and positions stay the same here, so the index remains valid, unlike after SetKeyInd.
void TXStateMachineStack::SetValueInd(int32_t AIndex, std::string_view AValue) {
  if (!IndexValid(AIndex)) return;
  FItems[size_t(AIndex)].Value.assign(AValue);
  FItems[size_t(AIndex)].Kind = WrittenKind;
}

void TXStateMachineStack::SetKeyInd(int32_t AIndex, std::string_view AName) {
  if (!IndexValid(AIndex)) return;
  FItems[size_t(AIndex)].Name.assign(AName);
  // The old name may now lead to an earlier duplicate and the new one may hide another entry, so
  // the whole index is dropped instead of one key.
  Invalidate();
}

void TXStateMachineStack::SetKind(int32_t AIndex, uint8_t AKind) {
  if (IndexValid(AIndex)) FItems[size_t(AIndex)].Kind = AKind;
}

int32_t TXStateMachineStack::AddValue(std::string_view AName, std::string_view AValue) {
  // Entries without a name are always appended; through SetValue each would overwrite the one
  // before it.
  return AName.empty() ? Append(AName, AValue) : SetValue(AName, AValue);
}

int32_t TXStateMachineStack::SetFromText(std::string_view AText) {
  // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c". Text without one
  // becomes a name with an empty value.
  const size_t eq = AText.find('=');
  if (eq == std::string_view::npos) return AddValue(AText, {});
  return AddValue(AText.substr(0, eq), AText.substr(eq + 1));
}

void TXStateMachineStack::Delete(int32_t AIndex) {
  if (!IndexValid(AIndex)) return;
  FItems.erase(FItems.begin() + AIndex);
  // Every entry behind the removed one has moved down by one, so stored positions no longer hold.
  Invalidate();
}

void TXStateMachineStack::Exchange(int32_t AIndex1, int32_t AIndex2) {
  if (!IndexValid(AIndex1) || !IndexValid(AIndex2)) return;
  std::swap(FItems[size_t(AIndex1)], FItems[size_t(AIndex2)]);
  Invalidate();
}

void TXStateMachineStack::Assign(const TXStateMachineStack& ASource) {
  // Needed because the reset below would destroy the source's attachment before it could be
  // copied.
  if (&ASource == this) return;
  FItems = ASource.FItems;
  Invalidate();
  FAttachment.reset();
  if (ASource.FAttachment) GetParserStruct()->AssignStruct(ASource.FAttachment.get(), false);
}

void TXStateMachineStack::SaveToStrings(TStrings& AList) const {
  AList.Clear();
  for (int32_t i = 0; i < GetCount(); ++i) AList.Add(GetLine(i));
}

// Made on first request and owned by the stack. The pointer ends with FreeParserStruct, Assign or
// LoadFromStream, so callers must not keep it across these.
TKVRParserStruct* TXStateMachineStack::GetParserStruct() {
  if (!FAttachment) FAttachment = std::make_unique<TKVRParserStruct>();
  return FAttachment.get();
}
void TXStateMachineStack::FreeParserStruct() { FAttachment.reset(); }

void TXStateMachineStack::SaveToStream(TStream& AStream, TXStateMachine* AMachine) const {
  if (GetCount() > MaxStreamCount)
    throw EWriteError("Stream write error (" + std::to_string(GetCount()) + " variables do not fit the count field)");
  const bool attachment = FAttachment && FAttachment->GetCount() > 0;
  TXStateMachineArgs* args = AMachine ? AMachine->Arguments() : nullptr;
  const bool values = args && args->GetValueCount() > 0;
  // The low 16 bits hold the count, the third byte marks an attachment and the top byte argument
  // values. Three variables with an attachment and no values give 0x00010003.
  const uint32_t header = uint32_t(GetCount()) | (attachment ? 1u << 16 : 0u) | (values ? 1u << 24 : 0u);
  AStream.WriteValue(header);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const std::string line = GetLine(i);
    AStream.WriteValue(uint32_t(line.size()));
    AStream.WriteBuffer(line.data(), int64_t(line.size()));
    AStream.WriteValue(FItems[size_t(i)].Kind);
  }
  if (attachment) FAttachment->SaveToBinaryStream(AStream);
  if (values) args->SaveValuesToStream(AStream);
}

void TXStateMachineStack::LoadFromStream(TStream& AStream, TXStateMachine* AMachine) {
  Clear();
  FreeParserStruct();
  TKVRBoundedReader r(AStream);
  const uint32_t header = r.U32();
  // The count is read as signed, so a low half of 0xFFFF becomes -1 and the loop reads no entries.
  const int16_t count = int16_t(header & 0xFFFF);
  for (int32_t i = 0; i < count && r.Ok(); ++i) {
    const uint32_t length = r.U32();
    // The length is checked against the bytes left before a string of that size is built.
    if (!r.Need(length)) break;
    const std::string line = r.String(length);
    const uint8_t kind = r.U8();
    if (r.Failed()) break;
    // SetFromText marks the entry with WrittenKind, so the stored kind has to be put on
    // afterwards, at the index it returns.
    SetKind(SetFromText(line), kind);
  }
  if (r.Failed()) {
    Clear();
    r.Check("variables");
  }
  // Attachment and argument values are read from AStream itself, not through the reader, so the
  // stream has to be moved behind the entries first.
  r.SeekStreamToCursor();
  if (((header >> 16) & 0xFF) == 1 && !GetParserStruct()->LoadFromBinaryStream(AStream)) {
    Clear();
    FreeParserStruct();
    throw EReadError("Stream read error (variables attachment)");
  }
  // Without a machine the argument values are not consumed, and the stream is left standing in
  // front of them.
  if (((header >> 24) & 0xFF) == 1 && AMachine) {
    try {
      AMachine->GetArguments()->LoadValuesFromStream(AStream);
    } catch (...) {
      Clear();
      FreeParserStruct();
      throw;
    }
  }
}

void TXStateMachineStack::SaveToParserStruct(TKVRParserStruct* ANode) const {
  if (!ANode) return;
  // Kinds are not stored in this form; entries read back from it carry WrittenKind.
  for (const TXStateMachineStackItem& it : FItems) ANode->WriteString(it.Name, it.Value);
}

void TXStateMachineStack::LoadFromParserStruct(const TKVRParserStruct* ANode) {
  Clear();
  if (!ANode || ANode->GetCount() == 0) return;
  // The first child decides the layout. If it has no children of its own, each child is a variable
  // with its name and value; otherwise "Names" and "Values" are two lists.
  if (ANode->GetChild(0)->GetCount() == 0) {
    for (const TKVRParserStruct* c : ANode->Children()) SetValue(c->Name(), c->HasValue() ? c->Value() : std::string());
    return;
  }
  const TKVRParserStruct* names = ANode->FindChild("Names");
  const TKVRParserStruct* values = ANode->FindChild("Values");
  if (!names || !values) return;
  for (const TKVRParserStruct* n : names->Children()) {
    // The two lists are paired by child name, not by position, and a name without a partner gets
    // an empty value.
    const TKVRParserStruct* v = values->FindChild(n->Name());
    SetValue(n->HasValue() ? n->Value() : std::string(), v && v->HasValue() ? v->Value() : std::string());
  }
}

void TXStateMachineStack::SaveToLines(TStream& AStream, bool AQuote) const {
  std::string out;
  for (const TXStateMachineStackItem& it : FItems) {
    // A line break inside a value would split the entry, so CR LF is stored as "@". With AQuote
    // the name a and the value x"y are written as a;"x""y".
    std::string value = StringReplace(it.Value, "\r\n", "@", rfReplaceAll);
    if (AQuote) value = "\"" + StringReplace(value, "\"", "\"\"", rfReplaceAll) + "\"";
    out += it.Name + ";" + value + "\r\n";
  }
  AStream.WriteBuffer(out.data(), int64_t(out.size()));
}

void TXStateMachineStack::LoadFromLines(TStream& AStream, bool AAppend) {
  if (!AAppend) Clear();
  TKVRBoundedReader r(AStream);
  const std::string_view text = r.Bytes(r.Remaining());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size()) {  // CR, LF, CR LF or LF CR
      const char first = text[pos++];
      // Only a different second character belongs to the same line end, so two LF in a row count
      // as two ends.
      if (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n') && text[pos] != first) ++pos;
    }
    if (line.empty()) continue;
    const size_t start = line[0] == '"' ? 1 : 0;
    const size_t semi = line.find(';', start);
    std::string key, value;
    if (semi == std::string_view::npos) {
      value = std::string(line);
    } else {
      size_t keyEnd = semi;
      // For "key";"v" the search starts at 1 and finds the semicolon at 5; stepping back over the
      // closing quote leaves characters 1 to 3, key.
      if (keyEnd > start && line[keyEnd - 1] == '"') --keyEnd;
      key = std::string(line.substr(start, keyEnd - start));
      value = std::string(line.substr(semi + 1));
    }
    key = Unquote(std::move(key));
    // Undoes SaveToLines in reverse order: the quotes come off first, then "@" turns back into a
    // line break.
    value = StringReplace(Unquote(std::move(value)), "@", "\r\n", rfReplaceAll);
    AddValue(key, value);
  }
  r.SeekStreamToCursor();
}

}  // namespace kvr
