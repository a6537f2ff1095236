#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlExceptions.h"

using namespace kvr;

namespace {

std::vector<std::string> gLog;

// Records its notifications and drops its target when the target goes, as a camera does.
class TWatcher : public TComponent {
public:
  explicit TWatcher(TComponent* owner, std::string name, bool callBase = true)
      : TComponent(owner), FCallBase(callBase) {
    SetName(name);
  }
  ~TWatcher() override {
    // Freed here, while this class's Notification still answers for them.
    DestroyComponents();
    gLog.push_back("free " + Name());
  }
  void SetTarget(TComponent* target) {
    if (FTarget) FTarget->RemoveFreeNotification(this);
    FTarget = target;
    if (target) target->FreeNotification(this);
  }
  TComponent* Target() const { return FTarget; }
  int Removals = 0;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    if (FCallBase) TComponent::Notification(component, operation);
    gLog.push_back(Name() + (operation == opRemove ? " -" : " +") + component->Name());
    if (operation == opRemove) {
      ++Removals;
      if (component == FTarget) FTarget = nullptr;
    }
  }

private:
  TComponent* FTarget = nullptr;
  bool FCallBase;
};

class TRegistered : public TPersistent {};

}  // namespace

namespace one { class TSameName : public kvr::TPersistent {}; }
namespace two { class TSameName : public kvr::TPersistent {}; }

TEST(RtlComponent, OwnerFreesItsComponentsLastFirst) {
  gLog.clear();
  auto* owner = new TWatcher(nullptr, "owner");
  new TWatcher(owner, "a");
  new TWatcher(owner, "b");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->FindComponent("B"), owner->Components(1));
  EXPECT_EQ(owner->Components(1)->ComponentIndex(), 1);
  EXPECT_THROW(owner->Components(2), EListError);
  gLog.clear();
  delete owner;
  // b goes first; the owner hears of it and (in its base Notification, before it logs) forwards
  // the notice to a.
  EXPECT_EQ(gLog, (std::vector<std::string>{"free b", "a -b", "owner -b", "free a", "owner -a", "free owner"}));
}

TEST(RtlComponent, InsertIsToldToTheOwnerAloneAndAnyComponentCanGo) {
  gLog.clear();
  auto* owner = new TWatcher(nullptr, "owner");
  auto* a = new TWatcher(nullptr, "a");
  for (TComponent* c : {static_cast<TComponent*>(a), static_cast<TComponent*>(new TWatcher(nullptr, "b")),
                        static_cast<TComponent*>(new TWatcher(nullptr, "c"))})
    owner->InsertComponent(c);
  // Components already owned hear nothing of a new one.
  EXPECT_EQ(gLog, (std::vector<std::string>{"owner +a", "owner +b", "owner +c"}));
  gLog.clear();
  delete a;  // the first of three
  EXPECT_EQ(gLog, (std::vector<std::string>{"free a", "c -a", "b -a", "owner -a"}));
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0)->Name(), "b");
  EXPECT_EQ(owner->Components(1)->Name(), "c");
  delete owner;
}

TEST(RtlComponent, FreeNotificationLinksBothWays) {
  gLog.clear();
  auto* camera = new TWatcher(nullptr, "camera");
  auto* target = new TWatcher(nullptr, "target");
  camera->SetTarget(target);
  EXPECT_TRUE(target->HasFreeNotification(camera));
  EXPECT_TRUE(camera->HasFreeNotification(target));
  delete target;
  EXPECT_EQ(camera->Target(), nullptr);
  EXPECT_EQ(camera->Removals, 1);
  EXPECT_FALSE(camera->HasFreeNotification(target));

  // The other way round: the target hears of the camera.
  auto* target2 = new TWatcher(nullptr, "target2");
  camera->SetTarget(target2);
  delete camera;
  EXPECT_EQ(target2->Removals, 1);
  EXPECT_FALSE(target2->HasFreeNotification(camera));
  delete target2;
}

TEST(RtlComponent, RemoveFreeNotificationCancelsTheLink) {
  auto* camera = new TWatcher(nullptr, "camera");
  auto* target = new TWatcher(nullptr, "target");
  camera->SetTarget(target);
  camera->SetTarget(nullptr);
  EXPECT_FALSE(target->HasFreeNotification(camera));
  delete target;
  EXPECT_EQ(camera->Removals, 0);
  delete camera;
}

TEST(RtlComponent, NotificationWithoutTheBaseDoesNotLoop) {
  auto* stubborn = new TWatcher(nullptr, "stubborn", /*callBase=*/false);
  auto* a = new TWatcher(nullptr, "a");
  auto* b = new TWatcher(nullptr, "b");
  a->FreeNotification(stubborn);
  b->FreeNotification(stubborn);
  delete a;
  delete b;
  EXPECT_EQ(stubborn->Removals, 2);
  delete stubborn;
}

TEST(RtlComponent, SiblingsHearEachOtherThroughTheirOwner) {
  gLog.clear();
  TWatcher owner(nullptr, "owner");
  auto* a = new TWatcher(&owner, "a");
  auto* b = new TWatcher(&owner, "b");
  a->SetTarget(b);
  EXPECT_FALSE(b->HasFreeNotification(a));  // no link needed
  gLog.clear();
  delete b;
  EXPECT_EQ(a->Target(), nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"free b", "a -b", "owner -b"}));
  // Moving a component to another owner.
  TWatcher other(nullptr, "other");
  other.InsertComponent(a);
  EXPECT_EQ(a->Owner(), &other);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(other.ComponentCount(), 1);
}

// A component whose owner keeps its removal to itself: the owner and the components linked to it
// hear of it going, its siblings and their components do not; the flag can be taken back.
TEST(RtlComponent, AnOwnerOnlyRemovalIsToldToTheOwnerAndTheLinksAlone) {
  gLog.clear();
  TWatcher owner(nullptr, "owner");
  TWatcher outside(nullptr, "outside");
  auto* sibling = new TWatcher(&owner, "sibling");
  new TWatcher(sibling, "nephew");
  auto* quiet = new TWatcher(&owner, "quiet");
  quiet->SetOwnerOnlyRemoval(true);
  EXPECT_TRUE(quiet->ComponentState() & csOwnerOnlyRemoval);
  outside.SetTarget(quiet);
  gLog.clear();
  delete quiet;
  EXPECT_EQ(gLog, (std::vector<std::string>{"free quiet", "outside -quiet", "owner -quiet"}));
  EXPECT_EQ(outside.Target(), nullptr);
  EXPECT_FALSE(outside.HasFreeNotification(quiet));
  // Taken back, the removal reaches the siblings and their components again.
  auto* loud = new TWatcher(&owner, "loud");
  loud->SetOwnerOnlyRemoval(true);
  loud->SetOwnerOnlyRemoval(false);
  gLog.clear();
  delete loud;
  EXPECT_EQ(gLog, (std::vector<std::string>{"free loud", "nephew -loud", "sibling -loud", "owner -loud"}));
  // Moving it to another owner keeps the flag: the new owner still hears of it.
  auto* moved = new TWatcher(&owner, "moved");
  moved->SetOwnerOnlyRemoval(true);
  outside.InsertComponent(moved);
  gLog.clear();
  delete moved;
  EXPECT_EQ(gLog, (std::vector<std::string>{"free moved", "outside -moved"}));
}

TEST(RtlComponent, WeakReferencesTurnNull) {
  auto* target = new TWatcher(nullptr, "t");
  TComponentRef<TWatcher> ref = target;
  TComponentRef<TWatcher> copy = ref;
  std::vector<TComponentRef<TWatcher>> many;
  for (int i = 0; i < 50; ++i) many.push_back(ref);  // reallocation moves the references
  {
    TComponentRef<TWatcher> shortLived = target;  // leaves before the target
  }
  EXPECT_EQ(ref.Get(), target);
  EXPECT_EQ(ref->Name(), "t");
  delete target;
  EXPECT_FALSE(ref);
  EXPECT_EQ(copy.Get(), nullptr);
  for (const auto& r : many) EXPECT_EQ(r.Get(), nullptr);

  auto* second = new TWatcher(nullptr, "s");
  ref = second;
  copy = ref;
  ref = nullptr;
  EXPECT_EQ(copy.Get(), second);
  delete second;
  EXPECT_EQ(copy.Get(), nullptr);
}

// References moved, swapped, sorted or erased from the middle of a list keep their own targets and
// each turns null when its own target goes.
TEST(RtlComponent, ReferencesMovedOrSwappedFollowTheirOwnTargets) {
  auto* a = new TWatcher(nullptr, "a");
  auto* b = new TWatcher(nullptr, "b");
  std::vector<TComponentRef<TWatcher>> list;
  for (int i = 0; i < 9; ++i) list.push_back(i % 3 == 0 ? a : b);
  list.erase(list.begin() + 1, list.begin() + 3);  // the rest move down over the gap
  std::swap(list[0], list[1]);
  TComponentRef<TWatcher> moved = std::move(list[0]);
  TComponentRef<TWatcher> assigned;
  assigned = std::move(list[3]);
  std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x->Name() > y->Name(); });
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r ? r->Name() : "-");
  EXPECT_EQ(names, (std::vector<std::string>{"b", "b", "b", "b", "a", "a", "a"}));
  EXPECT_EQ(moved.Get(), a);
  delete a;
  EXPECT_EQ(moved.Get(), nullptr);
  EXPECT_EQ(assigned.Get(), b);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Get(), i < 4 ? b : nullptr) << i;
  list.clear();
  delete b;
  EXPECT_EQ(assigned.Get(), nullptr);
}

// References that start empty, are copied while empty, take a target late or are refused one.
TEST(RtlComponent, EmptyReferencesTakeTargetsLate) {
  TComponentRef<TWatcher> empty;
  TComponentRef<TWatcher> copyOfEmpty = empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(copyOfEmpty.Get(), nullptr);
  EXPECT_TRUE(empty == nullptr);
  empty = nullptr;
  EXPECT_EQ(empty.Get(), nullptr);

  auto* target = new TWatcher(nullptr, "t");
  copyOfEmpty = target;
  empty = copyOfEmpty;
  EXPECT_EQ(empty.Get(), target);
  copyOfEmpty = empty;  // the same target again
  EXPECT_EQ(copyOfEmpty.Get(), target);
  delete target;
  EXPECT_EQ(empty.Get(), nullptr);
  EXPECT_EQ(copyOfEmpty.Get(), nullptr);

  // References taken while their target is being freed, by a fresh reference or a used one, read
  // null once it is gone.
  struct TRefersWhileFreed : TWatcher {
    using TWatcher::TWatcher;
    TComponentRef<TWatcher>* Fresh = nullptr;
    TComponentRef<TWatcher>* Used = nullptr;
    ~TRefersWhileFreed() override {
      *Fresh = this;
      *Used = this;
    }
  };
  TComponentRef<TWatcher> fresh, used;
  auto* other = new TWatcher(nullptr, "o");
  used = other;
  auto* dying = new TRefersWhileFreed(nullptr, "d");
  dying->Fresh = &fresh;
  dying->Used = &used;
  delete dying;
  EXPECT_EQ(fresh.Get(), nullptr);
  EXPECT_EQ(used.Get(), nullptr);
  delete other;
}

TEST(RtlComponent, ClassNamesAndRegistry) {
  TComponent plain;
  EXPECT_EQ(plain.ClassName(), "TComponent");
  TRegistered reg;
  EXPECT_EQ(reg.ClassName(), "TRegistered");

  RegisterClass<TRegistered>();
  RegisterClass<TRegistered>();  // again: no effect
  const auto& entry = FindClass("tregistered");
  std::unique_ptr<TPersistent> made = entry.Create();
  EXPECT_EQ(made->ClassName(), "TRegistered");
  EXPECT_EQ(GetClass("TNothing"), nullptr);
  try {
    FindClass("TNothing");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TNothing not found");
  }
  RegisterClass<one::TSameName>();
  try {
    RegisterClass<two::TSameName>();
    FAIL();
  } catch (const EFilerError& e) {
    EXPECT_EQ(e.Message(), "A class named TSameName already exists");
  }
  UnRegisterClass<one::TSameName>();
  UnRegisterClass<TRegistered>();
  EXPECT_EQ(GetClass("TRegistered"), nullptr);

  // A registry of another base with constructor arguments.
  TClassRegistry<TComponent, TComponent*> components;
  components.Register<TComponent>();
  TComponent owner;
  std::unique_ptr<TComponent> child = components.Create("TCOMPONENT", &owner);
  EXPECT_EQ(child->Owner(), &owner);
  child.reset();  // leaves its owner
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(RtlComponent, AssignOfAnUnknownSourceRaises) {
  TRegistered a;
  TComponent c;
  try {
    a.Assign(&c);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TRegistered");
  }
  EXPECT_THROW(a.Assign(nullptr), EConvertError);
}
