// The globals file and the script framework of the script manager: loading, compiling against
// the manager's scope, uncompiling (clean: every global goes; not clean: variables, types and
// constants stay with their values) and rebinding function references by name.
#include <algorithm>

#include "core/text/KVRParser.h"
#include "core/rtl/RtlStrings.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/compiler/dsProgram.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptTextFile.h"

namespace kvr {

namespace {

void LogError(const std::string& ALine) { CpuLog("ERROR: " + ALine); }

// Bytes up to and including the space character count as blank, so tabs and line ends go too. The
// cast to uint8_t keeps bytes from 0x80 up from comparing as negative and being cut. Text that is
// all blank gives an empty string.
std::string Trimmed(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && uint8_t(AText[b]) <= ' ') ++b;
  while (e > b && uint8_t(AText[e - 1]) <= ' ') --e;
  return std::string(AText.substr(b, e - b));
}

// A linear search through SameText, so names match without regard to case, as script identifiers
// do in the lookups here.
bool ContainsName(const std::vector<std::string>& AList, std::string_view AName) {
  return std::any_of(AList.begin(), AList.end(), [&](const std::string& s) { return SameText(s, AName); });
}

// Both bounds are inclusive: a dimension written as a plain count of 4 is held as Low 0, High 3.
struct TDimension {
  int32_t Low = 0, High = 0;
};

// Empty text is not a number, and no sign is accepted; ToInt strips a leading minus before it
// asks.
bool IsDigits(std::string_view AText) {
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives 0 for whatever is not a plain decimal number, so callers cannot tell a bad text from a
// real 0.
int32_t ToInt(std::string_view AText) {
  std::string_view t = AText;
  bool negative = false;
  if (!t.empty() && t[0] == '-') {
    negative = true;
    t.remove_prefix(1);
  }
  // Ten digits hold every int32 value, and the limit keeps std::stoll from throwing on longer
  // input. The value is then checked in 64 bits: 2147483647 passes, 2147483648 gives 0.
  if (!IsDigits(t) || t.size() > 10) return 0;
  const int64_t v = std::stoll(std::string(t));
  if (v > INT32_MAX) return 0;
  return int32_t(negative ? -v : v);
}

// Separators between double quotes do not split, and the quotes stay in the text. There is at
// least one part even for empty text, so a caller may read the first one unchecked. Empty parts
// are kept: "a,,b" gives three.
std::vector<std::string> SplitTopLevel(std::string_view AText, char ASeparator) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : AText) {
    if (c == '"') quoted = !quoted;
    if (c == ASeparator && !quoted) parts.emplace_back();
    else parts.back().push_back(c);
  }
  return parts;
}

// The values of a list node's items; a leading ";" (which keeps a line's text as written) is not
// part of the value.
std::vector<std::string> ListValues(const TKVRParserStruct* ANode, std::string_view AKey) {
  // A missing key gives an empty list, the same as a key without items.
  std::vector<std::string> r;
  if (const TKVRParserStruct* n = ANode->FindChild(AKey))
    for (const TKVRParserStruct* c : n->Children()) {
      std::string_view v = c->Value();
      // An item without a value still adds an empty string, so a blank line in "code" keeps its
      // place among the lines.
      if (TKVRParserStruct::IsNoValue(v)) v = {};
      if (!v.empty() && v.front() == ';') v.remove_prefix(1);
      r.emplace_back(v);
    }
  return r;
}

// Indexed like FHookNames and FHooks, as is kHookWhat; a change of order must be made in all of
// them together.
constexpr const char* kHookKeys[6] = {"serialbeforeproc",   "serialafterproc",   "serialfinalproc",
                                      "unserialbeforeproc", "unserialafterproc", "unserialfinalproc"};
constexpr const char* kHookWhat[6] = {"before serialize", "after serialize", "final serialize",
                                      "before unserialize", "after unserialize", "final unserialize"};
constexpr const char* kProcWhat[TXSerialProcInfo::Count] = {"serialize", "unserialize", "serialize size",
                                                            "unserialize post", "unserialize seek"};
// Upper limits only, in the order of ProcNames: PrepareSerialProcList reports a function that has
// more parameters than this and accepts one with fewer.
constexpr int32_t kProcMaxParams[TXSerialProcInfo::Count] = {5, 7, 5, 3, 4};

// A missing parameter or one without a type gives false, so the checks on hooks and on the seek
// function report it as a wrong argument.
bool IsIntegerFamily(const TDSVariable* AParam) {
  return AParam && AParam->DataType && AParam->DataType->GetCategory() == tcInteger;
}

// The scopes of a program's top level: the program, its root block and the blocks directly in it
// (the main block holds the top-level declarations).
std::vector<TDSTypeCompileBase*> TopLevelScopes(TDSProgram* AProgram) {
  // Goes one level below the root block and no deeper. The program comes first, which makes its
  // own symbols win in FindInScopes.
  std::vector<TDSTypeCompileBase*> scopes{AProgram, AProgram->RootBlock()};
  for (int32_t i = 0; i < AProgram->RootBlock()->SubBlockCount(); ++i) scopes.push_back(AProgram->RootBlock()->SubBlock(i));
  return scopes;
}

}  // namespace

// Debug chooses between 0x140 and 0x180, which share the bit 0x100; range checking adds its bit to
// either. Debug with range checking gives 0x10140.
uint32_t TXDMScript::FrameworkCompileFlags(bool ADebug, bool ARangeChecking) {
  return (ADebug ? 0x140u : 0x180u) | (ARangeChecking ? 0x10000u : 0u);
}

bool TXDMScript::IsProtectedName(std::string_view AName) const { return ContainsName(FProtectedNames, AName); }
bool TXDMScript::IsPrivateName(std::string_view AName) const { return ContainsName(FPrivateNames, AName); }

// Null and repeated bindings are ignored. The list keeps plain pointers that every uncompile and
// successful compile writes through, so a binding must be removed before it is destroyed.
void TXDMScript::AddFunctionBinding(TXScriptFunctionBinding* ABinding) {
  if (ABinding && std::find(FBindings.begin(), FBindings.end(), ABinding) == FBindings.end())
    FBindings.push_back(ABinding);
}

void TXDMScript::RemoveFunctionBinding(TXScriptFunctionBinding* ABinding) {
  FBindings.erase(std::remove(FBindings.begin(), FBindings.end(), ABinding), FBindings.end());
}

// Built-in types come first, so a script type of the same name cannot hide one. Without a scope
// the manager itself is searched.
TDSTypeBase* TXDMScript::FindTypeBase(std::string_view AName, TDSTypeBase* AScope) {
  if (TDSTypeBase* t = FindBuiltinType(AName)) return t;
  return (AScope ? AScope : this)->FindType(AName);
}

// Resolves a type text by peeling off the first dimension and resolving the rest as the element
// type. For "int[2][3..5]" the dimensions are 0..1 and 3..5; the rest, "int[3..5]", is looked up
// or made by a recursive call, and the result is an array 0..1 of it. "int[2,3..5]" gives the same
// type. Returns nil when the base type is unknown or an array cannot be made.
TDSTypeBase* TXDMScript::GetOrCreateTypeBase(std::string_view ATypeText, TDSTypeBase* AScope,
                                             std::string_view AFailurePrefix, bool ALocalOnly) {
  // Base name and dimensions.
  std::vector<std::string> groups = SplitTopLevel(ATypeText, '[');
  // Splitting at "[" leaves the base name in the first part and one bracket group, still with its
  // "]", in each part after it.
  const std::string base = Trimmed(groups[0]);
  std::vector<TDimension> dims;
  for (size_t i = 1; i < groups.size(); ++i) {
    std::string g = groups[i];
    g.erase(std::remove(g.begin(), g.end(), ']'), g.end());
    for (const std::string& d : SplitTopLevel(Trimmed(g), ',')) {
      const std::string dim = Trimmed(d);
      std::string low = dim, high = dim;
      const size_t dots = dim.find("..");
      // Without ".." both bounds hold the same text, which is how a plain count is recognised
      // below.
      if (dots != std::string::npos && dots >= 1) {
        low = Trimmed(dim.substr(0, dots));
        high = Trimmed(dim.substr(dots + 2));
      }
      for (std::string* bound : {&low, &high}) {
        if (IsDigits(*bound)) continue;
        // A bound may name a constant, whose value text then takes its place before the conversion
        // to a number.
        if (TDSConstant* c = dynamic_cast<TDSConstant*>(FindSymbol(*bound))) *bound = c->ValueText;
      }
      TDimension r{ToInt(low), ToInt(high)};
      if (r.Low == r.High) {
        if (r.Low == 0) continue;  // a count of 0 is no dimension
        // A lone number is a count: "4" arrives as 4..4 and becomes 0..3.
        r = {0, r.Low - 1};
      }
      dims.push_back(r);
    }
  }
  // The text of everything but the first dimension.
  std::string rest = base;
  // Rebuilds the remaining dimensions in one bracket, in a form this method reads back to the same
  // bounds: 0..4 is written as "5", 3..5 as "3..5".
  if (dims.size() > 1) {
    rest += "[";
    for (size_t i = 1; i < dims.size(); ++i) {
      if (i > 1) rest += ",";
      const TDimension& d = dims[i];
      rest += d.Low == 0 ? std::to_string(d.High + 1) : std::to_string(d.Low) + ".." + std::to_string(d.High);
    }
    rest += "]";
  }
  TDSBaseObject* scope = AScope ? static_cast<TDSBaseObject*>(AScope) : this;
  TDSTypeBase* element = FindBuiltinType(rest);
  // Types of the scope itself, or also of the scopes around it.
  auto find = [&](const std::string& AName) -> TDSTypeBase* {
    // With ALocalOnly only the scope's own type list is searched, so a type of the same name
    // further out is not reused. Without a scope the flag has no effect.
    if (ALocalOnly && AScope) return dynamic_cast<TDSTypeBase*>(AScope->Types().FindByName(AName));
    return scope->FindType(AName);
  };
  // Array types are registered under names and not under their bracketed text, so the text is
  // turned into its identifier form for the lookup.
  if (!element) element = find(IdentifierSafeName(rest));
  // Each recursive call has one dimension fewer, which ends the recursion. A single unknown name
  // is not retried, as nothing could be peeled off it.
  if (!element && dims.size() > 1) element = GetOrCreateTypeBase(rest, AScope, AFailurePrefix, ALocalOnly);
  // Text without dimensions ends here with the type that was found, or nil; an unknown name is not
  // logged, which is left to the caller.
  if (dims.empty() || !element) return element;
  const TDimension& d = dims[0];
  const std::string name = ArrayTypeName(element, d.Low, d.High);
  // The name is built from the element and the bounds, so different spellings of one array, such
  // as "int[4]" and "int[0..3]", share a type.
  if (TDSTypeBase* existing = find(name)) return existing;
  TDSTypeBase* array = AScope ? ShareArrayType(AScope, name, sfStaticStorage | sfHostRegistered, element, d.Low, d.High)
                              : CreateArrayType(name, d.Low, element, d.High);
  if (!array) {
    LogError(std::string(AFailurePrefix) + "() - failed to create array: " + name);
    return nullptr;
  }
  // Only arrays made at manager level are listed, so that RemoveGlobals deletes them; one made for
  // a scope is left to that scope. Inner arrays come before the arrays that contain them.
  if (!AScope) FGlobalTypes.push_back(array);
  return array;
}

// Takes down what LoadGlobal made. Variables go before types, as each variable points to its type,
// and every symbol leaves the manager's lists before it is deleted so that no list holds a dead
// pointer.
void TXDMScript::RemoveGlobals() {
  for (TDSBaseObject* v : FGlobalVariables) {
    RemoveVariable(v);
    delete v;
  }
  // Storage is tracked apart from the variables because LoadGlobal allocates it itself. The
  // variables in these pairs are already deleted here, so only the address may be used.
  for (auto& [v, addr] : FGlobalStorage) TKVRGuestMemory::Instance().Free(addr);
  for (TDSBaseObject* t : FGlobalTypes) {
    RemoveType(t);
    delete t;
  }
  for (TDSBaseObject* c : FGlobalConstants) {
    RemoveConstant(c);
    delete c;
  }
  FGlobalVariables.clear();
  FGlobalStorage.clear();
  FGlobalTypes.clear();
  FGlobalConstants.clear();
}

// Reads the sections by position: 0 holds constants, 1 variables and records, 2 the framework's
// description. A file that cannot be read or has no sections changes nothing, since the return
// comes before the old globals are removed. A clean load starts afresh; otherwise existing
// constants take the new values, while existing variables and members stay as they are.
void TXDMScript::LoadGlobal(const std::string& AFileName, bool AClean) {
  TKVRParserEx doc;
  if (!doc.LoadFromFile(AFileName) || doc.GetCount() == 0) return;
  FGlobalFileName = AFileName;
  if (AClean) RemoveGlobals();

  for (const TKVRParserStruct* c : doc.GetSection(0)->Children()) {
    const std::string text = c->Name() + "=" + c->Value();
    // On a clean load the old globals are already gone, so a name found here is a repeat in the
    // file or belongs to something else; it is logged and left alone.
    if (TDSConstant* existing = FindConstant(c->Name())) {
      if (AClean) LogError("LoadGlobal() - already existed constant: " + text);
      else SetConstantFromText(text, existing);
      continue;
    }
    if (TDSConstant* k = CreateConstantFromText(text)) FGlobalConstants.push_back(k);
    else LogError("LoadGlobal() - failed to create constant: " + text);
  }

  if (doc.GetCount() > 1) {
    for (const TKVRParserStruct* c : doc.GetSection(1)->Children()) {
      const std::string text = c->Name() + "=" + c->Value();
      // An entry without children is a variable, with its type as the value; one with children is
      // a record, and the children are its members.
      if (c->GetCount() == 0) {
        if (FindVariable(c->Name())) {
          if (AClean) LogError("LoadGlobal() - already existed variable: " + text);
          // The variable keeps its type, storage and current value when globals are loaded again
          // without cleaning.
          continue;
        }
        // The null scope makes new array types global, so they are listed in FGlobalTypes and live
        // as long as the variables that use them.
        TDSTypeBase* type = GetOrCreateTypeBase(c->Value(), nullptr);
        if (!type) continue;
        // At least one byte is asked for, so a type of size 0 is not turned into a request for
        // nothing.
        const TGuestAddr storage = TKVRGuestMemory::Instance().Alloc(std::max<uint32_t>(type->GetSize(), 1));
        if (TDSVariable* v = CreateVariableAt(c->Name(), type, storage)) {
          FGlobalVariables.push_back(v);
          // This pairing is what RemoveGlobals later frees the memory by.
          FGlobalStorage.emplace_back(v, storage);
        } else {
          // No variable took the address, and it is not in FGlobalStorage, so it would otherwise
          // be lost.
          TKVRGuestMemory::Instance().Free(storage);
          LogError("LoadGlobal() - failed to create variable: " + text);
        }
        continue;
      }
      // An existing record of that name is extended with the members it lacks instead of being
      // replaced, so types and variables that refer to it stay valid.
      TDSTypeClass* record = dynamic_cast<TDSTypeClass*>(FindType(c->Name()));
      if (!record) record = CreateClassType(c->Name(), 0);
      if (!record) {
        LogError("LoadGlobal() - failed to create class: " + c->Name());
        continue;
      }
      for (const TKVRParserStruct* m : c->Children()) {
        const std::string member = c->Name() + "::" + m->Name() + "=" + m->Value();
        // The record is the scope of the lookup, so a member's array type that has to be made is
        // made within the record.
        TDSTypeBase* type = GetOrCreateTypeBase(m->Value(), record);
        if (record->FindLocal(m->Name())) {
          if (AClean) LogError("LoadGlobal() - already existed member of class: " + member);
          continue;
        }
        if (!type || !record->AddParameter(m->Name(), 0x1080, 0, 0, 0, type))
          LogError("LoadGlobal() - failed to create member of class: " + member);
      }
      // Comes after all members of this entry are added, so the record is prepared with its
      // complete member list.
      record->Prepare();
      // A record named twice must be listed once, or RemoveGlobals would delete it twice.
      if (std::find(FGlobalTypes.begin(), FGlobalTypes.end(), record) == FGlobalTypes.end())
        FGlobalTypes.push_back(record);
    }
  }

  // Without a third section there is no framework, and the null description unloads the one in
  // place.
  if (doc.GetCount() < 3) {
    LoadFramework(nullptr, AClean);
    return;
  }
  const TKVRParserStruct* description = doc.GetSection(2);
  TKVRParserEx frameworkDoc;
  // The globals file names the framework file: the name stays inside the data and user folders.
  const std::string frameworkFile = description->ReadString("framework");
  std::string resolved;
  // The separate file replaces the description only if its name is accepted, it loads and it has a
  // section; otherwise section 2 itself serves as the description. The description then points
  // into frameworkDoc, which therefore has to live until LoadFramework returns.
  if (!frameworkFile.empty() && ConfineScriptFileName(frameworkFile, resolved) && frameworkDoc.LoadFromFile(resolved) &&
      frameworkDoc.GetCount() > 0)
    description = frameworkDoc.GetSection(0);
  LoadFramework(description, AClean);
}

// Clears the text, lists and names of the description, but leaves the compiled program alone.
// UncompileFramework, called later by CompileFramework, takes that down.
void TXDMScript::ClearFramework() {
  FFrameworkFiles.clear();
  FProtectedNames.clear();
  FPrivateNames.clear();
  FSerializedNames.clear();
  FFrameworkCode.clear();
  FSerialProcs.clear();
  for (int i = 0; i < hkCount; ++i) {
    FHookNames[i].clear();
    FHooks[i] = nullptr;
  }
}

// Fills the framework's text, name lists and options from the description, then compiles and runs
// it. Nothing of the previous description survives except the two compile options, which serve as
// defaults.
void TXDMScript::LoadFramework(const TKVRParserStruct* ADescription, bool AClean) {
  if (!ADescription) {
    UnloadFramework(AClean);
    return;
  }
  ClearFramework();
  const std::vector<std::string> code = ListValues(ADescription, "code");
  for (size_t i = 0; i < code.size(); ++i) {
    // The line end goes between lines and not after the last, so the text splits back into the
    // same lines in SaveFramework.
    if (i) FFrameworkCode += "\r\n";
    FFrameworkCode += code[i];
  }
  // The include files' names come from the framework file: each stays inside the data and user
  // folders, and a refused one is logged and left out.
  for (const std::string& f : ListValues(ADescription, "files")) {
    std::string resolved;
    if (!ConfineScriptFileName(f, resolved)) continue;
    FFrameworkFiles.push_back(f);
    // The marker line records where each include begins. SetFrameworkCode reads the file names
    // back from it and SaveFramework cuts the text at it, so its form must stay the same in all
    // three.
    FFrameworkCode += "\r\n//#include<" + f + ">\r\n" + LoadScriptTextFile(resolved);
  }
  FProtectedNames = ListValues(ADescription, "protected");
  FPrivateNames = ListValues(ADescription, "private");
  FSerializedNames = ListValues(ADescription, "serialized");
  if (const TKVRParserStruct* procs = ADescription->FindChild("serialproc")) {
    for (const TKVRParserStruct* c : procs->Children()) {
      TXSerialProcInfo& info = FSerialProcs.emplace_back();
      info.TypeName = c->ReadString("type");
      // In the order of ProcNames, which kProcWhat and kProcMaxParams follow as well.
      static constexpr const char* kKeys[TXSerialProcInfo::Count] = {"serproc", "unsproc", "sizproc", "postproc",
                                                                     "seekproc"};
      for (int i = 0; i < TXSerialProcInfo::Count; ++i) info.ProcNames[i] = c->ReadString(kKeys[i]);
      info.Over = c->ReadBoolean("over", false);
    }
  }
  for (int i = 0; i < hkCount; ++i) FHookNames[i] = ADescription->ReadString(kHookKeys[i]);
  // The current setting is the default, so a description without the key leaves the option as it
  // was.
  FOptDebugEnabled = ADescription->ReadBoolean("optdebugenabled", FOptDebugEnabled);
  FOptRangeChecking = ADescription->ReadBoolean("optrangechecking", FOptRangeChecking);
  CompileFramework(AClean, true, FOptRangeChecking, FOptDebugEnabled);
}

// Replaces the text and derives the file list from its markers. Nothing is compiled here; the
// running framework stays until CompileFramework is called.
void TXDMScript::SetFrameworkCode(std::string_view AText) {
  FFrameworkCode.assign(AText);
  FFrameworkFiles.clear();
  static constexpr std::string_view kOpen = "\r\n//#include<";
  size_t pos = 0;
  for (;;) {
    const size_t start = FFrameworkCode.find(kOpen, pos);
    if (start == std::string::npos) break;
    const size_t name = start + kOpen.size();
    const size_t close = FFrameworkCode.find(">\r\n", name);
    if (close == std::string::npos) break;
    FFrameworkFiles.push_back(FFrameworkCode.substr(name, close - name));
    pos = close + 1;  // the closing line end may open the next marker
  }
}

// Reverses the joining done by LoadFramework. For the lines "a", "//#include<x.inc>", "b" the
// description's "code" gets "a", the file x.inc gets "b" and "files" lists x.inc. An empty file
// name means the globals file last loaded. The document is loaded again first, so its other
// sections are written back with it.
void TXDMScript::SaveFramework(const std::string& AFileName) {
  const std::string globalsFile = AFileName.empty() ? FGlobalFileName : AFileName;
  TKVRParserEx globals, framework;
  // The third section holds the framework, so a file without one has no place to save to and is
  // left untouched.
  if (!globals.LoadFromFile(globalsFile) || globals.GetCount() <= 2) return;
  TKVRParserEx* doc = &globals;
  std::string target = globalsFile;
  TKVRParserStruct* description = globals.GetSection(2);
  // A framework file named by the globals file is written only inside the data and user folders; a
  // refused name leaves the framework in the globals file, as a missing framework file does.
  const std::string frameworkFile = description->ReadString("framework");
  std::string resolved;
  if (!frameworkFile.empty() && ConfineScriptFileName(frameworkFile, resolved) && framework.LoadFromFile(resolved) &&
      framework.GetCount() > 0) {
    doc = &framework;
    target = resolved;
    description = framework.GetSection(0);
  }
  // Lines up to the first marker go into "code"; each marker's lines go to its file.
  std::vector<std::string> lines;
  // The text after the last line end is a line too, even when empty; empty code therefore gives
  // one empty line.
  for (size_t pos = 0;;) {
    const size_t end = FFrameworkCode.find("\r\n", pos);
    lines.push_back(FFrameworkCode.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  std::string files, chunk, current;
  bool inFile = false, first = true;
  // Ends the chunk gathered so far. The first call comes before any marker's file is open and
  // writes "code"; inFile is set from then on, so each later call writes an include file.
  auto close = [&] {
    if (inFile) {
      // A refused name or a file that cannot be made is logged and left out of "files"; a failed
      // write leaves the old file, which stays listed.
      bool listed = false;
      try {
        listed = SaveScriptTextFile(current, chunk);
      } catch (const std::exception& e) {
        LogError(e.what());
        listed = true;
      }
      if (listed) files += current + "\r\n";
    } else {
      description->WriteText("code", chunk, true);
    }
    chunk.clear();
    first = true;
  };
  static constexpr std::string_view kMarker = "//#include<";
  for (const std::string& line : lines) {
    const size_t m = line.find(kMarker);
    const size_t gt = m == std::string::npos ? m : line.find('>', m + kMarker.size());
    if (gt != std::string::npos) {
      // The previous chunk must be written before current changes, as it belongs to the old file
      // name. The marker line itself goes into no chunk.
      close();
      inFile = true;
      current = line.substr(m + kMarker.size(), gt - m - kMarker.size());
      continue;
    }
    // A flag is used and not a test for an empty chunk, so a leading blank line is kept: the lines
    // "" and "b" give a line end followed by "b".
    if (!first) chunk += "\r\n";
    chunk += line;
    first = false;
  }
  // No marker follows the last chunk, so it is written here; without markers this is the call that
  // writes "code".
  close();
  description->WriteText("files", files, true);
  doc->SaveToFile(target);
}

namespace {
// A symbol of the name in the manager or at the framework program's top level.
template <class T>
T* FindInScopes(TXDMScript* AManager, TDSProgram* AProgram, std::string_view AName) {
  // The manager is asked first, so its symbol wins over one of the program. A symbol of the right
  // name but another kind does not end the search, because the cast gives nil and the next scope
  // is tried.
  if (T* s = dynamic_cast<T*>(AManager->FindLocal(AName))) return s;
  if (AProgram)
    for (TDSTypeCompileBase* scope : TopLevelScopes(AProgram))
      if (T* s = dynamic_cast<T*>(scope->FindLocal(AName))) return s;
  return nullptr;
}
}  // namespace

// Drops listed names that neither the manager nor the program knows. It looks into both, so it has
// to run after the compile; CompileFramework calls it only when there were no errors.
void TXDMScript::CleanFrameworkInvalidObjects() {
  const std::pair<std::vector<std::string>*, const char*> lists[] = {
      {&FProtectedNames, "protected"}, {&FPrivateNames, "private"}, {&FSerializedNames, "serialized"}};
  for (const auto& [list, what] : lists)
    for (size_t i = list->size(); i-- > 0;)
      if (!FindInScopes<TDSBaseObject>(this, FFrameworkProgram, (*list)[i])) {
        LogError(std::string("CleanFrameworkInvalidObjects() - unknown ") + what + " object: " + (*list)[i]);
        // Walking from the end keeps the indices still to be visited valid after an erase.
        list->erase(list->begin() + ptrdiff_t(i));
      }
  for (size_t i = FSerialProcs.size(); i-- > 0;) {
    TXSerialProcInfo& info = FSerialProcs[i];
    if (!FindInScopes<TDSTypeBase>(this, FFrameworkProgram, info.TypeName)) {
      LogError("CleanFrameworkInvalidObjects() - unknown serialized type: " + info.TypeName);
      // An entry is useless without its type and goes. An unknown function below is only logged:
      // the entry stays, and PrepareSerialProcList leaves that function nil.
      FSerialProcs.erase(FSerialProcs.begin() + ptrdiff_t(i));
      continue;
    }
    for (int k = 0; k < TXSerialProcInfo::Count; ++k)
      if (!info.ProcNames[k].empty() && !FindInScopes<TDSFunction>(this, FFrameworkProgram, info.ProcNames[k]))
        LogError(std::string("CleanFrameworkInvalidObjects() - unknown ") + kProcWhat[k] + " function: " +
                 info.ProcNames[k]);
  }
}

// Turns the names of serialized types, their functions and the hooks into pointers, which
// UncompileFramework sets back to nil. An empty name gives nil without a message, as these
// functions are optional.
void TXDMScript::PrepareSerialProcList() {
  static const std::string kPrefix = "PrepareSerialProcList() - ";
  auto resolve = [&](const std::string& AName, const char* AWhat) -> TDSFunction* {
    if (AName.empty()) return nullptr;
    TDSFunction* f = FindInScopes<TDSFunction>(this, FFrameworkProgram, AName);
    if (!f) LogError(kPrefix + "unknown " + AWhat + " function: " + AName);
    return f;
  };
  for (TXSerialProcInfo& info : FSerialProcs) {
    info.Type = FindInScopes<TDSTypeBase>(this, FFrameworkProgram, info.TypeName);
    if (!info.Type) {
      LogError(kPrefix + "unknown serialized type: " + info.TypeName);
      continue;
    }
    for (int k = 0; k < TXSerialProcInfo::Count; ++k) {
      TDSFunction* f = info.Procs[k] = resolve(info.ProcNames[k], kProcWhat[k]);
      if (!f) continue;
      // Wrong parameters are reported but do not unbind the function; the pointer stays set.
      bool wrong = f->Params().Count() > kProcMaxParams[k];
      if (k == TXSerialProcInfo::Seek && !IsIntegerFamily(f->GetParam(0))) wrong = true;
      if (wrong) LogError(kPrefix + "incorrect " + kProcWhat[k] + " arguments: " + info.ProcNames[k]);
    }
  }
  for (int i = 0; i < hkCount; ++i) {
    // A hook takes exactly one parameter, of the integer family.
    TDSFunction* f = FHooks[i] = resolve(FHookNames[i], kHookWhat[i]);
    if (f && (f->Params().Count() != 1 || !IsIntegerFamily(f->GetParam(0))))
      LogError(kPrefix + "incorrect " + kHookWhat[i] + " arguments: " + FHookNames[i]);
  }
}

namespace {
// Every block of a program (not its nested functions), outermost first.
void CollectBlocks(TDSProgramBlock* ABlock, std::vector<TDSTypeCompileBase*>& AScopes) {
  // The block is added before its sub-blocks, which gives the outermost-first order at every
  // depth.
  AScopes.push_back(ABlock);
  for (int32_t i = 0; i < ABlock->SubBlockCount(); ++i) CollectBlocks(ABlock->SubBlock(i), AScopes);
}

// The static storage of the variables a program still lists: the compiler allocates it for the
// outermost program's variables and leaves freeing it to whoever frees the program.
std::vector<TGuestAddr> StaticStorageOf(TDSProgram* AProgram) {
  // Takes in blocks at every depth, unlike TopLevelScopes, because nested blocks may hold static
  // variables too.
  std::vector<TDSTypeCompileBase*> scopes{AProgram};
  CollectBlocks(AProgram->RootBlock(), scopes);
  std::vector<TGuestAddr> storage;
  // Variables handed over to the manager may still be listed by a block; their owner tells.
  auto owned = [&](const TDSBaseObject* v) {
    // UncompileFramework makes the manager the owner of kept variables, so their storage is passed
    // over here and stays valid after the program is gone.
    return std::find(scopes.begin(), scopes.end(), v->Owner()) != scopes.end();
  };
  for (TDSTypeCompileBase* scope : scopes)
    for (TDSBaseObject* v : scope->Variables())
      if ((v->Flags & sfStaticStorage) && !(v->Flags & sfHostRegistered) && v->Address > 0 && owned(v) &&
          std::find(storage.begin(), storage.end(), TGuestAddr(v->Address)) == storage.end())
        storage.push_back(TGuestAddr(v->Address));
  return storage;
}

void FreeStaticData(TGuestAddr AAddress) { TKVRGuestCodeMemory::Instance().FreeData(AAddress, 0); }
}  // namespace

// The addresses are read from the program's variables, so they must be collected and freed before
// the delete. Both callers in this unit first make sure that no script thread runs.
void TXDMScript::DeleteProgram(TDSProgram* AProgram) {
  for (TGuestAddr a : StaticStorageOf(AProgram)) FreeStaticData(a);
  delete AProgram;
}

// While a script thread runs it may still read or write the address, so the address waits in a
// list for FreeRetiredPrograms.
void TXDMScript::ReleaseStorage(TGuestAddr AAddress) {
  if (RunningScriptThreads() != 0) FRetiredStorage.push_back(AAddress);
  else FreeStaticData(AAddress);
}

// The caller takes the symbol out of the manager's lists first; here it is deleted at once or,
// while script threads run, put aside.
void TXDMScript::ReleaseSymbol(TDSBaseObject* ASymbol) {
  if (RunningScriptThreads() != 0) FRetiredSymbols.push_back(ASymbol);
  else delete ASymbol;
}

// Does nothing while a script thread runs, so what was put aside waits for a later call.
// UncompileFramework calls it each time, before it may retire more.
void TXDMScript::FreeRetiredPrograms() {
  if (RunningScriptThreads() != 0) return;
  for (TDSProgram* p : FRetiredPrograms) DeleteProgram(p);
  for (TDSBaseObject* s : FRetiredSymbols) delete s;
  for (TGuestAddr a : FRetiredStorage) FreeStaticData(a);
  FRetiredPrograms.clear();
  FRetiredSymbols.clear();
  FRetiredStorage.clear();
}

// Nil without a project, a render tree or a line of sight, so callers must test the result.
TXScriptLineOfSight* TXDMScript::LineOfSight() const {
  TXScriptRenderTree* tree = FProject ? FProject->GetRenderTree() : nullptr;
  return tree ? tree->GetLineOfSight() : nullptr;
}

void TXDMScript::DropFrameworkReferences() {
  // Nothing may keep a function of a framework that is going away: references are cleared (names
  // kept) and compiled state code, which calls into the framework, is dropped.
  for (TXScriptFunctionBinding* b : FBindings) b->Function = nullptr;
  if (FProject) {
    // The players' function names are saved by CompileFramework before this and restored after the
    // new framework is merged.
    DropScriptFunctions(FProject->GetPlayers());
    FProject->GetAIRegionManager().ClearCachedScriptFunctions();
    if (TXScriptLineOfSight* los = LineOfSight()) los->DovFunction().Function = nullptr;
    TXScriptStateMachineLibrary& library = FProject->GetStateMachineLibrary();
    for (int32_t i = 0; i < library.Count(); ++i)
      if (TXScriptStateMachine* machine = library.GetItem(i)) machine->UncompileStates();
  }
  DropStoreProgressFunction();
  if (FFrameworkStateMachine) GetFrameworkStateMachine()->UncompileStates();
}

// Removes what earlier compiles without cleaning handed over to the manager. The storage is
// released separately, since the program that would have freed it no longer owns these variables.
void TXDMScript::RemoveKeptFramework() {
  // Kept symbols are listed variables first, so no type goes before a variable of it.
  for (TDSBaseObject* s : FKeptSymbols) {
    RemoveVariable(s);
    RemoveType(s);
    RemoveConstant(s);
    ReleaseSymbol(s);
  }
  for (auto& [v, addr] : FKeptStorage) ReleaseStorage(addr);
  FKeptSymbols.clear();
  FKeptStorage.clear();
}

// Takes the framework program out of use. Clean, all its symbols leave the manager; otherwise the
// variables, types and constants the manager lists become its own and keep their values. Functions
// go either way, as their code belongs to the program. References are dropped first, so nothing
// can reach a function while it is taken apart.
void TXDMScript::UncompileFramework(bool AClean) {
  DropFrameworkReferences();
  FreeRetiredPrograms();
  TDSProgram* program = FFrameworkProgram;
  FFrameworkProgram = nullptr;
  for (TDSFunction*& h : FHooks) h = nullptr;
  for (TXSerialProcInfo& info : FSerialProcs) {
    info.Type = nullptr;
    for (TDSFunction*& f : info.Procs) f = nullptr;
  }
  if (!program) {
    // Symbols kept from an earlier framework can remain though no program does, so a clean
    // uncompile still has to remove them.
    if (AClean) RemoveKeptFramework();
    return;
  }
  std::vector<TDSBaseObject*> keptVariables, keptTypes, keptConstants;
  // Variables, then types, then constants: kept ones change owner to the manager, so they (and
  // their storage, which the manager then frees with them) outlive the program.
  for (TDSTypeCompileBase* scope : TopLevelScopes(program)) {
    const TDSBaseObjectList& vars = scope->Variables();
    // Backwards, because handing over a variable removes it from the very list being walked.
    for (int32_t i = vars.Count() - 1; i >= 0; --i) {
      TDSBaseObject* v = vars.Items(i);
      if (v->Flags & sfGenerated) continue;
      if (AClean) {
        // Only the manager's listing goes; the variable is still owned by the program and is
        // deleted with it.
        RemoveVariable(v);
      } else if (IndexOfVariable(v) >= 0 && v->Owner() != this) {  // a scope may list it twice
        scope->RemoveVariable(v);
        // The new owner is what makes StaticStorageOf skip this variable. FKeptStorage then takes
        // over its address, so the storage is freed once, by RemoveKeptFramework.
        v->SetOwner(this);
        keptVariables.push_back(v);
        if ((v->Flags & sfStaticStorage) && v->Address > 0) FKeptStorage.emplace_back(v, TGuestAddr(v->Address));
      }
    }
  }
  // Does for types and constants what the loop above does for variables. A symbol the manager does
  // not list, for instance because it already had one of that name, stays with the program and
  // goes with it.
  auto handOver = [&](const TDSBaseObjectList& AList, auto ARemoveFromProgram, auto ARemoveFromManager,
                      const TDSBaseObjectList& AManagerList, std::vector<TDSBaseObject*>& AKept) {
    for (int32_t i = AList.Count() - 1; i >= 0; --i) {
      TDSBaseObject* s = AList.Items(i);
      if (s->Flags & sfGenerated) continue;
      if (AClean) {
        ARemoveFromManager(s);
      } else if (AManagerList.IndexOf(s) >= 0 && s->Owner() != this) {
        ARemoveFromProgram(s);
        s->SetOwner(this);
        AKept.push_back(s);
      }
    }
  };
  for (TDSTypeCompileBase* scope : TopLevelScopes(program)) {
    handOver(scope->Types(), [&](TDSBaseObject* s) { scope->RemoveType(s); }, [&](TDSBaseObject* s) { RemoveType(s); },
             Types(), keptTypes);
    handOver(scope->Constants(), [&](TDSBaseObject* s) { scope->RemoveConstant(s); },
             [&](TDSBaseObject* s) { RemoveConstant(s); }, Constants(), keptConstants);
    // Done in both modes: a kept function would point to code that is freed with the program.
    for (int32_t i = scope->Functions().Count() - 1; i >= 0; --i) RemoveFunction(scope->Functions().Items(i));
  }
  if (!AClean) {
    // Array types of kept variables go with them.
    const std::vector<TDSTypeCompileBase*> scopes = TopLevelScopes(program);
    for (TDSBaseObject* v : Variables()) {
      for (auto* a = dynamic_cast<TDSTypeArray*>(static_cast<TDSVariable*>(v)->DataType); a;
           a = dynamic_cast<TDSTypeArray*>(a->ElementType)) {
        // The walk goes down through the element types, and an array still owned by a scope of the
        // program would be deleted with it while a kept variable uses it. Arrays already owned by
        // the manager or by something else are left alone.
        if (std::find(scopes.begin(), scopes.end(), a->Owner()) != scopes.end()) {
          static_cast<TDSTypeBase*>(a->Owner())->RemoveType(a);
          a->SetOwner(this);
          if (Types().IndexOf(a) < 0) AddType(a);
          keptTypes.push_back(a);
        }
      }
    }
  }
  for (auto* list : {&keptVariables, &keptTypes, &keptConstants})
    FKeptSymbols.insert(FKeptSymbols.end(), list->begin(), list->end());
  // Variables before types, whatever the order in which frameworks handed them over.
  std::stable_partition(FKeptSymbols.begin(), FKeptSymbols.end(),
                        [](TDSBaseObject* s) { return s->GetKind() == skVariable; });
  // A script thread may still run the old code or call its functions: the program (its code and
  // its storage) is then kept until no script thread runs.
  if (RunningScriptThreads() != 0) FRetiredPrograms.push_back(program);
  else DeleteProgram(program);
  // Comes last, so symbols kept by earlier compiles without cleaning go too.
  if (AClean) RemoveKeptFramework();
}

// Lists the program's symbols in the manager, which makes them visible to other scripts; ownership
// stays with the program. Needs a compiled program. Protected names are left out. Without
// cleaning, a name the manager already has is skipped, so a kept variable goes on with its value
// instead of giving way to the new declaration.
void TXDMScript::MergeFramework(bool AClean) {
  TDSProgram* program = FFrameworkProgram;
  for (TDSTypeCompileBase* scope : TopLevelScopes(program)) {
    for (TDSBaseObject* c : scope->Constants())
      if (!(c->Flags & sfGenerated) && !IsProtectedName(c->Name()) && (AClean || Constants().IndexOfName(c->Name()) < 0))
        AddConstant(c);
    // Only record types are taken here; the array types that variables need are added at the end
    // of the method.
    for (TDSBaseObject* t : scope->Types())
      if (dynamic_cast<TDSTypeClass*>(t) && !IsProtectedName(t->Name()) && (AClean || Types().IndexOfName(t->Name()) < 0))
        AddType(t);
  }
  for (TDSTypeCompileBase* scope : TopLevelScopes(program))
    for (TDSBaseObject* v : scope->Variables())
      if (!(v->Flags & sfGenerated) && !IsProtectedName(v->Name()) && (AClean || Variables().IndexOfName(v->Name()) < 0))
        FVariables.Add(v);
  // UncompileFramework removed the old program's functions, so even without cleaning the new
  // versions find their names free.
  for (TDSTypeCompileBase* scope : TopLevelScopes(program))
    for (TDSBaseObject* f : scope->Functions())
      if (!IsProtectedName(f->Name()) && (AClean || Functions().IndexOfName(f->Name()) < 0)) AddFunction(f);
  // Follows nested arrays down to the element type and lists each array once.
  for (TDSBaseObject* v : Variables())
    for (auto* a = dynamic_cast<TDSTypeArray*>(static_cast<TDSVariable*>(v)->DataType); a;
         a = dynamic_cast<TDSTypeArray*>(a->ElementType))
      if (Types().IndexOf(a) < 0) AddType(a);
}

// Replaces the framework in a fixed order: save the names of bound functions, uncompile, compile,
// run, merge, check the lists, then bind the names again to the new functions.
void TXDMScript::CompileFramework(bool AClean, bool ARun, bool ARangeChecking, bool ADebug) {
  // Bindings of engine objects to framework functions, saved by name before anything goes.
  TXScriptLineOfSight* los = LineOfSight();
  // Read before UncompileFramework, which drops these references.
  const std::string losName = los ? los->DovFunction().Name : std::string();
  const TXPlayersFunctionNames playerNames = FProject ? SaveScriptFunctionNames(FProject->GetPlayers())
                                                      : TXPlayersFunctionNames();
  const std::string progressName = GetStoreProgressFunctionName();
  UncompileFramework(AClean);
  // Blank code is a valid way to have no framework: the old one is gone and nothing takes its
  // place.
  if (Trimmed(FFrameworkCode).empty()) return;
  // Without cleaning, the kept symbols are still in the manager's scope and the code declares them
  // again, which must be allowed. It is switched off right after, so other compiles are not
  // affected.
  AllowRedeclaration = !AClean;
  FFrameworkProgram = Compile(FFrameworkCode, FrameworkCompileFlags(ADebug, ARangeChecking));
  AllowRedeclaration = false;
  if (!FFrameworkProgram) return;
  const bool failed = HasErrors;
  if (failed)
    for (const std::string& line : Errors) LogError("CompileFramework() - compile global script error: " + line);
  // Without cleaning the program is not run, so its top-level code does not overwrite the values
  // of kept variables.
  if (AClean && ARun) RunProgram(*FFrameworkProgram);
  MergeFramework(AClean);
  // After errors the symbols are merged but nothing is bound: the hooks, serialize functions and
  // bindings stay nil, as UncompileFramework left them.
  if (failed) return;
  // Before PrepareSerialProcList, so entries of unknown types are already gone when the rest are
  // resolved.
  CleanFrameworkInvalidObjects();
  PrepareSerialProcList();
  if (FProject) {
    FProject->GetAIRegionManager().ClearCachedScriptFunctions();
    // The line of sight binds its saved name again (when it still has one): nil for an empty or
    // unknown name, the name kept.
    if (TXScriptLineOfSight* now = los ? LineOfSight() : nullptr)
      now->DovFunction() = {losName, losName.empty() ? nullptr : FindFunction(losName)};
    RestoreScriptFunctionNames(FProject->GetPlayers(), playerNames, *this);
  }
  SetStoreProgressFunctionName(progressName);
  for (TXScriptFunctionBinding* b : FBindings)
    b->Function = b->Name.empty() ? nullptr : FindFunction(b->Name);
}

}  // namespace kvr
