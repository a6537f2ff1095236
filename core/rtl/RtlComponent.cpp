#include "core/rtl/RtlComponent.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlSearch.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

// =============================================================================================
// TObject
// =============================================================================================

TObject::~TObject() = default;

std::string_view ClassNameOf(const std::type_info& type) {
  // Demangled once per type; class names are asked for while streaming, from any thread.
  static std::mutex lock;
  static std::unordered_map<std::type_index, std::string> names;
  std::lock_guard<std::mutex> guard(lock);
  auto it = names.find(std::type_index(type));
  if (it != names.end()) return it->second;
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  // Drop the namespaces, keep the class's own name (template arguments are left alone).
  const size_t angle = name.find('<');
  const size_t colon = name.rfind("::", angle);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return names.emplace(std::type_index(type), std::move(name)).first->second;
}

std::string_view TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

// =============================================================================================
// TPersistent
// =============================================================================================

void TPersistent::DefineProperties(TFiler&) {}

void TPersistent::Assign(const TPersistent* source) {
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string sourceName = source ? std::string(source->ClassName()) : std::string("nil");
  throw EConvertError("Cannot assign a " + sourceName + " to a " + std::string(ClassName()));
}

std::string TPersistent::GetNamePath() const { return std::string(ClassName()); }

// =============================================================================================
// TComponent
// =============================================================================================

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Weak references turn null first, so no notification handler sees a dangling one.
  for (rtl_detail::TWeakLink* link : FWeakLinks) link->Target = nullptr;
  FWeakLinks.clear();
  // Tell every linked component; each leaves the list before it is told.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    other->RemoveNotification(this);
    other->SendNotification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TPersistent* TComponent::GetOwner() const { return FOwner; }

void TComponent::SetName(const std::string& name) { FName = name; }

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(RtlMessage(rtlmsg::SListIndexError, index));
  return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (FOwner == nullptr) return -1;
  const auto& list = FOwner->FComponents;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->FOwner == this) return;
  if (component->FOwner != nullptr) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->FOwner != this) return;
  Notification(component, opRemove);
  if (const ptrdiff_t at = IndexFromEnds(FComponents, component); at >= 0) FComponents.erase(FComponents.begin() + at);
  component->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    // The destructor removes it from this list through RemoveComponent.
    delete last;
  }
}

void TComponent::Destroying() {
  if (FComponentState & csDestroying) return;
  FComponentState |= csDestroying;
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Siblings hear of each other through their owner.
  if (FOwner == nullptr || component->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(component);
      component->FreeNotification(this);
    }
  }
  FComponentState |= csFreeNotification;
}

void TComponent::RemoveNotification(TComponent* component) {
  const auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component);
  if (it != FFreeNotifies.end()) FFreeNotifies.erase(it);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  RemoveNotification(component);
  component->RemoveNotification(this);
}

bool TComponent::HasFreeNotification(const TComponent* component) const {
  return std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) != FFreeNotifies.end();
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // A removal is passed on to every owned component, so that each drops its links to the one going;
  // an insert is told to the new owner alone: nothing below it acts on one, and passing it on
  // walked every owned component for each new one.
  if (operation != opRemove) return;
  if (component != nullptr) RemoveFreeNotification(component);
  if (component != nullptr && component->FOwner == this && (component->FComponentState & csOwnerOnlyRemoval)) return;
  // Forward to the owned components; a handler may free components, so re-check the bounds.
  for (size_t i = FComponents.size(); i-- > 0;) {
    if (i >= FComponents.size()) {
      if (FComponents.empty()) break;
      i = FComponents.size() - 1;
    }
    FComponents[i]->Notification(component, operation);
  }
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

void TComponent::SetLoading(bool loading) {
  if (loading) FComponentState |= csLoading;
  else FComponentState &= ~csLoading;
}

void TComponent::AddWeakLink(rtl_detail::TWeakLink* link) { FWeakLinks.push_back(link); }

void TComponent::RemoveWeakLink(rtl_detail::TWeakLink* link) {
  // A component many references point at (a player, the partition) loses them in the order they
  // were made or in the reverse one.
  if (const ptrdiff_t at = IndexFromEnds(FWeakLinks, link); at >= 0) FWeakLinks.erase(FWeakLinks.begin() + at);
}

void TComponentRefBase::Attach(TComponent* target) {
  // A component on its way out cannot be referenced.
  if (target == nullptr || target->IsDestroying()) {
    FLink.Target = nullptr;
    return;
  }
  FLink.Target = target;
  target->AddWeakLink(&FLink);
}

void TComponentRefBase::Detach() {
  if (FLink.Target != nullptr) FLink.Target->RemoveWeakLink(&FLink);
  FLink.Target = nullptr;
}

// =============================================================================================
// Class registry
// =============================================================================================

void RaiseClassNotFound(std::string_view name) {
  throw EClassNotFound(RtlMessage(rtlmsg::SClassNotFound, name));
}

void RaiseDuplicateClass(std::string_view name) { throw EFilerError(RtlMessage(rtlmsg::SDuplicateClass, name)); }

bool ClassNamesEqual(std::string_view a, std::string_view b) noexcept { return SameText(a, b); }

TPersistentClassRegistry& RegisteredClasses() {
  static TPersistentClassRegistry registry;
  return registry;
}

const TPersistentClassRegistry::TEntry* GetClass(std::string_view name) { return RegisteredClasses().Find(name); }

const TPersistentClassRegistry::TEntry& FindClass(std::string_view name) { return RegisteredClasses().Get(name); }

}  // namespace kvr
