#include "world/behaviours/XBehaviours.h"

#include <algorithm>
#include <typeinfo>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// Map records write behaviour blocks through a writer of this buffer size.
constexpr int cBlockBufferSize = 16384;

bool IsBehaviourClass(const TKVRCollectionItemClass* cls) {
  return cls && cls->InheritsFrom(KVRItemClassOf<TKVRBaseBehaviour>());
}

// The first item of the class, else a new one when the list is one for items of that kind.
TKVRBaseBehaviour* GetOrAdd(TKVRCollection& AList, const TKVRCollectionItemClass* cls) {
  if (TKVRCollectionItem* item = AList.GetByClass(cls)) return dynamic_cast<TKVRBaseBehaviour*>(item);
  const TKVRCollectionItemClass* base = AList.ItemBaseClass();
  if (base && !cls->InheritsFrom(base)) return nullptr;
  return dynamic_cast<TKVRBaseBehaviour*>(AList.AddItem(cls));
}

TKVRBaseBehaviour* PrepareForScript(TKVRBaseBehaviour* ABehaviour, TKVRParserStruct* ANode) {
  if (!ABehaviour) return nullptr;
  if (const TXScriptBehaviourPreparer& prepare = ScriptBehaviourPreparerSlot()) prepare(ABehaviour);
  if (ANode) ABehaviour->PropertiesFromParser(ANode);
  ABehaviour->Reset();
  return ABehaviour;
}

}  // namespace

const char* TXBehaviour::ClassName() const { return ClassNameOf(typeid(*this)).data(); }

TXBehaviourClassesRegistration::TXBehaviourClassesRegistration(
    std::initializer_list<const TKVRCollectionItemClass*> AClasses)
    : FClasses(AClasses) {
  for (const TKVRCollectionItemClass* cls : FClasses) RegisterKVRCollectionItemClass(cls);
}

TXBehaviourClassesRegistration::~TXBehaviourClassesRegistration() {
  for (const TKVRCollectionItemClass* cls : FClasses) UnregisterKVRCollectionItemClass(cls);
}

const TKVRCollectionItemClass* FindBehaviourClass(std::string_view AClassName) {
  const TKVRCollectionItemClass* cls = FindKVRCollectionItemClass(std::string(AClassName));
  return IsBehaviourClass(cls) ? cls : nullptr;
}

TKVRBaseBehaviour* GetOrCreateBehaviourByClassName(TKVRCollection& AList, std::string_view AClassName,
                                                   TKVRParserStruct* ANode) {
  const TKVRCollectionItemClass* cls = FindBehaviourClass(AClassName);
  if (!cls) return nullptr;
  TKVRBaseBehaviour* behaviour = GetOrAdd(AList, cls);
  if (!behaviour) return nullptr;
  behaviour->Reset();
  if (ANode && ANode->GetCount() > 0) behaviour->PropertiesFromParser(ANode);
  return behaviour;
}

TXScriptBehaviourPreparer& ScriptBehaviourPreparerSlot() {
  static TXScriptBehaviourPreparer preparer;
  return preparer;
}

TKVRBaseBehaviour* ScriptGetOrCreateBehaviour(TKVRCollection& AList, std::string_view AClassName,
                                              TKVRParserStruct* ANode) {
  const TKVRCollectionItemClass* cls = FindBehaviourClass(AClassName);
  return cls ? PrepareForScript(GetOrAdd(AList, cls), ANode) : nullptr;
}

TKVRBaseBehaviour* ScriptGetOrCreateBehaviourByKey(TKVRCollection& AList, std::string_view AClassName,
                                                   const std::string& AKey, TKVRParserStruct* ANode) {
  const TKVRCollectionItemClass* cls = FindBehaviourClass(AClassName);
  if (!cls) return nullptr;
  TKVRBaseBehaviour* behaviour = nullptr;
  const int index = AList.IndexOfNameAndClass(AKey, cls);
  if (index >= 0) {
    behaviour = dynamic_cast<TKVRBaseBehaviour*>(AList.GetItems(index));
  } else if (AList.CanAddClass(cls)) {
    behaviour = dynamic_cast<TKVRBaseBehaviour*>(AList.AddItem(cls));
    if (behaviour) behaviour->SetName(AKey);
  }
  return PrepareForScript(behaviour, ANode);
}

void WriteBehavioursBlock(const TKVRCollection& AList, TStream& AStream) {
  TWriter writer(AStream, cBlockBufferSize);
  AList.WriteItems(writer);
  writer.FlushBuffer();
}

bool ReadBehavioursBlock(TKVRCollection& AList, TStream& AStream, std::string& AUnknownClass) {
  AUnknownClass.clear();
  TReader reader(AStream, cBlockBufferSize);
  try {
    AList.ReadItems(reader, &AUnknownClass);
  } catch (const EReadError&) {
    if (AUnknownClass.empty()) throw;
    return false;
  }
  reader.FlushBuffer();
  return true;
}

TXIndexedName SplitIndexedName(const std::string& AText) {
  TXIndexedName out;
  std::string rest;
  const int first = ParseIndexedName(AText, out.Name, rest);
  if (AText.find('[') == std::string::npos) return out;
  out.First = first;
  if (rest.find('[') != std::string::npos) {
    std::string name, tail;
    out.Second = ParseIndexedName(rest, name, tail);
  }
  return out;
}

}  // namespace kvr
