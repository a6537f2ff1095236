// The stored forms of a state machine: the state-machine file (a structured text document with one
// section per state and a last section for the machine), the same content embedded as list items
// under a node "States" of another document, and the binary form of map records. The used files of
// states (a section per state holding its description and code) are read and written here too.
#include <memory>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"

namespace kvr {

namespace {

// The record keys of the five flag bits that files store, in the order they are written.
struct TFlagKey {
  const char* Key;
  uint8_t Bit;
};
// Both the writer and the reader of the text records walk this table, so a flag bit without an
// entry here is lost in the text forms. The binary form stores the whole Flags byte and does not
// use the table.
constexpr TFlagKey kFlagKeys[] = {{"ScenarioRecord", TXStateFlags::ScenarioRecord},
                                  {"LanClientRecord", TXStateFlags::LanClientRecord},
                                  {"LanServerRecord", TXStateFlags::LanServerRecord},
                                  {"LanClientExecute", TXStateFlags::LanClientExecute},
                                  {"UsedFile", TXStateFlags::UsedFile}};

// List items of a node, one per line, each with a leading ";".
void WriteLineItems(TKVRParserStruct& ANode, std::string_view AKey, const std::vector<std::string>& ALines) {
  TStringList list;
  for (const std::string& l : ALines) list.Add(l);
  ANode.WriteStrings(AKey, &list, true);
}
// The lines of a list item node with the leading ";" taken off; false when the node is missing.
bool ReadLineItems(const TKVRParserStruct& ANode, std::string_view AKey, std::vector<std::string>& ALines) {
  TStringList list;
  // On failure ALines keeps what the caller passed in, so a caller that stores the result
  // regardless has to hand over an emptied vector.
  if (!ANode.ReadStrings(AKey, &list, true)) return false;
  ALines.clear();
  for (int i = 0; i < list.Count(); ++i) ALines.push_back(list[i]);
  return true;
}

// The first section whose "Name" is the name, without regard to case.
TKVRParserStruct* FindStateSection(const TKVRParserEx& ADoc, std::string_view AName) {
  for (TKVRParserStruct* s : ADoc.Sections())
    if (SameText(s->ReadString("Name"), AName)) return s;
  return nullptr;
}

void WriteInt(TStream& AStream, int32_t AValue) { AStream.WriteBuffer(&AValue, 4); }
// The length counts bytes and no terminator follows. LoadFromStream reads the same shape back with
// String32.
void WriteText(TStream& AStream, std::string_view AText) {
  WriteInt(AStream, int32_t(AText.size()));
  AStream.WriteBuffer(AText.data(), int64_t(AText.size()));
}

}  // namespace

// ---- Used files ----

bool TXDWSState::LoadUsedFile() {
  if (!GetUsedFile() || UsedFileName.empty()) return false;
  // The name comes from files and maps: it must stay inside the data and user folders.
  std::string file;
  if (!ConfineFileName(UsedFileName, file)) return false;
  TKVRParserEx doc;
  if (!doc.LoadFromFile(file)) return false;
  // The state has not been touched up to here, so an unreadable file or one without a section for
  // this Name leaves description, code and Modified as they were.
  const TKVRParserStruct* section = FindStateSection(doc, Name);
  if (!section) return false;
  std::vector<std::string> lines;
  if (ReadLineItems(*section, "Description", lines)) Description = JoinLines(lines);
  // The assignment in the argument empties the vector before the call. Without it a section
  // lacking "Code" would give the state its description lines as code.
  ReadLineItems(*section, "Code", lines = {});
  FCode = std::move(lines);
  Modified = false;
  return true;
}

bool TXDWSState::SaveUsedFile() {
  if (!GetUsedFile() || UsedFileName.empty()) return false;
  std::string file;
  if (!ConfineFileName(UsedFileName, file)) return false;
  TKVRParserEx doc;
  // Starting from the document already on disk carries the sections of other states sharing the
  // file into the new save; only the section with this Name is rewritten or added.
  if (FileExistsOnDisk(file)) doc.LoadFromFile(file);
  TKVRParserStruct* section = FindStateSection(doc, Name);
  if (!section) section = doc.AddSection(nullptr);
  section->WriteString("Name", Name);
  WriteLineItems(*section, "Description", SplitLines(Description));
  WriteLineItems(*section, "Code", FCode);
  // A false result and a thrown Exception both end in false with Modified left as it was, since it
  // is cleared only after the write went through.
  try {
    if (!doc.SaveToFile(file)) return false;
  } catch (const Exception& e) {
    DebugLogError("TXDWSState.SaveUsedFile(" + file + ") - " + e.what());
    return false;
  }
  Modified = false;
  return true;
}

// ---- Structured text forms ----

void TXStateMachine::WriteStateRecord(TXBaseState& AState, TKVRParserStruct& ANode) {
  // A state of another class gives nil here and is written with an empty "Code" list.
  auto* dws = dynamic_cast<TXDWSState*>(&AState);
  const bool used = AState.Flags & TXStateFlags::UsedFile;
  ANode.WriteString("Name", AState.Name);
  // With a used file, description and code belong to that file and are kept out of the record, so
  // ReadStateRecord has to fetch them through LoadUsedFile.
  if (!used) WriteLineItems(ANode, "Description", TXDWSState::SplitLines(AState.Description));
  for (const TFlagKey& f : kFlagKeys)
    if (AState.Flags & f.Bit) ANode.WriteString(f.Key, "True");
  // Written even when the UsedFile bit is clear, so the name outlasts switching the flag off. The
  // binary form stores it only with the bit set.
  ANode.WriteString("UsedFileName", AState.UsedFileName);
  if (!used) WriteLineItems(ANode, "Code", dws ? dws->Code() : std::vector<std::string>());
  if (used && AState.Modified) AState.SaveUsedFile();
  AState.Modified = false;
}

// Name, Flags and UsedFileName must be set before LoadUsedFile runs: it tests the flag, opens the
// named file and looks for the section by the state's name.
void TXStateMachine::ReadStateRecord(TXDWSState& AState, const TKVRParserStruct& ANode, std::string_view ADefaultName) {
  AState.Name = ANode.ReadString("Name", ADefaultName);
  std::vector<std::string> lines;
  if (ReadLineItems(ANode, "Description", lines)) AState.Description = TXDWSState::JoinLines(lines);
  AState.Flags = 0;
  for (const TFlagKey& f : kFlagKeys)
    if (ANode.ReadBoolean(f.Key, false)) AState.Flags |= f.Bit;
  AState.UsedFileName = ANode.ReadString("UsedFileName");
  if (AState.GetUsedFile()) {
    AState.LoadUsedFile();
  } else {
    ReadLineItems(ANode, "Code", lines = {});
    AState.FCode = std::move(lines);
  }
  AState.Modified = false;
}

void TXStateMachine::ReadMachineSections(const std::vector<TKVRParserStruct*>& AItems, bool AEmbedded) {
  for (size_t i = 0; i < AItems.size(); ++i) {
    const TKVRParserStruct& node = *AItems[i];
    // Only the last item can be the machine's section, and only if it has one of these two
    // children; otherwise it becomes a state like the rest. For items A, B and a last one with
    // "CurrentState", A and B are created first, so SwitchTo can find either by name.
    if (i + 1 == AItems.size() && (node.FindChild("Variables") || node.FindChild("CurrentState"))) {
      const std::string current = node.ReadString("CurrentState");
      if (!AEmbedded) SaveVariables = node.ReadBoolean("SaveVariables", true);
      // Embedded content takes its variables regardless of the SaveVariables setting. A nil
      // "Variables" child empties the list, because the stack's loader clears before it looks at
      // the node.
      if (AEmbedded || SaveVariables) FVariables.LoadFromParserStruct(node.FindChild("Variables"));
      SwitchTo(current);
      continue;
    }
    ReadStateRecord(*NewState(), node, AEmbedded ? std::string_view() : std::string_view("NewState"));
  }
}

// The name is remembered even when no such file exists, and in that case the machine's present
// states stay. A damaged file, by contrast, leaves the machine cleared and a line in the log.
void TXStateMachine::LoadFromFile(const std::string& AFileName) {
  FFileName = AFileName;
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName);
  if (stream && !LoadFromTextStream(*stream)) DebugLogError("TXStateMachine.LoadFromFile(" + AFileName + ") - damaged file");
}

bool TXStateMachine::SaveToFile(const std::string& AFileName) {
  FFileName = AFileName;
  return SaveFile(AFileName, [this](TStream& AStream) { SaveToTextStream(AStream); });
}

bool TXStateMachine::LoadFromTextStream(TStream& AStream) {
  TKVRParserEx doc;
  const bool read = doc.LoadFromStream(&AStream);
  // Clearing happens whether or not the document parsed, so a failed read never leaves the old
  // states behind.
  Clear();
  if (read) ReadMachineSections(doc.Sections(), false);
  return read;
}

void TXStateMachine::SaveToTextStream(TStream& AStream) {
  TKVRParserEx doc;
  // The loop runs over a copy of the list, so a change to FStates while the records and used files
  // are written cannot upset the iteration.
  for (const TXStateRef& s : std::vector<TXStateRef>(FStates)) WriteStateRecord(*s.get(), *doc.AddSection(nullptr));
  // This section has to come last, as ReadMachineSections recognises it in no other position.
  TKVRParserStruct* machine = doc.AddSection(nullptr);
  machine->WriteString("CurrentState", GetCurrentStateName());
  machine->WriteBoolean("SaveVariables", SaveVariables);
  if (SaveVariables) FVariables.SaveToParserStruct(machine->ForceChild("Variables"));
  doc.SaveToStream(&AStream);
}

// AAppend keeps the existing states only. If the node ends in a machine section, its variables
// replace the present ones and the current state is switched as well.
void TXStateMachine::LoadFromParserStruct(const TKVRParserStruct* ANode, bool AAppend) {
  if (!AAppend) Clear();
  const TKVRParserStruct* states = ANode ? ANode->FindChild("States") : nullptr;
  if (states) ReadMachineSections(states->Children(), true);
}

void TXStateMachine::SaveToParserStruct(TKVRParserStruct* ANode) {
  if (!ANode) return;
  TKVRParserStruct* states = ANode->ForceChild("States");
  // The node holds this machine only: an earlier write into it is replaced, not added to.
  states->Clear();
  for (const TXStateRef& s : std::vector<TXStateRef>(FStates)) WriteStateRecord(*s.get(), *states->ForceChild("*"));
  TKVRParserStruct* machine = states->ForceChild("*");
  machine->WriteString("CurrentState", GetCurrentStateName());
  // The SaveVariables setting is not stored in the embedded form, and the reader leaves it alone
  // there.
  FVariables.SaveToParserStruct(machine->ForceChild("Variables"));
}

// ---- Binary form ----

void TXStateMachine::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  const std::vector<TXStateRef> states = FStates;
  WriteInt(*AStream, int32_t(states.size()));
  for (const TXStateRef& s : states) {
    // A state owned by another machine still counts but is stored as the marker 0 alone; the
    // loader skips it and does not create it. Two own states and one foreign state give count 3
    // and markers 1, 1 and 0 in list order.
    if (s->FMachine != this) {
      WriteInt(*AStream, 0);
      continue;
    }
    auto* dws = dynamic_cast<TXDWSState*>(s.get());
    WriteInt(*AStream, 1);
    WriteText(*AStream, s->Name);
    WriteText(*AStream, s->Description);
    WriteText(*AStream, dws ? dws->CodeText() : std::string());
    AStream->WriteBuffer(&s->Flags, 1);
    if (s->Flags & TXStateFlags::UsedFile) {
      WriteText(*AStream, s->UsedFileName);
      if (s->Modified) s->SaveUsedFile();
    }
    s->Modified = false;
  }
  WriteText(*AStream, GetCurrentStateName());
  FVariables.SaveToStream(*AStream, this);
}

void TXStateMachine::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  ResetOwnStates();
  // Records are collected here first and become states only once the whole block has been read, so
  // damaged data never reaches NewState.
  struct TRead {
    std::string Name, Description, Code, UsedFileName;
    uint8_t Flags = 0;
  };
  TKVRBoundedReader r(*AStream);
  const int32_t count = r.I32();
  // Every entry takes at least its marker.
  std::vector<TRead> own;
  // The count is checked against the bytes left before the loop: a count of 3 needs at least 12
  // bytes.
  if (r.Need(count, 4)) {
    for (int32_t i = 0; i < count && r.Ok(); ++i) {
      const bool mine = r.I32() == 1;
      if (!mine) continue;
      TRead& s = own.emplace_back();
      s.Name = r.String32();
      s.Description = r.String32();
      s.Code = r.String32();
      s.Flags = r.U8();
      if (s.Flags & TXStateFlags::UsedFile) s.UsedFileName = r.String32();
    }
  }
  const std::string current = r.String32();
  if (r.Failed()) {
    ResetOwnStates();
    r.Check("state machine states");
  }
  // The reader keeps its own cursor, and the variables below are read straight from AStream, which
  // must therefore stand right behind the state block.
  r.SeekStreamToCursor();
  for (TRead& s : own) {
    TXDWSState* state = NewState();
    state->Name = std::move(s.Name);
    state->Description = std::move(s.Description);
    state->FCode = TXDWSState::SplitLines(s.Code);
    state->Flags = s.Flags;
    state->UsedFileName = std::move(s.UsedFileName);
    // The record also carries description and code, so when the used file cannot be read the state
    // keeps the copies set just above.
    if (state->GetUsedFile()) state->LoadUsedFile();
    state->Modified = false;
  }
  SwitchTo(current);
  try {
    FVariables.LoadFromStream(*AStream, this);
  } catch (...) {
    // The variables' loader empties its own list when it fails; dropping the states too keeps a
    // half-loaded machine from remaining before the error goes on to the caller.
    ResetOwnStates();
    throw;
  }
}

}  // namespace kvr
