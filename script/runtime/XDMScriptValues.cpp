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
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

namespace {

TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// Types nest at most this deep in a walk; deeper ones (only a damaged map can make them) end it.
constexpr int kMaxDepth = 64;

bool IsFlatCategory(uint8_t ACategory) {
  return ACategory == tcPointer || ACategory == tcInteger || ACategory == tcFloat || ACategory == tcBoolean;
}

TDSTypeBase* Innermost(TDSTypeBase* AType) {
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto* a = dynamic_cast<TDSTypeArray*>(AType);
    if (!a) return AType;
    AType = a->ElementType;
  }
  return nullptr;
}

TDSTypeClass* AsRecord(TDSTypeBase* AType) {
  return AType && AType->Category == tcRecord ? dynamic_cast<TDSTypeClass*>(AType) : nullptr;
}
TDSTypeArray* AsArray(TDSTypeBase* AType) {
  return AType && AType->Category == tcArray ? dynamic_cast<TDSTypeArray*>(AType) : nullptr;
}
const TDSTypeArray* AsArray(const TDSTypeBase* AType) {
  return AType && AType->Category == tcArray ? dynamic_cast<const TDSTypeArray*>(AType) : nullptr;
}

TDSVariable* Member(const TDSTypeClass* ARecord, int32_t AIndex) { return ARecord->GetVariable(AIndex); }

TDSVariable* MemberByName(const TDSTypeClass* ARecord, std::string_view AName) {
  for (int32_t i = 0; i < ARecord->GetVariableCount(); ++i)
    if (SameText(Member(ARecord, i)->Name(), AName)) return Member(ARecord, i);
  return nullptr;
}

TDSTypeBase* MemberType(const TDSVariable* AMember) { return AMember ? AMember->DataType : nullptr; }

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

  int64_t Size(TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
    if (!T) return 0;
    TDepth d(*this);
    switch (T->Category) {
      case tcPointer: case tcInteger: case tcFloat: case tcBoolean: return T->GetSize();
      case tcString: return 4 + int64_t(GuestStrings::Length(Mem(), Mem().Read<TGuestAddr>(A)));
      case tcArray: {
        TDSTypeArray* a = AsArray(T);
        TDSTypeBase* inner = Innermost(T);
        if (!a || !inner) return 0;
        if (IsFlatCategory(inner->Category)) return a->GetSize();
        const uint32_t es = a->ElementType->GetSize();
        int64_t total = 0;
        for (int32_t i = 0; i < a->Count(); ++i) total += Size(a->ElementType, A + uint32_t(i) * es, AName);
        return total;
      }
      case tcRecord: {
        TDSTypeClass* r = AsRecord(T);
        if (!r) return 0;
        TXSerialProcInfo* info = ByType(T);
        int64_t total = 0;
        if (Callable(info, TXSerialProcInfo::Siz)) {
          TGuestScratch scratch;
          const TGuestAddr size = scratch.Word(0);
          CallProc(info, TXSerialProcInfo::Siz, {size, A, scratch.String(AName), TypeWord(T), uint32_t(Context)});
          total = Mem().Read<int32_t>(size);
        }
        if (info && info->Over) return total;
        for (int32_t i = 0; i < r->GetVariableCount(); ++i) {
          TDSVariable* m = Member(r, i);
          total += Size(m->DataType, A + uint32_t(m->Address), m->Name());
        }
        return total;
      }
      default: return 0;
    }
  }

  void Save(TDSTypeBase* T, TGuestAddr A, const std::string& AName) {
    if (!T) return;
    TDepth d(*this);
    switch (T->Category) {
      case tcPointer: case tcInteger: case tcFloat: case tcBoolean: {
        const uint32_t n = T->GetSize();
        S->WriteBuffer(Mem().HostPtr(A, n), n);
        return;
      }
      case tcString: {
        const std::string_view text = GuestStrings::View(Mem(), Mem().Read<TGuestAddr>(A));
        const int32_t length = int32_t(text.size());
        S->WriteBuffer(&length, 4);
        S->WriteBuffer(text.data(), length);
        return;
      }
      case tcArray: {
        TDSTypeArray* a = AsArray(T);
        TDSTypeBase* inner = Innermost(T);
        if (!a || !inner) return;
        if (IsFlatCategory(inner->Category)) {
          const uint32_t n = a->GetSize();
          if (n) S->WriteBuffer(Mem().HostPtr(A, n), n);
          return;
        }
        const uint32_t es = a->ElementType->GetSize();
        for (int32_t i = 0; i < a->Count(); ++i) Save(a->ElementType, A + uint32_t(i) * es, AName);
        return;
      }
      case tcRecord: {
        TDSTypeClass* r = AsRecord(T);
        if (!r) return;
        TXSerialProcInfo* info = ByType(T);
        if (!info || !info->Over)
          for (int32_t i = 0; i < r->GetVariableCount(); ++i) {
            TDSVariable* m = Member(r, i);
            Save(m->DataType, A + uint32_t(m->Address), m->Name());
          }
        if (Callable(info, TXSerialProcInfo::Ser)) {
          TGuestScratch scratch;
          CallProc(info, TXSerialProcInfo::Ser,
                   {uint32_t(StreamHandle), A, TypeWord(T), uint32_t(Context), scratch.String(AName)});
        }
        return;
      }
      default: return;
    }
  }

  void Seek(TDSTypeBase* T, const std::string& AName) {
    if (!T) return;
    TDepth d(*this);
    switch (T->Category) {
      case tcPointer: case tcInteger: case tcFloat: case tcBoolean: SkipBytes(*S, T->GetSize()); return;
      case tcString: SkipBytes(*S, ReadLength(*S)); return;
      case tcArray: {
        TDSTypeArray* a = AsArray(T);
        TDSTypeBase* inner = Innermost(T);
        if (!a || !inner) return;
        if (IsFlatCategory(inner->Category)) {
          SkipBytes(*S, a->GetSize());
          return;
        }
        for (int32_t i = 0; i < a->Count(); ++i) Seek(a->ElementType, AName);
        return;
      }
      case tcRecord: {
        TDSTypeClass* r = AsRecord(T);
        if (!r) return;
        TXSerialProcInfo* info = ByName(T);
        if (!info || !info->Over)
          for (int32_t i = 0; i < r->GetVariableCount(); ++i) Seek(Member(r, i)->DataType, Member(r, i)->Name());
        if (Callable(info, TXSerialProcInfo::Seek)) {
          TGuestScratch scratch;
          CallProc(info, TXSerialProcInfo::Seek,
                   {uint32_t(StreamHandle), scratch.String(AName), TypeWord(T), uint32_t(Context)});
        }
        return;
      }
      default: return;
    }
  }

  // Reads a value stored under its own type (ASource names the type it was stored under when the
  // caller merges; nil for a plain load).
  void Load(TDSTypeBase* T, TGuestAddr A, const std::string& AName, TDSTypeBase* ASource) {
    if (!T) return;
    TDepth d(*this);
    switch (T->Category) {
      case tcPointer: SkipBytes(*S, T->GetSize()); return;
      case tcInteger: case tcFloat: case tcBoolean: {
        const uint32_t n = T->GetSize();
        NeedBytes(*S, n);
        std::vector<uint8_t> bytes(n);
        S->ReadBuffer(bytes.data(), n);
        Mem().WriteBytes(A, bytes.data(), n);
        return;
      }
      case tcString: {
        const uint32_t length = ReadLength(*S);
        std::string text(length, '\0');
        S->ReadBuffer(text.data(), length);
        const TGuestAddr old = Mem().Read<TGuestAddr>(A);
        Mem().Write<TGuestAddr>(A, GuestStrings::Make(Mem(), text));
        GuestStrings::Release(Mem(), old);
        return;
      }
      case tcArray: {
        TDSTypeArray* a = AsArray(T);
        TDSTypeBase* inner = Innermost(T);
        if (!a || !inner) return;
        const uint32_t es = a->ElementType->GetSize();
        if (IsFlatCategory(inner->Category) && inner->Category != tcPointer) {
          const uint32_t n = a->GetSize();
          NeedBytes(*S, n);
          std::vector<uint8_t> bytes(n);
          S->ReadBuffer(bytes.data(), n);
          Mem().WriteBytes(A, bytes.data(), n);
          return;
        }
        if (inner->Category == tcPointer) {
          SkipBytes(*S, a->GetSize());
          return;
        }
        for (int32_t i = 0; i < a->Count(); ++i) Load(a->ElementType, A + uint32_t(i) * es, AName, nullptr);
        return;
      }
      case tcRecord: {
        TDSTypeClass* r = AsRecord(T);
        if (!r) return;
        TXSerialProcInfo* info = ByName(T);
        if (!info || !info->Over)
          for (int32_t i = 0; i < r->GetVariableCount(); ++i) {
            TDSVariable* m = Member(r, i);
            Load(m->DataType, A + uint32_t(m->Address), m->Name(), nullptr);
          }
        AfterRecordRead(info, T, A, AName, 1, ASource);
        return;
      }
      default: return;
    }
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
