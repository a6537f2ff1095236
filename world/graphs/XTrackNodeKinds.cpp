// The decal track nodes of road and river graphs and the river key points with their file.
#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "world/graphs/XTrackNode.h"

namespace kvr {

TXDecalTrackNode::TXDecalTrackNode() = default;
TXDecalTrackNode::~TXDecalTrackNode() = default;

TXDecalTrackNode* TXDecalTrackNodeList::GetNode(int32_t index) const {
  // The sign is checked before the cast to size_t, because a negative index would turn into a huge
  // one. Any index out of range gives null.
  return index >= 0 && index < Count() ? FNodes[size_t(index)].get() : nullptr;
}

TXDecalTrackNode* TXDecalTrackNodeList::AddNode() {
  FNodes.push_back(std::make_unique<TXDecalTrackNode>());
  // Set after the push, when the count already includes the new node, so the first node gets index
  // 0.
  FNodes.back()->Index = Count() - 1;
  return FNodes.back().get();
}

TXRiverKeyPoint::TXRiverKeyPoint() = default;
TXRiverKeyPoint::~TXRiverKeyPoint() = default;

TXRiverKeyPoint* TXRiverKeyPoint::GetNeighbour(int32_t index) const {
  // Null when there is no such neighbour, and also when the neighbour is not a river key point.
  return dynamic_cast<TXRiverKeyPoint*>(TXTrackNode::GetNeighbour(index));
}

void TXRiverKeyPoint::LoadFromStruct(const TKVRParserStruct& node) {
  TXTrackNode::LoadFromStruct(node);
  Start = node.ReadBoolean("Start", false);
  Delta = node.ReadBoolean("Delta", false);
}

void TXRiverKeyPoint::SaveToStruct(TKVRParserStruct& node) const {
  TXTrackNode::SaveToStruct(node);
  node.WriteBoolean("Start", Start);
  node.WriteBoolean("Delta", Delta);
}

std::unique_ptr<TXTrackNode> TXRiverKeyPointsList::MakeNode() const { return std::make_unique<TXRiverKeyPoint>(); }

TXRiverKeyPoint* TXRiverKeyPointsList::GetKeyPoint(int32_t index) const {
  // The unchecked cast relies on MakeNode, which makes river key points for this list. A null node
  // stays null.
  return static_cast<TXRiverKeyPoint*>(GetNode(index));
}

TXRiverKeyPoint* TXRiverKeyPointsList::AddKeyPoint() {
  TXTrackNode* node = Append(MakeNode());
  node->Name = "KeyPoint" + IntToStr(node->Index);
  return static_cast<TXRiverKeyPoint*>(node);
}

void TXRiverKeyPointsList::LoadFromFile(const std::string& fileName) {
  std::string resolved;
  // A refused name or an absent file returns before anything is cleared, so the list keeps its
  // points.
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved);
  LoadFromStream(stream.get());
}

void TXRiverKeyPointsList::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRParserEx document;
  // A document that does not read leaves the list as it was.
  if (!document.LoadFromStream(stream)) return;
  Clear();
  const TKVRParserStruct* section = document.GetSection(0);
  const TKVRParserStruct* points = section ? section->FindChild("RiverKeyPoints") : nullptr;
  // The list is already cleared here, so a document that reads well but has no RiverKeyPoints
  // leaves it empty.
  if (points)
    for (const TKVRParserStruct* child : points->Children()) AddKeyPoint()->LoadFromStruct(*child);
  // Runs after the last point is added, so that links do not depend on the order of points in the
  // document.
  ResolveNeighbours();
}

bool TXRiverKeyPointsList::SaveToFile(const std::string& fileName) const {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  return SaveFile(resolved, [this](TStream& stream) { SaveToStream(&stream); });
}

void TXRiverKeyPointsList::SaveToStream(TStream* stream) const {
  if (!stream) return;
  TKVRParserEx document;
  // The points go under the document's first section, where LoadFromStream looks for them with
  // GetSection(0).
  TKVRParserStruct* points = document.AddSection(nullptr)->ForceChild("RiverKeyPoints");
  for (int32_t i = 0; i < Count(); ++i) {
    auto* child = new TKVRParserStruct(points);
    // The children share one name, so the loader walks Children() in order instead of looking
    // points up by name.
    child->SetName("*");
    GetKeyPoint(i)->SaveToStruct(*child);
  }
  document.SaveToStream(stream);
}

}  // namespace kvr
