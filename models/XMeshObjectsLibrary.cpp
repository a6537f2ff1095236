/*
 * Shares loaded model data among its users by reference count, and runs a list of effects before
 * and after pooled drawing. AddFile creates an entry, AddRef and Release count its users, and the
 * Release that reaches zero deletes it, whereupon the destructor takes it out of the library's
 * list. Clear cuts that back link first, so entries still in use can outlive the library.
 */
#include "models/XMeshObjectsLibrary.h"

#include <algorithm>
#include <typeinfo>

#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlStrings.h"
#include "models/KVRMeshObjects.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/scene/KVRBehaviours.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------
// TXMeshObjectsData
// ---------------------------------------------------------------------------------------------
TXMeshObjectsData::TXMeshObjectsData(TObject* ownerMesh, const std::string& fileName, TXMeshObjectsLibrary* library)
    : MeshObjects(std::make_unique<TMeshObjectList>(ownerMesh)), FileName(fileName), Library(library) {}

TXMeshObjectsData::~TXMeshObjectsData() {
  // Library is null for a free-standing entry and for one that Clear has detached; there is no
  // list to leave then.
  if (Library != nullptr) {
    auto& entries = Library->FEntries;
    entries.erase(std::remove(entries.begin(), entries.end(), this), entries.end());
    Library = nullptr;
  }
}

TXMeshObjectsData* TXMeshObjectsData::GetEmpty() {
  // Never freed: levels may still name it while the process ends.
  static TXMeshObjectsData* const empty = new TXMeshObjectsData(nullptr, {}, nullptr);
  return empty;
}

void TXMeshObjectsData::AddRef(TXMeshObjectsData* data) {
  if (data == nullptr || data == GetEmpty()) return;
  ++data->UseCount;
}

void TXMeshObjectsData::Release(TXMeshObjectsData* data) {
  if (data == nullptr || data == GetEmpty()) return;
  if (--data->UseCount == 0) delete data;
}

// ---------------------------------------------------------------------------------------------
// TXMeshObjectsLibrary
// ---------------------------------------------------------------------------------------------
TXMeshObjectsLibrary::TXMeshObjectsLibrary() : FMemoryViewer(std::make_unique<TKVRMemoryViewer>()) {}

TXMeshObjectsLibrary::~TXMeshObjectsLibrary() { Clear(); }

void TXMeshObjectsLibrary::Clear() {
  // Detach first, so that a release that frees an entry does not touch the list.
  const std::vector<TXMeshObjectsData*> entries = std::move(FEntries);
  FEntries.clear();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    (*it)->Library = nullptr;
    // An entry with count 1 is deleted here; one with count 3 drops to 2 and lives on without a
    // library.
    TXMeshObjectsData::Release(*it);
  }
}

int TXMeshObjectsLibrary::IndexOfFile(const std::string& name) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (SameText(FEntries[i]->FileName, name)) return static_cast<int>(i);
  return -1;
}

TXMeshObjectsData* TXMeshObjectsLibrary::FindFile(const std::string& name) const {
  const int i = IndexOfFile(name);
  return i < 0 ? nullptr : FEntries[i];
}

// Makes no check for duplicates: a second entry of the same name would stay hidden behind the
// first in IndexOfFile, so look the name up before adding.
TXMeshObjectsData* TXMeshObjectsLibrary::AddFile(TObject* ownerMesh, const std::string& name) {
  auto* data = new TXMeshObjectsData(ownerMesh, name, this);
  FEntries.push_back(data);
  return data;
}

bool TXMeshObjectsLibrary::AddEffect(TKVRObjectEffect* effect) {
  if (effect == nullptr) return false;
  // The comparison reads every listed effect, so an effect must stay alive until ClearEffects has
  // dropped it.
  for (TKVRObjectEffect* e : FEffects)
    if (typeid(*e) == typeid(*effect)) return false;
  FEffects.push_back(effect);
  return true;
}

void TXMeshObjectsLibrary::ApplyPreEffects(TRenderContextInfo& rci) {
  for (TKVRObjectEffect* e : FEffects) e->BatchRenderPre(rci);
}

// Runs in the order of listing, the same as ApplyPreEffects and not its reverse.
void TXMeshObjectsLibrary::ApplyPostEffects(TRenderContextInfo& rci) {
  for (TKVRObjectEffect* e : FEffects) e->BatchRenderPost(rci);
}

}  // namespace kvr
