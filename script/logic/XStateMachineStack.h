// The variable store of a state machine: an ordered list of named text values with an optional
// structured-text attachment. It is also the plain key/value store of other objects (the locale
// tables keep their entries in one). Names compare without regard to case (ASCII folding) and need
// not be unique; lookups by name find the last item of that name, through a folded-name index kept
// to the last position and rebuilt after deletes, renames and exchanges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvr {

class TStream;
class TStrings;
class TKVRParserStruct;
class TXStateMachine;

struct TXStateMachineStackItem {
  std::string Name;
  std::string Value;
  uint8_t Kind = 0;
};

class TXStateMachineStack {
public:
  // The kind byte of every write through the store's operations (bits 1 and 2).
  static constexpr uint8_t WrittenKind = 3;
  // The most variables the binary form can hold: its count is read back as a signed 16-bit number.
  static constexpr int32_t MaxStreamCount = 32767;

  TXStateMachineStack();
  ~TXStateMachineStack();
  TXStateMachineStack(const TXStateMachineStack&) = delete;
  TXStateMachineStack& operator=(const TXStateMachineStack&) = delete;

  // Items only; the attachment stays.
  void Clear();
  int32_t GetCount() const { return int32_t(FItems.size()); }
  const std::vector<TXStateMachineStackItem>& Items() const { return FItems; }
  // The last item of that name; -1 when none.
  int32_t IndexOfKey(std::string_view AName) const;
  bool ValueExists(std::string_view AName) const { return IndexOfKey(AName) >= 0; }
  bool IndexValid(int32_t AIndex) const { return AIndex >= 0 && AIndex < GetCount(); }

  // Empty text (kind 0) out of range or for a missing name.
  std::string GetKeyInd(int32_t AIndex) const;
  std::string GetValueInd(int32_t AIndex) const;
  std::string GetValue(std::string_view AName) const;
  uint8_t GetKind(int32_t AIndex) const;
  // "name=value"; empty out of range.
  std::string GetLine(int32_t AIndex) const;

  // Sets the last item of that name (kind 3), appending one when missing; returns its index.
  int32_t SetValue(std::string_view AName, std::string_view AValue);
  // Nothing out of range.
  void SetValueInd(int32_t AIndex, std::string_view AValue);
  void SetKeyInd(int32_t AIndex, std::string_view AName);
  void SetKind(int32_t AIndex, uint8_t AKind);
  // A non-empty name that exists is set; any other name (an empty one included) is appended.
  int32_t AddValue(std::string_view AName, std::string_view AValue);
  // Splits at the first "=" (none: all of it is the name, the value empty), then AddValue.
  int32_t SetFromText(std::string_view AText);
  void Delete(int32_t AIndex);
  void Exchange(int32_t AIndex1, int32_t AIndex2);
  // An independent copy of the source's variables and attachment.
  void Assign(const TXStateMachineStack& ASource);
  void SaveToStrings(TStrings& AList) const;

  // The attachment, made empty on first call.
  TKVRParserStruct* GetParserStruct();
  TKVRParserStruct* ParserStruct() const { return FAttachment.get(); }
  void FreeParserStruct();

  // Binary form: a header word (count in the low half, attachment flag in bits 16-23, argument
  // flag in bits 24-31), per variable a 32-bit length, "name=value" and the kind byte, then the
  // attachment's binary form when flagged, then the machine's argument values when flagged (a
  // machine given whose arguments hold at least one value slot). Saving more than MaxStreamCount
  // variables would read back as nothing: SaveToStream raises EWriteError instead, writing nothing.
  void SaveToStream(TStream& AStream, TXStateMachine* AMachine = nullptr) const;
  // Clears the items and the attachment, then reads; flagged argument values go into the given
  // machine's arguments (made when needed), and stay unread without a machine. A count of 32,768
  // or more in the low half reads no variables. A length beyond the bytes left, or a damaged
  // attachment or argument record, raises EReadError; the store is then left empty.
  void LoadFromStream(TStream& AStream, TXStateMachine* AMachine = nullptr);
  // One key per variable under the node (nothing for nil).
  void SaveToParserStruct(TKVRParserStruct* ANode) const;
  // Clears; children without children of their own are the variables; otherwise the node's
  // "Names" and "Values" children pair up by key.
  void LoadFromParserStruct(const TKVRParserStruct* ANode);
  // Line form: "name;value" per variable ended by CR LF, each CR LF of the value as "@"; quoted,
  // the value's double quotes doubled and the value enclosed in them.
  void SaveToLines(TStream& AStream, bool AQuote) const;
  // Reads the line form to the end of the stream (AddValue per line); empty lines carry nothing
  // and are skipped.
  void LoadFromLines(TStream& AStream, bool AAppend);

private:
  int32_t Append(std::string_view AName, std::string_view AValue);
  void Invalidate() { FIndexValid = false; }
  void RebuildIndex() const;

  std::vector<TXStateMachineStackItem> FItems;
  std::unique_ptr<TKVRParserStruct> FAttachment;
  mutable std::unordered_map<std::string, int32_t> FIndex;  // folded name -> last index
  mutable bool FIndexValid = true;
};

}  // namespace kvr
