/*
 * Keeps a document as sections, each the root of a tree of named text values, and finds, reads,
 * writes and copies nodes by dotted path. Readers resolve a path with Target, which may give null;
 * writers use ForceTarget, which creates what is missing. Typed access then passes the node's text
 * through the convertors, and ExchangeValue chooses between the two directions by the document's
 * writing state. A node is owned either by its parent's child list or by the document's section
 * list, and its destructor takes it out of that list. Work over whole subtrees uses explicit
 * stacks instead of recursion.
 */
#include "core/text/KVRParser.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParserInternal.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

bool IsBlankOrTab(char C) { return C == ' ' || C == '\t'; }

// FindChild's trimming: only for paths longer than one character that begin or end with a blank.
std::string_view TrimLookupPath(std::string_view Path) {
  if (Path.size() > 1 && (IsBlankOrTab(Path.front()) || IsBlankOrTab(Path.back()))) return TrimView(Path);
  return Path;
}

// Splits a text into lines at CR LF, LF or CR; a line break at the very end adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view Text) {
  // "a", CR LF, CR LF, "b", LF gives the three lines "a", "" and "b".
  std::vector<std::string> Lines;
  size_t I = 0;
  const size_t N = Text.size();
  while (I < N) {
    size_t J = I;
    while (J < N && Text[J] != '\r' && Text[J] != '\n') ++J;
    Lines.emplace_back(Text.substr(I, J - I));
    // Steps onto the LF of a CR LF pair so that the pair counts as one break and not as an extra
    // empty line.
    if (J < N && Text[J] == '\r' && J + 1 < N && Text[J + 1] == '\n') ++J;
    I = J + 1;
  }
  return Lines;
}

// The last line gets a line break too, so "a" comes out as "a" plus CR LF; SplitTextLines turns
// that back into the same single line.
std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string R;
  for (const std::string& L : Lines) {
    R += L;
    R += "\r\n";
  }
  return R;
}

// The -1 tells GetAsWideString that the value is not hex text.
int HexDigitValue(char16_t C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Writes four digits for each UTF-16 unit, highest first: "A" becomes "0041", and a surrogate pair
// takes eight digits. GetAsWideString reads this form back.
std::string WideToHex(std::u16string_view V) {
  static const char cHex[] = "0123456789ABCDEF";
  std::string R;
  R.reserve(V.size() * 4);
  for (char16_t C : V) {
    R += cHex[(C >> 12) & 0xF];
    R += cHex[(C >> 8) & 0xF];
    R += cHex[(C >> 4) & 0xF];
    R += cHex[C & 0xF];
  }
  return R;
}

using TNodeList = std::vector<TKVRParserStruct*>;

// Takes a node out of a list of children or sections; nodes mostly leave from the end (freshly
// added items), so the search runs backwards.
void RemoveFromList(TNodeList& List, const TKVRParserStruct* Node) {
  for (size_t I = List.size(); I-- > 0;) {
    if (List[I] == Node) {
      List.erase(List.begin() + static_cast<std::ptrdiff_t>(I));
      return;
    }
  }
}

TKVRParserStruct* ItemAt(const TNodeList& List, int Index) {
  // Out-of-range and negative indexes give null, so callers may pass a parsed index without
  // testing it first.
  if (Index < 0 || Index >= static_cast<int>(List.size())) return nullptr;
  return List[Index];
}

}  // namespace

// Frees the nodes of a list with their subtrees, each node first cut from its owner so that it
// does not remove itself. Each node's children are taken over before it is deleted, so no
// destructor frees a subtree of its own: deep trees do not exhaust the stack.
void TKVRParserStruct::FreeNodes(std::vector<TKVRParserStruct*>& List) {
  std::vector<TKVRParserStruct*> Todo;
  // The swap leaves the owner's list empty before the first node is deleted, so the owner no
  // longer holds pointers to nodes that are going away.
  Todo.swap(List);
  // The stack is taken from its end, so the order is turned round to free the first node first.
  std::reverse(Todo.begin(), Todo.end());
  while (!Todo.empty()) {
    TKVRParserStruct* C = Todo.back();
    Todo.pop_back();
    // Must come before the delete: the children move to the stack, and the cleared list gives the
    // destructor's own FreeNodes call nothing to do.
    Todo.insert(Todo.end(), C->FChildren.rbegin(), C->FChildren.rend());
    C->FChildren.clear();
    // With both links null the destructor skips RemoveChild and RemoveSection, which would
    // otherwise search a list for every node.
    C->FParent = nullptr;
    C->FDocument = nullptr;
    delete C;
  }
}

// ---------------------------------------------------------------------------------------------
// Node
// ---------------------------------------------------------------------------------------------

namespace {

// Free nodes of this thread; a node freed on another thread joins that thread's list. Slabs are
// never given back, so nodes stay valid whichever thread made them and whenever it ends. Builds
// with AddressSanitizer use the general allocator so that it still sees every node.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool cPooledNodes = false;
#else
// Both operator new and operator delete test this constant, so a block goes back to the allocator
// it came from.
constexpr bool cPooledNodes = true;
#endif

// A free block stores the link to the next free block in its own first bytes, so the list needs no
// extra memory. All blocks of a pool must have one size, which the size tests in operator new and
// operator delete ensure.
struct TNodePool {
  struct TFree {
    TFree* Next;
  };
  TFree* Free = nullptr;

  void* Take(size_t Size) {
    if (!Free) {
      constexpr size_t cPerSlab = 512;
      unsigned char* B = new unsigned char[Size * cPerSlab];
      // Linking from the last block to the first leaves block 0 at the head, so a fresh slab is
      // handed out in rising address order.
      for (size_t I = cPerSlab; I-- > 0;) {
        TFree* F = reinterpret_cast<TFree*>(B + I * Size);
        F->Next = Free;
        Free = F;
      }
    }
    TFree* F = Free;
    Free = F->Next;
    return F;
  }
  void Give(void* P) {
    TFree* F = static_cast<TFree*>(P);
    F->Next = Free;
    Free = F;
  }
};

TNodePool& NodePool() {
  // Each thread has its own list, so Take and Give need no lock.
  static thread_local TNodePool Pool;
  return Pool;
}

}  // namespace

void* TKVRParserStruct::operator new(size_t Size) {
  // Slabs are cut for exactly this class; a request of another size, as a larger derived class
  // would make, goes to the general allocator.
  if (!cPooledNodes || Size != sizeof(TKVRParserStruct)) return ::operator new(Size);
  return NodePool().Take(Size);
}

void TKVRParserStruct::operator delete(void* P, size_t Size) noexcept {
  if (!P) return;
  // Has to mirror the condition in operator new, or a block from the general allocator would end
  // up in the pool or the other way round.
  if (!cPooledNodes || Size != sizeof(TKVRParserStruct)) {
    ::operator delete(P);
    return;
  }
  NodePool().Give(P);
}

// A node made with a parent is appended to that parent's children at once and belongs to it, so
// CloneFrom can ignore the result of new. Without a parent it has no owner until AddSection takes
// it.
TKVRParserStruct::TKVRParserStruct(TKVRParserStruct* AParent) {
  if (AParent) {
    FParent = AParent;
    FDocument = AParent->FDocument;
    if (AParent->FChildren.empty()) AParent->FChildren.reserve(4);
    AParent->FChildren.push_back(this);
  }
}

TKVRParserStruct::~TKVRParserStruct() {
  // The parent is tested first because a child also carries the document pointer, yet stands only
  // in its parent's list; a node with a document and no parent is a section.
  if (FParent)
    FParent->RemoveChild(this);
  else if (FDocument)
    FDocument->RemoveSection(this);
  FreeNodes(FChildren);
}

// Adds without looking for an existing child of that name, which lets many "*" items stand side by
// side.
TKVRParserStruct* TKVRParserStruct::AppendChild(std::string_view AName) {
  TKVRParserStruct* C = new TKVRParserStruct(this);
  C->FName.assign(AName);
  return C;
}

void TKVRParserStruct::RemoveChild(TKVRParserStruct* Child) { RemoveFromList(FChildren, Child); }

TKVRParserStruct* TKVRParserStruct::GetChild(int Index) const { return ItemAt(FChildren, Index); }

int TKVRParserStruct::IndexOfChild(const TKVRParserStruct* Node) const {
  for (size_t I = 0; I < FChildren.size(); ++I)
    if (FChildren[I] == Node) return static_cast<int>(I);
  return -1;
}

// Compares the children's values, not their names, and returns the first match or -1.
int TKVRParserStruct::IndexOfValue(std::string_view Text) const {
  for (size_t I = 0; I < FChildren.size(); ++I)
    if (SameText(FChildren[I]->FValue, Text)) return static_cast<int>(I);
  return -1;
}

// The node keeps its name, its reference and its place in the tree; only its children and value
// are reset.
void TKVRParserStruct::Clear() {
  FreeNodes(FChildren);
  FValue = cParserNoValue;
}

// Afterwards no list owns the node, so the caller must delete it or hand it to a document.
void TKVRParserStruct::Detach() {
  if (FParent)
    FParent->RemoveChild(this);
  else if (FDocument)
    FDocument->RemoveSection(this);
  // Cleared only after the removal, which needs the link; a parent left here would make the
  // destructor search that parent's list again.
  FParent = nullptr;
  SetDocumentDeep(nullptr);
}

// Every node stores its own document pointer and IsWriting looks only at that one, so moving a
// subtree has to update each node in it.
void TKVRParserStruct::SetDocumentDeep(TKVRParserEx* ADocument) {
  // Iterative so that deep trees built through the API do not exhaust the stack.
  std::vector<TKVRParserStruct*> Todo{this};
  while (!Todo.empty()) {
    TKVRParserStruct* N = Todo.back();
    Todo.pop_back();
    N->FDocument = ADocument;
    for (TKVRParserStruct* C : N->FChildren) Todo.push_back(C);
  }
}

// The topmost node's name is left out, because the walk stops at the node without a parent. For
// child "b" of child "a" of a section the result is "a.b", a path relative to that section; for
// the section itself it is empty.
std::string TKVRParserStruct::GetPath() const {
  std::vector<const TKVRParserStruct*> Chain;
  for (const TKVRParserStruct* N = this; N && N->FParent; N = N->FParent) Chain.push_back(N);
  std::string R;
  for (size_t I = Chain.size(); I-- > 0;) {
    R += Chain[I]->FName;
    if (I) R += '.';
  }
  return R;
}

// A node counts as its own ancestor here, and a null Node gives false.
bool TKVRParserStruct::IsSelfOrAncestorOf(const TKVRParserStruct* Node) const {
  for (const TKVRParserStruct* N = Node; N; N = N->FParent)
    if (N == this) return true;
  return false;
}

namespace {

// A source node and the node its copy goes below (or into), in the order a recursive copy visits
// them: each source child's whole subtree before the next child.
struct TCopyStep {
  TKVRParserStruct* Target;
  const TKVRParserStruct* Source;
};

void PushChildSteps(std::vector<TCopyStep>& Todo, TKVRParserStruct* Target, const TKVRParserStruct* Source) {
  const auto& C = Source->Children();
  // Pushed last to first, so that the first child is the next one popped.
  for (size_t I = C.size(); I-- > 0;) Todo.push_back({Target, C[I]});
}

}  // namespace

void TKVRParserStruct::AssignFrom(const TKVRParserStruct* Source, bool ChildrenOnly) {
  // Each source node merges into the child of its name (its parent's target itself for an empty
  // name), taking its value; iterative so that deep trees do not exhaust the stack.
  std::vector<TCopyStep> Todo;
  if (ChildrenOnly)
    PushChildSteps(Todo, this, Source);
  else
    Todo.push_back({this, Source});
  while (!Todo.empty()) {
    const TCopyStep S = Todo.back();
    Todo.pop_back();
    // An existing child of the same name is overwritten, but ForceChild adds a new node for each
    // "*". Merging "x"=1, "*"=p and "*"=q into a node that holds "x"=0 leaves "x"=1 and two
    // further items.
    TKVRParserStruct* T = S.Source->FName.empty() ? S.Target : S.Target->ForceChild(S.Source->FName);
    T->FValue = S.Source->FValue;
    PushChildSteps(Todo, T, S.Source);
  }
}

// Copies names, values and structure one to one, with no merging by name, so children of equal
// names stay separate. This node must have no children yet, because copies are paired with their
// sources by index. References are not copied.
void TKVRParserStruct::CloneFrom(const TKVRParserStruct* Source) {
  std::vector<TCopyStep> Todo{{this, Source}};
  while (!Todo.empty()) {
    const TCopyStep S = Todo.back();
    Todo.pop_back();
    S.Target->FName = S.Source->FName;
    S.Target->FValue = S.Source->FValue;
    const auto& C = S.Source->FChildren;
    S.Target->FChildren.reserve(C.size());
    for (size_t I = 0; I < C.size(); ++I) new TKVRParserStruct(S.Target);
    for (size_t I = C.size(); I-- > 0;) Todo.push_back({S.Target->FChildren[I], C[I]});
  }
}

void TKVRParserStruct::AssignStruct(const TKVRParserStruct* Source, bool ChildrenOnly) {
  if (!Source) return;
  // A source whose subtree overlaps this node (this node itself, one of its ancestors or one of its
  // descendants) would grow while it is copied; copy from a snapshot then.
  if (Source->IsSelfOrAncestorOf(this) || IsSelfOrAncestorOf(Source)) {
    // The snapshot has neither parent nor document, so its destructor touches no list and merely
    // frees the copied nodes; AssignFrom has by then built nodes of its own.
    TKVRParserStruct Snapshot;
    Snapshot.CloneFrom(Source);
    AssignFrom(&Snapshot, ChildrenOnly);
    return;
  }
  AssignFrom(Source, ChildrenOnly);
}

// ---- Paths ----

TKVRParserStruct* TKVRParserStruct::FindNamedChild(std::string_view AName) const {
  // The first match in child order wins, so a later child of the same name cannot be reached by
  // name. The length test rejects cheaply before the letters are compared.
  for (TKVRParserStruct* C : FChildren)
    if (C->FName.size() == AName.size() && SameText(C->FName, AName)) return C;
  return nullptr;
}

TKVRParserStruct* TKVRParserStruct::FindChild(std::string_view Path) const {
  if (IsSelfPath(Path)) return const_cast<TKVRParserStruct*>(this);
  const TKVRParserStruct* N = this;
  for (;;) {
    // Trimming is repeated for each remainder: in "a. b" the rest " b" is trimmed and finds "b".
    // In "a .b" neither end is blank, so the first part is looked up as "a " with its blank.
    Path = TrimLookupPath(Path);
    const size_t Dot = Path.find('.');
    // Without a dot, Dot is npos and substr takes the whole rest as the last part.
    const std::string_view Part = Path.substr(0, Dot);
    N = N->FindNamedChild(Part);
    if (!N) return nullptr;
    if (Dot == std::string_view::npos) return const_cast<TKVRParserStruct*>(N);
    Path.remove_prefix(Dot + 1);
  }
}

TKVRParserStruct* TKVRParserStruct::ForceChild(std::string_view Path) {
  Path = TrimView(Path);
  // Only a path that is "*" as a whole always adds an item. In "list.*" the last part goes through
  // the loop below and reuses an existing "*" child.
  if (Path == "*") return AppendChild(Path);
  TKVRParserStruct* N = this;
  for (;;) {
    const size_t Dot = Path.find('.');
    const std::string_view Part = Path.substr(0, Dot);
    TKVRParserStruct* C = N->FindNamedChild(Part);
    // Missing parts are created on the way, so "a.b" on a childless node makes "a" and, below it,
    // "b". The result is never null.
    N = C ? C : N->AppendChild(Part);
    if (Dot == std::string_view::npos) return N;
    Path.remove_prefix(Dot + 1);
  }
}

TKVRParserStruct* TKVRParserStruct::FindChildIndexed(std::string_view Path) const {
  if (IsSelfPath(Path)) return const_cast<TKVRParserStruct*>(this);
  const TKVRParserStruct* N = this;
  for (;;) {
    Path = TrimLookupPath(Path);
    const size_t Dot = Path.find('.');
    const std::string_view Part = Path.substr(0, Dot);
    // A part needs both brackets to be treated as indexed; otherwise it is an ordinary name.
    if (Part.find('[') != std::string_view::npos && Part.find(']') != std::string_view::npos) {
      std::string Name, Rest;
      const int Index = ParseIndexedName(std::string(Part), Name, Rest);
      if (Name.empty()) {
        // An index without a name counts among the current node's children, and one out of range
        // ends the search with null.
        N = N->GetChild(Index);
      } else {
        N = N->FindNamedChild(Name);
        // With a name, the index counts among the named node's own children. An index out of range
        // leaves N on the named node, so the search goes on from there instead of failing.
        if (N && Index >= 0 && Index < N->GetCount()) N = N->FChildren[Index];
      }
    } else {
      N = N->FindNamedChild(Part);
    }
    if (!N) return nullptr;
    if (Dot == std::string_view::npos) return const_cast<TKVRParserStruct*>(N);
    Path.remove_prefix(Dot + 1);
  }
}

bool TKVRParserStruct::PathExists(std::string_view Path) const {
  return IsSelfPath(Path) || FindChild(Path) != nullptr;
}

// The lookup for reading: null means that the path leads nowhere, and readers then fall back to
// their default.
const TKVRParserStruct* TKVRParserStruct::Target(std::string_view Path) const {
  return IsSelfPath(Path) ? this : FindChild(Path);
}

// The lookup for writing: it creates what is missing and so never returns null, which is why the
// writers use the result untested.
TKVRParserStruct* TKVRParserStruct::ForceTarget(std::string_view Path) {
  return IsSelfPath(Path) ? this : ForceChild(Path);
}

// ---- Reference ----

bool TKVRParserStruct::HasReference() const {
  return FReference && (!FReference->RefUrl.empty() || !FReference->RefKey.empty());
}
std::string TKVRParserStruct::GetRefUrl() const { return FReference ? FReference->RefUrl : std::string(); }
std::string TKVRParserStruct::GetRefKey() const { return FReference ? FReference->RefKey : std::string(); }

void TKVRParserStruct::SetRefUrl(std::string_view Url) {
  if (!FReference) {
    // Setting an empty text on a node without a record allocates nothing.
    if (Url.empty()) return;
    FReference = std::make_unique<TKVRParserRef>();
  }
  FReference->RefUrl.assign(Url);
  // The record is dropped once both parts are empty, so a node without a reference holds no more
  // than a null pointer.
  if (FReference->RefUrl.empty() && FReference->RefKey.empty()) FReference.reset();
}

void TKVRParserStruct::SetRefKey(std::string_view Key) {
  if (!FReference) {
    if (Key.empty()) return;
    FReference = std::make_unique<TKVRParserRef>();
  }
  FReference->RefKey.assign(Key);
  if (FReference->RefUrl.empty() && FReference->RefKey.empty()) FReference.reset();
}

// ---- The node's own value ----

bool TKVRParserStruct::GetAsBoolean() const { return FValue == "1" || SameText(FValue, "true"); }

int32_t TKVRParserStruct::GetAsInteger() const {
  int32_t V = 0;
  // The answer -1 stands both for text that is no integer and for a stored -1.
  return TryStrToInt(FValue, V) ? V : -1;
}

float TKVRParserStruct::GetAsSingle() const { return static_cast<float>(StrToFloatDefDot(FValue, -1)); }

std::u16string TKVRParserStruct::GetAsWideString() const {
  const size_t N = FValue.size() / 4;
  std::u16string R;
  R.reserve(N);
  for (size_t I = 0; I < N; ++I) {
    int Code = 0;
    for (size_t K = 0; K < 4; ++K) {
      const int D = HexDigitValue(static_cast<unsigned char>(FValue[I * 4 + K]));
      // One character that is no hex digit makes the whole value count as plain UTF-8 text, and
      // the units decoded so far are dropped. Text of hex digits alone is taken as codes: "CAFE"
      // gives the single unit 0xCAFE.
      if (D < 0) return Utf8ToUtf16(FValue);
      Code = Code * 16 + D;
    }
    R += static_cast<char16_t>(Code);
  }
  return R;
}

// Lower case here, "True" and "False" in WriteBoolean; both forms read back, since the comparisons
// ignore case.
void TKVRParserStruct::SetAsBoolean(bool V) { FValue = V ? "true" : "false"; }
void TKVRParserStruct::SetAsInteger(int32_t V) { FValue = IntToStr(V); }
void TKVRParserStruct::SetAsSingle(float V) { FValue = FloatToStr(V); }
void TKVRParserStruct::SetAsWideString(std::u16string_view V) { FValue = WideToHex(V); }

// ---- Reading ----

namespace {
// Default is returned for a missing node and for text that the convertor refuses. The two float
// convertors refuse nothing, so with them Default covers only the missing node.
template <class TConvertor, class T>
T ReadConverted(const TKVRParserStruct* N, T Default) {
  if (!N) return Default;
  T V = Default;
  return TConvertor::FromText(N->Value(), V) ? V : Default;
}
}  // namespace

bool TKVRParserStruct::ReadBoolean(std::string_view Path, bool Default) const {
  return ReadConverted<TKVRDC_Boolean>(Target(Path), Default);
}
uint8_t TKVRParserStruct::ReadByte(std::string_view Path, uint8_t Default) const {
  return ReadConverted<TKVRDC_Byte>(Target(Path), Default);
}
uint16_t TKVRParserStruct::ReadWord(std::string_view Path, uint16_t Default) const {
  return ReadConverted<TKVRDC_Word>(Target(Path), Default);
}
int32_t TKVRParserStruct::ReadInteger(std::string_view Path, int32_t Default) const {
  return ReadConverted<TKVRDC_Integer>(Target(Path), Default);
}
float TKVRParserStruct::ReadSingle(std::string_view Path, float Default) const {
  return ReadConverted<TKVRDC_Single>(Target(Path), Default);
}
double TKVRParserStruct::ReadDouble(std::string_view Path, double Default) const {
  return ReadConverted<TKVRDC_Double>(Target(Path), Default);
}
std::string TKVRParserStruct::ReadString(std::string_view Path, std::string_view Default) const {
  const TKVRParserStruct* N = Target(Path);
  // Default stands in for a missing node only; a node with an empty value gives the empty string.
  return N ? N->FValue : std::string(Default);
}
std::u16string TKVRParserStruct::ReadWideString(std::string_view Path, std::u16string_view Default) const {
  const TKVRParserStruct* N = Target(Path);
  return N ? N->GetAsWideString() : std::u16string(Default);
}

std::string TKVRParserStruct::ReadText(std::string_view Path, std::string_view Default, bool StripPrefix) const {
  const TKVRParserStruct* N = Target(Path);
  if (!N) return std::string(Default);
  std::string R;
  for (const TKVRParserStruct* C : N->FChildren) {
    std::string_view V = C->FValue;
    // Takes off a single ";", the one that WriteLines adds, so ";;x" gives ";x".
    if (StripPrefix && !V.empty() && V.front() == ';') V.remove_prefix(1);
    R += V;
    R += "\r\n";
  }
  return R;
}

void TKVRParserStruct::ReadBooleanSet(std::string_view Path, TKVRNameTable Names, void* Set, int SetSize) const {
  // The set must have 1 to 8 bytes and a bit for every name: nine names need at least 2 bytes.
  // Otherwise Set stays as it was.
  if (!Set || SetSize < 1 || SetSize > 8 || static_cast<size_t>(SetSize) * 8 < Names.size()) return;
  const TKVRParserStruct* N = Target(Path);
  if (!N) return;
  uint8_t* Bytes = static_cast<uint8_t*>(Set);
  const int High = static_cast<int>(Names.size()) - 1;
  // Runs backwards so that, among children of the same name, the first is applied last and decides
  // the bit.
  for (size_t I = N->FChildren.size(); I-- > 0;) {
    const TKVRParserStruct* C = N->FChildren[I];
    const int Bit = StringArrayIndexOf(Names, High, C->FName, -1);
    // Children with unknown names are skipped. A name without a child leaves its bit alone, so the
    // caller's preset bits act as defaults.
    if (Bit < 0) continue;
    // The name at index 10 belongs to byte 1 with mask 0x04, since 10 / 8 is 1 and 10 % 8 is 2.
    const uint8_t Mask = static_cast<uint8_t>(1u << (Bit % 8));
    if (C->GetAsBoolean())
      Bytes[Bit / 8] |= Mask;
    else
      Bytes[Bit / 8] &= static_cast<uint8_t>(~Mask);
  }
}

// ---- Writing ----

void TKVRParserStruct::WriteBoolean(std::string_view Path, bool V) { ForceTarget(Path)->FValue = V ? "True" : "False"; }
// The convertor writes straight into the value of the node that ForceTarget finds or creates.
void TKVRParserStruct::WriteByte(std::string_view Path, uint8_t V) { TKVRDC_Byte::ToText(V, ForceTarget(Path)->FValue); }
void TKVRParserStruct::WriteWord(std::string_view Path, uint16_t V) { TKVRDC_Word::ToText(V, ForceTarget(Path)->FValue); }
void TKVRParserStruct::WriteLongWord(std::string_view Path, uint32_t V) {
  TKVRDC_LongWord::ToText(V, ForceTarget(Path)->FValue);
}
void TKVRParserStruct::WriteInteger(std::string_view Path, int32_t V) { ForceTarget(Path)->FValue = IntToStr(V); }
void TKVRParserStruct::WriteSingle(std::string_view Path, float V) {
  ForceTarget(Path)->FValue = FloatToStrDot(static_cast<long double>(V));
}
void TKVRParserStruct::WriteDouble(std::string_view Path, double V) {
  ForceTarget(Path)->FValue = FloatToStrDot(static_cast<long double>(V));
}
void TKVRParserStruct::WriteString(std::string_view Path, std::string_view V) { ForceTarget(Path)->FValue.assign(V); }
void TKVRParserStruct::WriteWideString(std::string_view Path, std::u16string_view V) {
  ForceTarget(Path)->FValue = WideToHex(V);
}

void TKVRParserStruct::WriteLines(const std::vector<std::string>& Lines, bool Append, bool Prefix) {
  // Clear resets the node's own value as well as its children; with Append both stay and the new
  // lines follow the old ones.
  if (!Append) Clear();
  for (const std::string& L : Lines) {
    // Goes to AppendChild directly, so every line gets a child of its own. With Prefix, "x" is
    // stored as ";x" and an empty line as ";".
    TKVRParserStruct* C = AppendChild("*");
    if (Prefix) {
      C->FValue.reserve(L.size() + 1);
      C->FValue = ";";
      C->FValue += L;
    } else {
      C->FValue = L;
    }
  }
}

void TKVRParserStruct::WriteText(std::string_view Path, std::string_view Text, bool AddPrefix) {
  if (Path.empty()) return;
  // Earlier children of the node are replaced, whereas ExchangeText adds its lines after them.
  ForceTarget(Path)->WriteLines(SplitTextLines(Text), false, AddPrefix);
}

void TKVRParserStruct::WriteBooleanSet(std::string_view Path, TKVRNameTable Names, const void* Set, int SetSize) {
  if (!Set || SetSize < 1 || SetSize > 8 || static_cast<size_t>(SetSize) * 8 < Names.size()) return;
  TKVRParserStruct* N = ForceTarget(Path);
  const uint8_t* Bytes = static_cast<const uint8_t*>(Set);
  // Every name gets a child, for clear bits too. The loop runs from the last name to the first, so
  // newly created children stand in reverse table order; ReadBooleanSet matches by name and does
  // not depend on that.
  for (size_t I = Names.size(); I-- > 0;) N->WriteBoolean(Names[I], (Bytes[I / 8] >> (I % 8)) & 1);
}

// ---- Writing what differs from a default ----

namespace {
// Deleting is enough, because the destructor unlinks the node from its parent; a path that is not
// found gives null, and delete ignores that. Callers must rule out a path that means Self, or the
// node would delete itself.
void RemoveAt(TKVRParserStruct* Self, std::string_view Path) { delete Self->FindChild(Path); }
}  // namespace

void TKVRParserStruct::WriteIntegerDef(std::string_view Path, int32_t V, int32_t Default) {
  // A value equal to its default is removed instead of stored, so a later read must use the same
  // default to get it back. A path meaning this node is always written, because the alternative
  // would delete the node itself.
  if (V != Default || IsSelfPath(Path))
    WriteInteger(Path, V);
  else
    RemoveAt(this, Path);
}
void TKVRParserStruct::WriteBooleanDef(std::string_view Path, bool V, bool Default) {
  if (V != Default || IsSelfPath(Path))
    WriteBoolean(Path, V);
  else
    RemoveAt(this, Path);
}
void TKVRParserStruct::WriteSingleDef(std::string_view Path, float V, float Default) {
  if (V != Default || IsSelfPath(Path))
    WriteSingle(Path, V);
  else
    RemoveAt(this, Path);
}
void TKVRParserStruct::WriteStringDef(std::string_view Path, std::string_view V, std::string_view Default) {
  if (V != Default || IsSelfPath(Path))
    WriteString(Path, V);
  else
    RemoveAt(this, Path);
}

// ---- Exchanging ----

bool TKVRParserStruct::IsWriting() const { return FDocument && FDocument->Writing(); }

// One call serves both directions, so loading and saving can share a single list of fields. When
// writing, the path is created and Variable is only read. When reading, a missing node or refused
// text returns false and leaves Variable unchanged. A node without a document always reads.
template <class TConvertor>
bool TKVRParserStruct::ExchangeValue(typename TConvertor::TValue& Variable, std::string_view Path) {
  if (IsWriting()) return TConvertor::ToText(Variable, ForceTarget(Path)->FValue);
  const TKVRParserStruct* N = Target(Path);
  if (!N) return false;
  return TConvertor::FromText(N->FValue, Variable);
}

// The template's body is visible only in this source file, so other units can link just the
// convertors instantiated here; a new convertor needs its own line.
template bool TKVRParserStruct::ExchangeValue<TKVRDC_String>(std::string&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_Integer>(int32_t&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_Word>(uint16_t&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_LongWord>(uint32_t&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_Single>(float&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_Double>(double&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_Boolean>(bool&, std::string_view);
template bool TKVRParserStruct::ExchangeValue<TKVRDC_Byte>(uint8_t&, std::string_view);

bool TKVRParserStruct::ExchangeBoolean(bool& V, std::string_view Path) { return ExchangeValue<TKVRDC_Boolean>(V, Path); }
bool TKVRParserStruct::ExchangeByte(uint8_t& V, std::string_view Path) { return ExchangeValue<TKVRDC_Byte>(V, Path); }
bool TKVRParserStruct::ExchangeWord(uint16_t& V, std::string_view Path) { return ExchangeValue<TKVRDC_Word>(V, Path); }
bool TKVRParserStruct::ExchangeInteger(int32_t& V, std::string_view Path) { return ExchangeValue<TKVRDC_Integer>(V, Path); }
bool TKVRParserStruct::ExchangeSingle(float& V, std::string_view Path) { return ExchangeValue<TKVRDC_Single>(V, Path); }
bool TKVRParserStruct::ExchangeString(std::string& V, std::string_view Path) { return ExchangeValue<TKVRDC_String>(V, Path); }

bool TKVRParserStruct::ExchangeText(std::string& Text, std::string_view Path, bool Prefix) {
  if (Path.empty()) return false;
  // Split in both directions but used only for writing; the read branch empties the list and fills
  // it from the node.
  std::vector<std::string> Lines = SplitTextLines(Text);
  bool Result;
  if (IsWriting()) {
    ForceTarget(Path)->WriteLines(Lines, true, Prefix);
    Result = true;
  } else {
    const TKVRParserStruct* N = Target(Path);
    Result = N != nullptr;
    Lines.clear();
    if (N) {
      for (const TKVRParserStruct* C : N->FChildren) {
        std::string_view V = C->FValue;
        if (Prefix && !V.empty() && V.front() == ';') V.remove_prefix(1);
        Lines.emplace_back(V);
      }
    }
  }
  // Text is rebuilt in either case. Writing turns "a", LF, "b" into two lines that each end in CR
  // LF, and reading a missing node leaves Text empty and returns false.
  Text = JoinLines(Lines);
  return Result;
}

// ---------------------------------------------------------------------------------------------
// Free routines
// ---------------------------------------------------------------------------------------------

int StringArrayIndexOf(TKVRNameTable Names, int HighIndex, std::string_view Name, int Default) {
  // Limits the search to the table's real size; an empty table or a negative HighIndex skips the
  // loop and gives Default.
  if (HighIndex >= static_cast<int>(Names.size())) HighIndex = static_cast<int>(Names.size()) - 1;
  // Searches from the end, so the last of several equal names is returned.
  for (int I = HighIndex; I >= 0; --I)
    if (SameText(Names[I], Name)) return I;
  return Default;
}

// Index stays untouched when Node is null or its value is not true. For a true node with an
// unknown name it becomes -1 and the result is false.
bool ParserStructNameIndex(TKVRNameTable Names, int HighIndex, const TKVRParserStruct* Node, int& Index) {
  if (!Node || !Node->GetAsBoolean()) return false;
  Index = StringArrayIndexOf(Names, HighIndex, Node->Name(), -1);
  return Index >= 0;
}

// Accepts "*", any name that starts with "*", and names made only of digits such as "12"; the
// empty name, "-1" and "1a" are refused.
bool IsListIndexName(std::string_view Name) {
  if (Name.empty()) return false;
  if (Name.front() == '*') return true;
  for (char C : Name)
    if (C < '0' || C > '9') return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------------------------

TKVRParserEx::TKVRParserEx() = default;

TKVRParserEx::~TKVRParserEx() {
  Clear();
  FErrorLine = -1;
}

// The document owns its sections, so they are freed with their whole subtrees and FSections is
// left empty.
void TKVRParserEx::Clear() { TKVRParserStruct::FreeNodes(FSections); }

// Only unlinks the node. The node's destructor and Detach call it, and neither wants it freed
// here.
void TKVRParserEx::RemoveSection(TKVRParserStruct* Node) { RemoveFromList(FSections, Node); }

TKVRParserStruct* TKVRParserEx::GetSection(int Index) const { return ItemAt(FSections, Index); }

TKVRParserStruct* TKVRParserEx::AddSection(TKVRParserStruct* Node, std::string_view Name, std::string_view RefUrl,
                                           std::string_view RefKey) {
  if (!Node) {
    Node = new TKVRParserStruct(nullptr);
  } else {
    // A node already anywhere in this document is returned as it is, and the name and reference
    // arguments are not applied.
    if (Node->FDocument == this) return Node;
    // Out of its parent, or out of the other document whose section it was.
    Node->Detach();
  }
  // The node has left its former owner by now, so it never stands in two owning lists, which would
  // free it twice.
  Node->SetDocumentDeep(this);
  FSections.push_back(Node);
  Node->FName.assign(Name);
  Node->SetRefUrl(RefUrl);
  Node->SetRefKey(RefKey);
  // Comes last, so that ResolveReference finds the node in the document with its name and both
  // reference parts set.
  if (Node->HasReference()) Node->ResolveReference();
  return Node;
}

// The first part of the path picks a section and the rest goes to FindChildIndexed on it. In
// "Main.a.b" the section "Main" is sought here and "a.b" below it.
TKVRParserStruct* TKVRParserEx::FindPath(std::string_view Path) const {
  Path = TrimLookupPath(Path);
  const size_t Dot = Path.find('.');
  const std::string_view Part = Path.substr(0, Dot);
  TKVRParserStruct* N = nullptr;
  if (Part.find('[') != std::string_view::npos && Part.find(']') != std::string_view::npos) {
    std::string Name, Rest;
    const int Index = ParseIndexedName(std::string(Part), Name, Rest);
    if (Name.empty()) {
      // An index without a name counts among the sections themselves, and one out of range gives
      // null.
      N = GetSection(Index);
    } else {
      for (TKVRParserStruct* S : FSections)
        if (SameText(S->FName, Name)) {
          N = S;
          break;
        }
      // With a name, the index picks a child of the section found; one out of range stays on the
      // section, as in FindChildIndexed.
      if (N && Index >= 0 && Index < N->GetCount()) N = N->FChildren[Index];
    }
  } else {
    for (TKVRParserStruct* S : FSections)
      if (S->FName.size() == Part.size() && SameText(S->FName, Part)) {
        N = S;
        break;
      }
  }
  // Covers both a section that was not found, which gives null, and a path with a single part,
  // which is already resolved.
  if (!N || Dot == std::string_view::npos) return N;
  return N->FindChildIndexed(Path.substr(Dot + 1));
}

}  // namespace kvr
