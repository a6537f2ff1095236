#pragma once
// TKVRProgressPasses: the progress passes running over one list of items (a scene object's children,
// a collection's behaviours), kept so that an item's step may change the list safely. A pass steps
// the items the list held when it began, from the last to the first: an item freed meanwhile is never
// touched, one that leaves the list is passed over unless it is back before its turn, one that joins
// waits for the next pass, and when the list's owner is freed the pass ends without touching it.
#include <memory>
#include <utility>
#include <vector>

namespace kvr {

// Calls a handler held by an object through a copy: the handler may free the object, and the held
// handler with it, while it runs. The caller must not touch the object afterwards unless it watched it.
template <class THandler, class... TArgs>
void CallHandlerCopy(const THandler& handler, TArgs&&... args) {
  if (!handler) return;
  const THandler copy = handler;
  copy(std::forward<TArgs>(args)...);
}

template <class T>
class TKVRProgressPasses {
public:
  class TPass {
  public:
    template <class A = std::allocator<T*>>
    TPass(TKVRProgressPasses& passes, const std::vector<T*, A>& items) : FPasses(&passes), FOuter(passes.FTop) {
      FPending.reserve(items.size());
      for (T* item : items) FPending.push_back({item, true});
      passes.FTop = this;
    }
    ~TPass() {
      if (FPasses) FPasses->FTop = FOuter;
    }
    TPass(const TPass&) = delete;
    TPass& operator=(const TPass&) = delete;

    // The next item to step, last first; nullptr at the end or once the owner was freed.
    T* Next() {
      while (FPasses && !FPending.empty()) {
        const TEntry entry = FPending.back();
        FPending.pop_back();
        if (entry.present) return entry.item;
      }
      return nullptr;
    }
    // False once the list's owner was freed during the pass.
    bool OwnerAlive() const { return FPasses != nullptr; }

  private:
    friend class TKVRProgressPasses;
    struct TEntry {
      T* item;
      bool present;
    };
    TKVRProgressPasses* FPasses;
    TPass* FOuter;
    std::vector<TEntry> FPending;
  };

  TKVRProgressPasses() = default;
  TKVRProgressPasses(const TKVRProgressPasses&) = delete;
  TKVRProgressPasses& operator=(const TKVRProgressPasses&) = delete;
  ~TKVRProgressPasses() {
    for (TPass* pass = FTop; pass; pass = pass->FOuter) pass->FPasses = nullptr;
  }

  // The item left the list (it is stepped if it comes back before its turn).
  void Removed(const T* item) { Mark(item, false, false); }
  // The item joined the list: one that left it during a pass gets its turn back.
  void Added(const T* item) { Mark(item, true, false); }
  // The item is being freed: no running pass touches it again.
  void Freed(const T* item) { Mark(item, false, true); }

private:
  void Mark(const T* item, bool present, bool forget) {
    for (TPass* pass = FTop; pass; pass = pass->FOuter)
      for (auto& entry : pass->FPending)
        if (entry.item == item) {
          entry.present = present;
          if (forget) entry.item = nullptr;
        }
  }
  TPass* FTop = nullptr;
};

}  // namespace kvr
