#pragma once
// Object base classes, components with free notification, weak references and the class registry.
//
// TObject        the root: a virtual destructor and ClassName() (the C++ class name without its
//                namespace, so "kvr::TKVRNode" is "TKVRNode"; data files store these names).
// TPersistent    adds Assign/AssignTo (assigning an unsupported source raises EConvertError
//                "Cannot assign a <source> to a <destination>") and GetOwner/GetNamePath.
// TComponent     owns the components created with it as owner (frees them, last first, when it is
//                freed), has a Name and a Tag, and sends free notifications:
//   A->FreeNotification(B) links A and B both ways: when either is freed, the other's
//   Notification(freed, opRemove) is called, and the link is gone. Components with the same owner
//   need no link: the owner forwards every insert and remove notification to all the components
//   it owns, so siblings always hear of each other.
//   RemoveFreeNotification(B) cancels the link both ways without notifying.
//   The base Notification drops the link to a removed component and forwards the notice to the
//   owned components. A component being freed takes each subscriber off its list before calling
//   its Notification, so a Notification override that does not call the base cannot loop.
//   A component with SetOwnerOnlyRemoval(true) is the exception: its removal is told to its owner
//   (and to the components linked to it) but not passed on to the owner's other components. It
//   suits many components that nothing beside their owner keeps hold of, such as the terrain's
//   cell proxies under the space partition, where telling each one's every sibling made freeing
//   them all take time quadratic in their number.
//   Components with an owner are created with new; the owner frees them. C++ calls the base
//   class's Notification while ~TComponent runs, so a class whose Notification must see its owned
//   components leave calls DestroyComponents() at the start of its own destructor.
// TComponentRef<T>  a weak reference to a component that becomes null when the component is freed
//                (no Notification is involved; it is safe to copy and move).
// TClassRegistry<Base, Args...>  creates classes by name (names compare without regard to case);
//                Get/Create of an unknown name raise EClassNotFound "Class <name> not found".
//                RegisteredClasses() is the process-wide registry of TPersistent classes with a
//                default constructor (RegisterClass<T>(), GetClass, FindClass).
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl/RtlSmallBlocks.h"

namespace kvr {

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject();
  // The class name of the most derived class.
  std::string_view ClassName() const;
};

// The name of a C++ type as ClassName gives it.
std::string_view ClassNameOf(const std::type_info& type);
template <typename T>
std::string_view ClassNameOf() {
  return ClassNameOf(typeid(T));
}

class TFiler;

class TPersistent : public TObject {
public:
  // Declares the properties this class stores in a component stream (see RtlComponentStream.h);
  // none here.
  virtual void DefineProperties(TFiler& filer);
  // Copies the source into this object; asks the source's AssignTo when this class does not know
  // the source. A null source raises EConvertError.
  virtual void Assign(const TPersistent* source);
  virtual TPersistent* GetOwner() const { return nullptr; }
  virtual std::string GetNamePath() const;

protected:
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
  csFreeNotification = 1u << 5,
  csOwnerOnlyRemoval = 1u << 6,
};

class TComponent;

namespace rtl_detail {
// One weak link to a component; the component nulls Target when it is freed.
struct TWeakLink {
  TComponent* Target = nullptr;
};
}  // namespace rtl_detail

class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override;
  std::string GetNamePath() const override { return FName; }

  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name);
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t tag) { FTag = tag; }

  unsigned ComponentState() const { return FComponentState; }
  // Whether the owner keeps this component's removal to itself (see the head of this file).
  void SetOwnerOnlyRemoval(bool value) {
    if (value) FComponentState |= csOwnerOnlyRemoval;
    else FComponentState &= ~csOwnerOnlyRemoval;
  }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // The owned component with the name (without regard to case), or null.
  TComponent* FindComponent(std::string_view name) const;
  // Moves a component into this owner's list (out of its former owner's).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Frees the owned components, last first.
  void DestroyComponents();

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);
  // Whether a free-notification link to the component exists.
  bool HasFreeNotification(const TComponent* component) const;
  // Whether a weak reference (TComponentRef) points at this component.
  bool IsWeaklyReferenced() const { return !FWeakLinks.empty(); }

  // Called at the end of reading from a component stream.
  virtual void Loaded();
  void SetLoading(bool loading);

protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Sets csDestroying on this component and the owned ones.
  void Destroying();

private:
  friend class TComponentRefBase;
  void RemoveNotification(TComponent* component);
  void SendNotification(TComponent* component, TOperation operation) { Notification(component, operation); }
  void AddWeakLink(rtl_detail::TWeakLink* link);
  void RemoveWeakLink(rtl_detail::TWeakLink* link);

  TComponent* FOwner = nullptr;
  std::string FName;
  int32_t FTag = 0;
  unsigned FComponentState = 0;
  // Small blocks kept by their thread: a map's teardown frees these lists by the thousand and the
  // next map makes as many again.
  template <typename T>
  using TSmallList = std::vector<T, TSmallBlockAllocator<T>>;
  TSmallList<TComponent*> FComponents;
  TSmallList<TComponent*> FFreeNotifies;
  TSmallList<rtl_detail::TWeakLink*> FWeakLinks;
};

class TComponentRefBase {
protected:
  TComponentRefBase() = default;
  explicit TComponentRefBase(TComponent* target) { Attach(target); }
  TComponentRefBase(const TComponentRefBase& other) { Attach(other.RawGet()); }
  TComponentRefBase& operator=(const TComponentRefBase& other) {
    if (this != &other) Reset(other.RawGet());
    return *this;
  }
  ~TComponentRefBase() { Detach(); }
  void Reset(TComponent* target) {
    if (target == RawGet()) return;
    Detach();
    Attach(target);
  }
  TComponent* RawGet() const { return FLink.Target; }

private:
  void Attach(TComponent* target);
  void Detach();
  // Inside the reference, which never moves: a copy (and a move, which copies) attaches a link of
  // its own and the old reference detaches its link when it goes.
  rtl_detail::TWeakLink FLink;
};

template <typename T>
class TComponentRef : public TComponentRefBase {
public:
  TComponentRef() = default;
  TComponentRef(T* target) : TComponentRefBase(target) {}  // NOLINT: implicit like a pointer
  TComponentRef& operator=(T* target) {
    Reset(target);
    return *this;
  }
  T* Get() const { return static_cast<T*>(RawGet()); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return RawGet() != nullptr; }
  bool operator==(const T* p) const { return Get() == p; }
};

// ---------------------------------------------------------------------------------------------
// Class registry
// ---------------------------------------------------------------------------------------------

[[noreturn]] void RaiseClassNotFound(std::string_view name);
[[noreturn]] void RaiseDuplicateClass(std::string_view name);
bool ClassNamesEqual(std::string_view a, std::string_view b) noexcept;

template <typename Base, typename... Args>
class TClassRegistry {
public:
  using Factory = std::function<std::unique_ptr<Base>(Args...)>;
  struct TEntry {
    std::string Name;
    const std::type_info* Type;
    Factory Create;
  };

  // Registers T under its class name; registering the same class again does nothing, another
  // class of the same name raises EFilerError "A class named <name> already exists".
  template <typename T>
  void Register() {
    Register(std::string(ClassNameOf<T>()), typeid(T),
             [](Args... args) -> std::unique_ptr<Base> { return std::make_unique<T>(args...); });
  }
  void Register(std::string name, const std::type_info& type, Factory create) {
    if (const TEntry* e = Find(name)) {
      if (*e->Type == type) return;
      RaiseDuplicateClass(name);
    }
    FEntries.push_back(TEntry{std::move(name), &type, std::move(create)});
  }
  template <typename T>
  void Unregister() {
    for (size_t i = 0; i < FEntries.size(); ++i)
      if (*FEntries[i].Type == typeid(T)) {
        FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  // The entry of the name, or null.
  const TEntry* Find(std::string_view name) const {
    for (const TEntry& e : FEntries)
      if (ClassNamesEqual(e.Name, name)) return &e;
    return nullptr;
  }
  const TEntry& Get(std::string_view name) const {
    if (const TEntry* e = Find(name)) return *e;
    RaiseClassNotFound(name);
  }
  std::unique_ptr<Base> Create(std::string_view name, Args... args) const { return Get(name).Create(args...); }
  size_t Count() const { return FEntries.size(); }
  const TEntry& Entry(size_t index) const { return FEntries[index]; }

private:
  std::vector<TEntry> FEntries;
};

using TPersistentClassRegistry = TClassRegistry<TPersistent>;
TPersistentClassRegistry& RegisteredClasses();

template <typename T>
void RegisterClass() {
  RegisteredClasses().Register<T>();
}
template <typename T>
void UnRegisterClass() {
  RegisteredClasses().Unregister<T>();
}
// The registered entry, or null / raising EClassNotFound.
const TPersistentClassRegistry::TEntry* GetClass(std::string_view name);
const TPersistentClassRegistry::TEntry& FindClass(std::string_view name);

}  // namespace kvr
