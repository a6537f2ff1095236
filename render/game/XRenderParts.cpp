/*
 * Keeps the shared registry of part makers, the statistics hook and counters, and the bodies of
 * those parts that do more than answer neutral values. MakeRegisteredRenderPart looks up what
 * RegisterRenderPart stored, and CreateRenderPart falls back to a neutral part when it gets null;
 * TXCameraListPart::Build obtains its camera that way. No lock guards this shared state, so
 * registration must not run alongside lookups on another thread.
 */
#include "render/game/XRenderParts.h"

#include <algorithm>
#include <map>

#include <cctype>
#include <utility>

namespace kvr {

namespace {

// Compares lower-cased characters, so "TXCamera" and "txcamera" are one key and the later
// registration replaces the earlier. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
struct TCaseless {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

// Built on the first call, so static initialisers elsewhere can register makers whatever order
// they run in.
std::map<std::string, TXRenderPartMaker, TCaseless>& Makers() {
  static std::map<std::string, TXRenderPartMaker, TCaseless> makers;
  return makers;
}

TXRenderStatisticsReset& StatisticsReset() {
  static TXRenderStatisticsReset hook = nullptr;
  return hook;
}

}  // namespace

void RegisterRenderPart(const std::string& className, TXRenderPartMaker maker) {
  if (maker)
    Makers()[className] = std::move(maker);
  else
    Makers().erase(className);
}

void ClearRenderParts() { Makers().clear(); }

struct TXRenderPartsScope::TSaved {
  std::map<std::string, TXRenderPartMaker, TCaseless> Makers;
};

TXRenderPartsScope::TXRenderPartsScope() : FSaved(std::make_unique<TSaved>(TSaved{Makers()})) {}

// Replaces the whole map, which also undoes removals made inside the scope. Nested scopes must end
// in reverse order, or the outer state is lost.
TXRenderPartsScope::~TXRenderPartsScope() { Makers() = std::move(FSaved->Makers); }

TObject* MakeRegisteredRenderPart(const std::string& className, const std::function<bool(TObject*)>& isBase) {
  auto it = Makers().find(className);
  if (it == Makers().end()) return nullptr;
  TObject* made = it->second();
  if (made && !isBase(made)) {
    delete made;
    made = nullptr;
  }
  return made;
}

TXRenderStatisticsReset SetRenderStatisticsReset(TXRenderStatisticsReset hook) {
  return std::exchange(StatisticsReset(), hook);
}

TKVRRenderStatistics& RenderStatistics() {
  static TKVRRenderStatistics statistics;
  return statistics;
}

void ResetRenderStatistics() {
  RenderStatistics() = {};
  if (StatisticsReset()) StatisticsReset()();
}

void TXLightShaderPart::SetPostOutputs(bool hdr, bool dof, bool contrast, bool gamma, bool ssao, bool fxaa) {
  FOutputs = {hdr, dof, contrast, gamma, ssao, fxaa};
  if (!hdr) {
    FConditions.fill(0);
    return;
  }
  auto f = [](bool b) { return b ? 1.0f : 0.0f; };
  // FOutputs keeps the switches as requested while these values carry the dependencies: with hdr
  // and ssao on but dof off, PostOutputs() still reports ssao as true and its condition is 0.
  FConditions = {1.0f, f(dof), f(contrast), f(gamma), f(dof && ssao), f(dof && fxaa)};
}

TXCameraListPart::~TXCameraListPart() = default;

void TXCameraListPart::Build(TKVRBaseSceneObject* parent) {
  FParent = parent;
  if (!parent) return;
  TXCameraPart* camera = CreateRenderPart<TXCameraPart>("TXCamera").release();
  parent->AddChild(camera);
  camera->SetTargetObject(parent);
  FCamera = camera;
}

void TXCameraListPart::Clear() {
  MapWidth = 1;
  MapHeight = 1;
  if (TKVRBaseSceneObject* parent = FParent.Get()) parent->SetAbsolutePosition({0, 0, 0, 1});
}

void TXGuiRootPart::SetMiniMap(TXMiniMapPart* miniMap) {
  FMiniMap = miniMap;
  if (miniMap) Insert(0, miniMap);
}

void TXGuiRootPart::AddFixedChild(TKVRBaseSceneObject* child) { FFixed.emplace_back(child); }

void TXGuiRootPart::DeleteChildren() {
  // The fixed children leave the list for the deletion and come back in their former order.
  std::vector<std::pair<int, TKVRBaseSceneObject*>> kept;
  // A reference may have gone null, and a child since moved to another parent must stay there, so
  // the parent is checked before the index is noted.
  auto keep = [&](TKVRBaseSceneObject* c) {
    if (c && c->Parent() == this) kept.emplace_back(c->GetIndex(), c);
  };
  keep(FMiniMap.Get());
  for (auto& f : FFixed) keep(f.Get());
  std::sort(kept.begin(), kept.end());
  for (auto& k : kept) Remove(k.second, false);
  TKVRImageGuiControl::DeleteChildren();
  for (auto& k : kept) Insert(k.first, k.second);
}

}  // namespace kvr
