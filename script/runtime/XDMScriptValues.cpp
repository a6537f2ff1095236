// Script values walked by their type in guest memory: stream sizes, saving, loading, skipping and
// merging across changed types, structural sameness, assignment, construction and destruction,
// with the serial procedures of record types joining the walk.
#include <algorithm>
#include <climits>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDMScriptValues.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

using namespace value_walk;

namespace {

int64_t Remaining(TStream& AStream) { return AStream.Size() - AStream.Position(); }

void NeedBytes(TStream& AStream, int64_t ACount) {
  if (ACount < 0 || ACount > Remaining(AStream)) throw EReadError("Stream read error (script value)");
}

void SkipBytes(TStream& AStream, int64_t ACount) {
  NeedBytes(AStream, ACount);
  AStream.Seek(ACount, soCurrent);
}

uint32_t ReadLength(TStream& AStream) {
  int32_t length = 0;
  AStream.ReadBuffer(&length, 4);
  NeedBytes(AStream, length);
  return uint32_t(length);
}

// The stream entered in the handle table while a walk or hook uses it; a stream that was already
// entered (a script's own) keeps its handle afterwards.
class TStreamEntry {
public:
  explicit TStreamEntry(TStream& AStream) : FStream(&AStream) {
    TXScriptHandleTable& table = TXScriptHandleTable::Instance();
    FHandle = table.ForeignHandleOf(&AStream);
    if (!FHandle) {
      FHandle = table.HandleOfForeign<TStream>(&AStream, "TStream");
      FOwn = true;
    }
  }
  ~TStreamEntry() {
    if (FOwn) TXScriptHandleTable::Instance().Forget(FStream);
  }
  TStreamEntry(const TStreamEntry&) = delete;
  TStreamEntry& operator=(const TStreamEntry&) = delete;
  int32_t Handle() const { return FHandle; }

private:
  TStream* FStream;
  int32_t FHandle = 0;
  bool FOwn = false;
};

// Guest words handed to a serial procedure by reference: a string variable holding the value's
// name and integer slots (size, same-type flag). Freed, the name released, when the call is done.
class TGuestScratch {
public:
  TGuestScratch() = default;
  ~TGuestScratch() {
    for (TGuestAddr a : FStrings) GuestStrings::Release(Mem(), Mem().Read<TGuestAddr>(a));
    for (TGuestAddr a : FBlocks) Mem().Free(a);
  }
  TGuestScratch(const TGuestScratch&) = delete;
  TGuestScratch& operator=(const TGuestScratch&) = delete;
  TGuestAddr String(const std::string& AText) {
    const TGuestAddr a = Word(0);
    Mem().Write<TGuestAddr>(a, GuestStrings::Make(Mem(), AText));
    FStrings.push_back(a);
    return a;
  }
  TGuestAddr Word(int32_t AValue) {
    const TGuestAddr a = Mem().Alloc(4);
    FBlocks.push_back(a);
    Mem().Write<int32_t>(a, AValue);
    return a;
  }

private:
  std::vector<TGuestAddr> FBlocks, FStrings;
};

// A serial procedure is called only when resolved, with code, and with fewer parameters than its
// limit; it receives the first N words of its parameter list.
const int32_t kParamLimit[TXSerialProcInfo::Count] = {6, 8, 6, 4, 5};

bool Callable(const TXSerialProcInfo* AInfo, int AProc) {
  if (!AInfo) return false;
  const TDSFunction* f = AInfo->Procs[AProc];
  return f && f->Address > 0 && f->GetParamCount() < kParamLimit[AProc];
}

void CallProc(const TXSerialProcInfo* AInfo, int AProc, std::vector<uint32_t> AArgs) {
  const TDSFunction* f = AInfo->Procs[AProc];
  AArgs.resize(size_t(std::min<int32_t>(f->GetParamCount(), int32_t(AArgs.size()))));
  CallScriptHandler(f, AArgs);
}

}  // namespace

// The walk of one manager over one stream (or none, for sizes): serial procedure lookups and
// calls, the depth guard.
struct TXValueWalk {
  TXDMScript& M;
  TStream* S;
  bool UseProc;
  int32_t Context;
  int32_t StreamHandle = 0;
  int Depth = 0;

  TXValueWalk(TXDMScript& AManager, TStream* AStream, bool AUseProc, int32_t AContext, int32_t AHandle)
      : M(AManager), S(AStream), UseProc(AUseProc), Context(AContext), StreamHandle(AHandle) {}

  struct TDepth {
    TXValueWalk& W;
    explicit TDepth(TXValueWalk& AWalk) : W(AWalk) {
      if (++W.Depth > kMaxDepth) {
        --W.Depth;
        throw EReadError("Stream read error (script types nested too deep)");
      }
    }
    ~TDepth() { --W.Depth; }
  };

  TXSerialProcInfo* ByType(const TDSTypeBase* AType) {
    if (!UseProc) return nullptr;
    for (TXSerialProcInfo& info : M.FSerialProcs)
      if (info.Type && info.Type == AType) return &info;
    return nullptr;
  }
  TXSerialProcInfo* ByName(const TDSTypeBase* AType) {
    if (!UseProc || !AType) return nullptr;
    for (TXSerialProcInfo& info : M.FSerialProcs)
      if (SameText(info.TypeName, AType->Name())) return &info;
    return nullptr;
  }
  static uint32_t TypeWord(TDSTypeBase* AType) { return uint32_t(TXDMScript::HandleOfTypeBase(AType)); }

  // A record's members as the walk visits them: each run of flat members laid out back to back
  // is one block (pointers in runs of their own, as loading passes over them), every other member
  // a step of its own. Made once per record type and walk.
  struct TStep {
    uint32_t Offset = 0, Size = 0;
    bool Pointer = false;
    TDSVariable* Member = nullptr;  // nil for a block
  };
  std::vector<std::pair<const TDSTypeClass*, std::vector<TStep>>> Plans;

  const std::vector<TStep>& Plan(const TDSTypeClass* R) {
    for (const auto& [type, steps] : Plans)
      if (type == R) return steps;
    std::vector<TStep> steps;
    for (int32_t i = 0; i < R->GetVariableCount(); ++i) {
      TDSVariable* m = Member(R, i);
      const TDSTypeBase* t = m->DataType;
      if (!t) continue;
      const uint32_t offset = uint32_t(m->Address);
      const bool pointer = t->Category == tcPointer;
      if (!IsFlatCategory(t->Category)) {
        steps.push_back({offset, 0, false, m});
        continue;
      }
      TStep* last = steps.empty() ? nullptr : &steps.back();
      if (last && !last->Member && last->Pointer == pointer && last->Offset + last->Size == offset)
        last->Size += t->GetSize();
      else
        steps.push_back({offset, t->GetSize(), pointer, nullptr});
    }
    Plans.emplace_back(R, std::move(steps));
    return Plans.back().second;
  }

  // The one walk over a value by its type's category. The visitor says what becomes of a run of
  // flat bytes (values of category 1, 2, 3 or 5, a run of such record members, or a whole array
  // whose innermost elements are such values), of a string, and of a record before and after its
  // members; the walk goes into arrays element by element and into records member by member,
  // unless the record's serial procedure set has over. Saving and sizing find the set by the
  // record's type, loading and skipping by its name; an array's elements share one lookup.
  template <class TVisitor>
  void Walk(TVisitor& V, TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
    if (!T) return;
    TDepth d(*this);
    switch (T->Category) {
      case tcPointer: case tcInteger: case tcFloat: case tcBoolean:
        V.Bytes(A, T->GetSize(), T->Category == tcPointer);
        return;
      case tcString: V.String(A); return;
      case tcArray: {
        TDSTypeArray* a = AsArray(T);
        TDSTypeBase* inner = Innermost(T);
        if (!a || !inner) return;
        if (IsFlatCategory(inner->Category)) {
          V.Bytes(A, a->GetSize(), inner->Category == tcPointer);
          return;
        }
        TDSTypeBase* e = a->ElementType;
        const uint32_t es = e->GetSize();
        if (e->Category == tcString) {
          for (int32_t i = 0; i < a->Count(); ++i) V.String(A + uint32_t(i) * es);
        } else if (TDSTypeClass* r = AsRecord(e)) {
          TXSerialProcInfo* info = SetOf<TVisitor>(e);
          for (int32_t i = 0; i < a->Count(); ++i) {
            TDepth element(*this);
            Record(V, r, info, A + uint32_t(i) * es, AName);
          }
        } else {
          for (int32_t i = 0; i < a->Count(); ++i) Walk(V, e, A + uint32_t(i) * es, AName);
        }
        return;
      }
      case tcRecord:
        if (TDSTypeClass* r = AsRecord(T)) Record(V, r, SetOf<TVisitor>(T), A, AName);
        return;
      default: return;
    }
  }
  template <class TVisitor> TXSerialProcInfo* SetOf(const TDSTypeBase* T) {
    return TVisitor::SetByName ? ByName(T) : ByType(T);
  }
  template <class TVisitor>
  void Record(TVisitor& V, TDSTypeClass* R, TXSerialProcInfo* AInfo, TGuestAddr A, const std::string& AName) {
    V.BeforeMembers(AInfo, R, A, AName);
    if (!AInfo || !AInfo->Over)
      for (const TStep& step : Plan(R)) {
        if (!step.Member) V.Bytes(A + step.Offset, step.Size, step.Pointer);
        else Walk(V, step.Member->DataType, A + step.Offset, step.Member->Name());
      }
    V.AfterMembers(AInfo, R, A, AName);
  }

  // Bytes the value takes in a stream; a record's sizproc result is added to its members' sizes
  // (or replaces them with over).
  struct TSizer {
    static constexpr bool SetByName = false;
    TXValueWalk& W;
    int64_t Total = 0;
    void Bytes(TGuestAddr, uint32_t ACount, bool) { Total += ACount; }
    void String(TGuestAddr A) { Total += 4 + int64_t(GuestStrings::Length(Mem(), Mem().Read<TGuestAddr>(A))); }
    void BeforeMembers(TXSerialProcInfo* AInfo, TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
      if (!Callable(AInfo, TXSerialProcInfo::Siz)) return;
      TGuestScratch scratch;
      const TGuestAddr size = scratch.Word(0);
      CallProc(AInfo, TXSerialProcInfo::Siz, {size, A, scratch.String(AName), TypeWord(T), uint32_t(W.Context)});
      Total += Mem().Read<int32_t>(size);
    }
    void AfterMembers(TXSerialProcInfo*, TDSTypeBase*, TGuestAddr, const std::string&) {}
  };

  // Writes the stream form; a record's serproc runs after its members.
  struct TSaver {
    static constexpr bool SetByName = false;
    TXValueWalk& W;
    void Bytes(TGuestAddr A, uint32_t ACount, bool) {
      if (ACount) W.S->WriteBuffer(Mem().HostPtr(A, ACount), ACount);
    }
    void String(TGuestAddr A) {
      const std::string_view text = GuestStrings::View(Mem(), Mem().Read<TGuestAddr>(A));
      const int32_t length = int32_t(text.size());
      W.S->WriteBuffer(&length, 4);
      W.S->WriteBuffer(text.data(), length);
    }
    void BeforeMembers(TXSerialProcInfo*, TDSTypeBase*, TGuestAddr, const std::string&) {}
    void AfterMembers(TXSerialProcInfo* AInfo, TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
      if (!Callable(AInfo, TXSerialProcInfo::Ser)) return;
      TGuestScratch scratch;
      CallProc(AInfo, TXSerialProcInfo::Ser,
               {uint32_t(W.StreamHandle), A, TypeWord(T), uint32_t(W.Context), scratch.String(AName)});
    }
  };

  // Skips the stored form; a record's seekproc runs after its members.
  struct TSeeker {
    static constexpr bool SetByName = true;
    TXValueWalk& W;
    void Bytes(TGuestAddr, uint32_t ACount, bool) { SkipBytes(*W.S, ACount); }
    void String(TGuestAddr) { SkipBytes(*W.S, ReadLength(*W.S)); }
    void BeforeMembers(TXSerialProcInfo*, TDSTypeBase*, TGuestAddr, const std::string&) {}
    void AfterMembers(TXSerialProcInfo* AInfo, TDSTypeBase* T, TGuestAddr, const std::string& AName) {
      if (!Callable(AInfo, TXSerialProcInfo::Seek)) return;
      TGuestScratch scratch;
      CallProc(AInfo, TXSerialProcInfo::Seek,
               {uint32_t(W.StreamHandle), scratch.String(AName), TypeWord(T), uint32_t(W.Context)});
    }
  };

  // Reads the stored form back; pointer values are read past, not restored. A record's unsproc
  // runs after its members, and a post entry is recorded when its set has a postproc. The source
  // type the caller gave reaches only the outermost record.
  struct TLoader {
    static constexpr bool SetByName = true;
    TXValueWalk& W;
    TDSTypeBase* Source;
    int SourceDepth;
    std::string Text;
    void Bytes(TGuestAddr A, uint32_t ACount, bool APointer) {
      NeedBytes(*W.S, ACount);
      if (APointer) W.S->Seek(ACount, soCurrent);
      else if (ACount) W.S->ReadBuffer(Mem().HostPtr(A, ACount), ACount);
    }
    // A variable that already holds the stored text keeps its string; one it alone holds is
    // overwritten in place when the text fits. Text of another length than the variable's, or
    // going into its own block, is read straight into guest memory.
    void String(TGuestAddr A) {
      const uint32_t length = ReadLength(*W.S);
      const TGuestAddr old = Mem().Read<TGuestAddr>(A);
      if (length != GuestStrings::Length(Mem(), old) || GuestStrings::OwnBlockFits(Mem(), old, length)) {
        if (uint8_t* bytes = GuestStrings::PrepareText(Mem(), A, length)) W.S->ReadBuffer(bytes, length);
        return;
      }
      Text.resize(length);
      W.S->ReadBuffer(Text.data(), length);
      if (GuestStrings::View(Mem(), old) == Text) return;
      GuestStrings::AssignText(Mem(), A, Text);
    }
    void BeforeMembers(TXSerialProcInfo*, TDSTypeBase*, TGuestAddr, const std::string&) {}
    void AfterMembers(TXSerialProcInfo* AInfo, TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
      W.AfterRecordRead(AInfo, T, A, AName, 1, W.Depth == SourceDepth ? Source : nullptr);
    }
  };

  int64_t Size(TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
    TSizer v{*this};
    Walk(v, T, A, AName);
    return v.Total;
  }
  void Save(TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
    TSaver v{*this};
    Walk(v, T, A, AName);
  }
  void Seek(TDSTypeBase* T, const std::string& AName) {
    TSeeker v{*this};
    Walk(v, T, 0, AName);
  }
  // Reads a value stored under its own type (ASource names the type it was stored under when the
  // caller merges; nil for a plain load).
  void Load(TDSTypeBase* T, TGuestAddr A, const std::string& AName, TDSTypeBase* ASource) {
    TLoader v{*this, ASource, Depth + 1, {}};
    Walk(v, T, A, AName);
  }

  void AfterRecordRead(TXSerialProcInfo* AInfo, TDSTypeBase* ADest, TGuestAddr A, const std::string& AName,
                       int32_t ASameType, TDSTypeBase* ASource) {
    if (!AInfo) return;
    if (Callable(AInfo, TXSerialProcInfo::Uns)) {
      TGuestScratch scratch;
      CallProc(AInfo, TXSerialProcInfo::Uns,
               {uint32_t(StreamHandle), A, scratch.Word(ASameType), TypeWord(ASource), TypeWord(ADest),
                uint32_t(Context), scratch.String(AName)});
    }
    if (AInfo->Procs[TXSerialProcInfo::Post]) AInfo->Posts.push_back({A, AName, ASource});
  }

  void Merge(TDSTypeBase* ASource, bool AShallow, const std::string& AName, TGuestAddr A, TDSTypeBase* ADest) {
    if (!ASource && !ADest) return;
    if (!ADest || !A) {
      Seek(ASource, AName);
      return;
    }
    if (!ASource || M.IsSameTypeBase(ASource, ADest, AShallow)) {
      Load(ADest, A, AName, ASource);
      return;
    }
    if (ASource->Category != ADest->Category) {
      Seek(ASource, AName);
      return;
    }
    TDepth d(*this);
    if (ADest->Category == tcRecord) {
      TDSTypeClass* src = AsRecord(ASource);
      TDSTypeClass* dst = AsRecord(ADest);
      if (!src || !dst) return;
      TXSerialProcInfo* srcInfo = ByName(ASource);
      if (!srcInfo || !srcInfo->Over)
        for (int32_t i = 0; i < src->GetVariableCount(); ++i) {
          TDSVariable* sm = Member(src, i);
          TDSVariable* dm = MemberByName(dst, sm->Name());
          if (dm) Merge(sm->DataType, false, sm->Name(), A + uint32_t(dm->Address), dm->DataType);
          else Seek(sm->DataType, sm->Name());
        }
      AfterRecordRead(ByName(ADest), ADest, A, AName, 0, ASource);
      return;
    }
    if (ADest->Category == tcArray) {
      TDSTypeArray* src = AsArray(ASource);
      TDSTypeArray* dst = AsArray(ADest);
      if (!src || !dst) return;
      const bool sameElements = src->ElementType && dst->ElementType &&
                                src->ElementType->Category == dst->ElementType->Category;
      const uint32_t es = dst->ElementType ? dst->ElementType->GetSize() : 0;
      for (int32_t i = 0; i < src->Count(); ++i) {
        if (sameElements && i < dst->Count()) Merge(src->ElementType, false, AName, A + uint32_t(i) * es, dst->ElementType);
        else Seek(src->ElementType, AName);
      }
      return;
    }
    Seek(ASource, AName);
  }
};

int32_t TXDMScript::HandleOfTypeBase(TDSTypeBase* AType) {
  return AType ? TXScriptHandleTable::Instance().HandleOfForeign<TDSTypeBase>(AType, "TDSTypeBase") : 0;
}

namespace {
bool ScopeHoldsType(const TDSTypeBase* AScope, const TDSTypeBase* AType, int ADepth) {
  if (!AScope || ADepth > kMaxDepth) return false;
  for (TDSBaseObject* o : AScope->Types()) {
    if (o == AType) return true;
    if (ScopeHoldsType(static_cast<TDSTypeBase*>(o), AType, ADepth + 1)) return true;
  }
  return false;
}
}  // namespace

bool TXDMScript::IsLiveType(const TDSTypeBase* AType) const {
  if (!AType) return false;
  for (const TDSTypeBase* b : {DSPointerType(), DSBooleanType(), DSCharType(), DSByteType(), DSSmallintType(),
                               DSWordType(), DSIntegerType(), DSLongwordType(), DSFloatType(),
                               static_cast<TDSTypeBase*>(DSStringType())})
    if (b == AType) return true;
  return ScopeHoldsType(this, AType, 0) || ScopeHoldsType(FFrameworkProgram, AType, 0) ||
         ScopeHoldsType(FSerialTypes.get(), AType, 0);
}

TDSTypeBase* TXDMScript::TypeBaseByHandle(int32_t AHandle) const {
  if (!AHandle) return nullptr;
  TDSTypeBase* t = TXScriptHandleTable::Instance().Resolve<TDSTypeBase>(AHandle);
  return IsLiveType(t) ? t : nullptr;
}

int32_t TXDMScript::GetStreamSizeTypeBase(TDSTypeBase* AType, TGuestAddr AAddress, bool AUseProc, int32_t AContext,
                                          const std::string& AName) {
  if (!AType || !AAddress) return 0;
  TXValueWalk w(*this, nullptr, AUseProc, AContext, 0);
  return int32_t(std::min<int64_t>(w.Size(AType, AAddress, AName), INT32_MAX));
}

void TXDMScript::SaveStreamTypeBase(TStream& AStream, TDSTypeBase* AType, TGuestAddr AAddress,
                                    const std::string& AName, int32_t AContext, bool AUseProc) {
  if (!AType || !AAddress) return;
  TStreamEntry entry(AStream);
  TXValueWalk(*this, &AStream, AUseProc, AContext, entry.Handle()).Save(AType, AAddress, AName);
}

void TXDMScript::LoadStreamTypeBase(TStream& AStream, TDSTypeBase* AType, TGuestAddr AAddress,
                                    const std::string& AName, int32_t AContext, bool AUseProc) {
  if (!AType || !AAddress) return;
  TStreamEntry entry(AStream);
  TXValueWalk(*this, &AStream, AUseProc, AContext, entry.Handle()).Load(AType, AAddress, AName, nullptr);
}

void TXDMScript::SeekStreamTypeBase(TStream& AStream, TDSTypeBase* AType, bool AUseProc, int32_t AContext,
                                    const std::string& AName) {
  if (!AType) return;
  TStreamEntry entry(AStream);
  TXValueWalk(*this, &AStream, AUseProc, AContext, entry.Handle()).Seek(AType, AName);
}

void TXDMScript::MergeStreamTypeBase(TStream& AStream, TDSTypeBase* ASource, bool AShallow, bool AUseProc,
                                     int32_t AContext, const std::string& AName, TGuestAddr ADestAddress,
                                     TDSTypeBase* ADest) {
  TStreamEntry entry(AStream);
  TXValueWalk(*this, &AStream, AUseProc, AContext, entry.Handle()).Merge(ASource, AShallow, AName, ADestAddress, ADest);
}

namespace {
bool SameType(const TDSTypeBase* A, const TDSTypeBase* B, bool AShallow, int ADepth) {
  if (A == B) return A != nullptr;
  if (!A || !B || ADepth > kMaxDepth) return false;
  if (A->GetSize() != B->GetSize() || A->Category != B->Category) return false;
  if (A->Category == tcArray) {
    const TDSTypeArray* a = AsArray(A);
    const TDSTypeArray* b = AsArray(B);
    return a && b && SameType(a->ElementType, b->ElementType, AShallow, ADepth + 1);
  }
  if (A->Category == tcRecord) {
    auto* a = dynamic_cast<const TDSTypeClass*>(A);
    auto* b = dynamic_cast<const TDSTypeClass*>(B);
    if (!a || !b || a->GetVariableCount() != b->GetVariableCount()) return false;
    if (AShallow) return true;
    for (int32_t i = 0; i < a->GetVariableCount(); ++i)
      if (!SameType(MemberType(Member(a, i)), MemberType(Member(b, i)), false, ADepth + 1)) return false;
  }
  return true;
}

void Assign(TDSTypeBase* ASource, TDSTypeBase* ADest, bool AShallow, TGuestAddr ADestAddr, TGuestAddr ASourceAddr,
            int ADepth) {
  if (!ASource || !ADest || !ADestAddr || !ASourceAddr || ADepth > kMaxDepth) return;
  if (SameType(ASource, ADest, AShallow, 0)) {
    switch (ADest->Category) {
      case tcString:
        GuestStrings::Assign(Mem(), ADestAddr, Mem().Read<TGuestAddr>(ASourceAddr));
        return;
      case tcRecord: {
        auto* s = AsRecord(ASource);
        auto* d = AsRecord(ADest);
        if (!s || !d) return;
        for (int32_t i = 0; i < d->GetVariableCount() && i < s->GetVariableCount(); ++i)
          Assign(Member(s, i)->DataType, Member(d, i)->DataType, AShallow, ADestAddr + uint32_t(Member(d, i)->Address),
                 ASourceAddr + uint32_t(Member(s, i)->Address), ADepth + 1);
        return;
      }
      case tcArray: {
        auto* s = AsArray(ASource);
        auto* d = AsArray(ADest);
        if (!s || !d || !s->ElementType || !d->ElementType) return;
        const uint32_t ses = s->ElementType->GetSize(), des = d->ElementType->GetSize();
        for (int32_t i = 0; i < d->Count(); ++i)
          Assign(s->ElementType, d->ElementType, AShallow, ADestAddr + uint32_t(i) * des, ASourceAddr + uint32_t(i) * ses,
                 ADepth + 1);
        return;
      }
      default: {
        const uint32_t n = ADest->GetSize();
        if (!n) return;
        std::vector<uint8_t> bytes(n);
        Mem().ReadBytes(ASourceAddr, bytes.data(), n);
        Mem().WriteBytes(ADestAddr, bytes.data(), n);
        return;
      }
    }
  }
  if (ASource->Category != ADest->Category) return;
  if (ADest->Category == tcRecord) {
    auto* s = AsRecord(ASource);
    auto* d = AsRecord(ADest);
    if (!s || !d) return;
    for (int32_t i = 0; i < d->GetVariableCount(); ++i)
      if (TDSVariable* sm = MemberByName(s, Member(d, i)->Name()))
        Assign(sm->DataType, Member(d, i)->DataType, AShallow, ADestAddr + uint32_t(Member(d, i)->Address),
               ASourceAddr + uint32_t(sm->Address), ADepth + 1);
    return;
  }
  if (ADest->Category == tcArray) {
    auto* s = AsArray(ASource);
    auto* d = AsArray(ADest);
    if (!s || !d || !s->ElementType || !d->ElementType || s->ElementType->Category != d->ElementType->Category) return;
    const uint32_t ses = s->ElementType->GetSize(), des = d->ElementType->GetSize();
    const int32_t n = std::min(s->Count(), d->Count());
    for (int32_t i = 0; i < n; ++i)
      Assign(s->ElementType, d->ElementType, AShallow, ADestAddr + uint32_t(i) * des, ASourceAddr + uint32_t(i) * ses,
             ADepth + 1);
  }
}

// Constructs (ADestroy false) or destructs a value in place.
bool NeedsLifecycle(TDSTypeBase* AType, bool ADestroy);
TDSFunction* LifecycleProc(TDSTypeBase* AType, bool ADestroy) {
  if (!AType) return nullptr;
  return ADestroy ? AType->FindDestructor() : AType->FindConstructorOfType();
}
bool NeedsLifecycle(TDSTypeBase* AType, bool ADestroy) {
  return AType && (AType->Category == tcRecord || AType->Category == tcArray || LifecycleProc(AType, ADestroy));
}
void Lifecycle(TDSTypeBase* AType, TGuestAddr AAddress, bool ADestroy, int ADepth) {
  if (!AType || !AAddress || ADepth > kMaxDepth) return;
  if (AType->Category == tcString) {
    // The string type's destructor is a native of the execution layer: release the string here.
    if (ADestroy) GuestStrings::Assign(Mem(), AAddress, 0);
    return;
  }
  TDSFunction* own = LifecycleProc(AType, ADestroy);
  if (AType->Category == tcArray) {
    auto* a = AsArray(AType);
    TDSTypeBase* inner = Innermost(AType);
    if (!a || !inner || !a->ElementType) return;
    if (inner->Category != tcRecord && !LifecycleProc(inner, ADestroy)) return;
    const uint32_t es = a->ElementType->GetSize();
    if (!es) return;
    const uint32_t n = a->GetSize() / es;
    for (uint32_t i = 0; i < n; ++i) Lifecycle(a->ElementType, AAddress + i * es, ADestroy, ADepth + 1);
    return;
  }
  if (own && own->Address > 0) CallScriptProc(own, {AAddress});
  if (auto* r = AsRecord(AType))
    for (int32_t i = 0; i < r->GetVariableCount(); ++i) {
      TDSVariable* m = Member(r, i);
      if (NeedsLifecycle(m->DataType, ADestroy))
        Lifecycle(m->DataType, AAddress + uint32_t(m->Address), ADestroy, ADepth + 1);
    }
}
}  // namespace

bool TXDMScript::IsSameTypeBase(const TDSTypeBase* A, const TDSTypeBase* B, bool AShallow) const {
  return SameType(A, B, AShallow, 0);
}

void TXDMScript::AssignDataTypeBase(TDSTypeBase* ASource, TDSTypeBase* ADest, bool AShallow, TGuestAddr ADestAddress,
                                    TGuestAddr ASourceAddress) {
  Assign(ASource, ADest, AShallow, ADestAddress, ASourceAddress, 0);
}

void TXDMScript::ConstructTypeBase(TDSTypeBase* AType, TGuestAddr AAddress) { Lifecycle(AType, AAddress, false, 0); }

void TXDMScript::DestructTypeBase(TDSTypeBase* AType, TGuestAddr AAddress) { Lifecycle(AType, AAddress, true, 0); }

void TXDMScript::CreateTypeBase(TDSTypeBase* AType, TGuestAddr& AAddressVar, bool AConstruct, bool AZero) {
  if (!AType) return;
  TGuestAddr a = 0;
  try {
    a = Mem().Alloc(std::max<uint32_t>(AType->GetSize(), 1));
  } catch (const EKVRGuestFault&) {
    AAddressVar = 0;
    return;
  }
  if (AZero) Mem().Fill(a, 0, std::max<uint32_t>(AType->GetSize(), 1));
  if (AConstruct) ConstructTypeBase(AType, a);
  AAddressVar = a;
}

void TXDMScript::DestroyTypeBase(TDSTypeBase* AType, TGuestAddr& AAddressVar, bool ADestruct) {
  if (!AType || !AAddressVar) return;
  if (ADestruct) DestructTypeBase(AType, AAddressVar);
  Mem().Free(AAddressVar);
  AAddressVar = 0;
}

void TXDMScript::RunPostProcs() {
  for (TXSerialProcInfo& info : FSerialProcs) {
    std::vector<TXSerialPostInfo> posts = std::move(info.Posts);
    info.Posts.clear();
    if (!Callable(&info, TXSerialProcInfo::Post)) continue;
    for (const TXSerialPostInfo& p : posts) {
      TGuestScratch scratch;
      CallProc(&info, TXSerialProcInfo::Post,
               {p.Address, scratch.String(p.Name), TXValueWalk::TypeWord(p.SourceType)});
    }
  }
}

void TXDMScript::CallHook(int AIndex, TStream& AStream) {
  TDSFunction* f = FHooks[AIndex];
  if (!f || f->Address <= 0) return;
  TStreamEntry entry(AStream);
  CallScriptHandler(f, {uint32_t(entry.Handle())});
}

}  // namespace kvr
