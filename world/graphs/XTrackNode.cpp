/*
 * Keeps waypoint graphs whose links are stored twice: as node names, which are what gets saved,
 * and as raw pointers, which the searches follow. Loading a list fills the names first and then
 * rebuilds the pointers from them, so code that edits links must keep both in step. A route
 * request picks a start and an end node, runs a shortest-path search that keeps its working state
 * inside the nodes, and leaves the result in the list's TrackPoints and PathLength. One list can
 * therefore run only one search at a time, and the next route replaces or extends the last one.
 */
#include "world/graphs/XTrackNode.h"

#include <algorithm>
#include <cmath>

#include "core/files/KVRBoundedReader.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "world/grid/XPath.h"

namespace kvr {

namespace {

// Marks a node the search has not reached. It lies just below the float maximum, and the search
// never picks a node still holding it.
constexpr float cNoDistance = 3.4e38f;
// The smallest byte size of a node record (empty name, group and links) and of a list record.
constexpr size_t cNodeRecordMin = 4 + 12 + 4 + 4 + 4 + 12;
// 24 bytes: offset, node count and the reserved block. A set claiming 10 lists thus needs at least
// 240 bytes left before any list is built.
constexpr size_t cListRecordMin = 4 + 4 + 16;

double Planar(const TAffineVector& a, const TAffineVector& b) { return std::sqrt(PlanarDistance2(a, b)); }

void WriteInt(TStream& s, int32_t v) { s.WriteValue(v); }
void WriteFloat(TStream& s, float v) { s.WriteValue(v); }
void WriteString(TStream& s, const std::string& v) {
  WriteInt(s, int32_t(v.size()));
  if (!v.empty()) s.WriteBuffer(v.data(), int64_t(v.size()));
}
// The source buffer holds 16 bytes, so count must not exceed 16.
void WriteZeros(TStream& s, int count) {
  static const uint8_t zeros[16] = {};
  s.WriteBuffer(zeros, count);
}

// The length is tested against the remaining bytes before it is used as a size. A failed test
// gives an empty string, and the caller's later Check reports the damage.
std::string ReadString(TKVRBoundedReader& r) {
  const int32_t length = r.I32();
  if (!r.Need(length)) return {};
  return r.String(size_t(length));
}

TAffineVector ReadVector(TKVRBoundedReader& r) {
  TAffineVector v;
  v.X = r.Single();
  v.Y = r.Single();
  v.Z = r.Single();
  return v;
}

}  // namespace

// ---- TXTrackNode ---------------------------------------------------------------------------------

TXTrackNode::TXTrackNode() = default;
TXTrackNode::~TXTrackNode() = default;

// Costs and nearest-node tests use Position, while route points are taken from PathPosition.
// Setting both drops any random shift the node had.
void TXTrackNode::SetPosition(const TAffineVector& value) {
  Position = value;
  PathPosition = value;
}

TXTrackNode* TXTrackNode::GetNeighbour(int32_t index) const {
  return index >= 0 && index < NeighbourCount() ? Neighbours[size_t(index)] : nullptr;
}

bool TXTrackNode::LinksTo(const TXTrackNode* node) const {
  return std::find(Neighbours.begin(), Neighbours.end(), node) != Neighbours.end();
}

// The name is matched by text, so the node must still carry the name it had when it was linked.
// Call this before the node is freed, since its Name is read here.
void TXTrackNode::RemoveNeighbour(const TXTrackNode* node) {
  if (!node) return;
  std::erase(Neighbours, node);
  std::erase(NeighbourNodes, node->Name);
}

// Only the link names are replaced, and only if the child exists. The Neighbours pointers stay as
// they were until the owning list runs ResolveNeighbours. Layer is not part of this form.
void TXTrackNode::LoadFromStruct(const TKVRParserStruct& node) {
  Name = node.ReadString("Name", Name);
  Group = node.ReadString("Group", Group);
  SetPosition(node.ReadAffineVector("Position", Position));
  DistFactor = node.ReadSingle("DistFactor", DistFactor);
  if (const TKVRParserStruct* links = node.FindChild("NeighbourNodes")) {
    NeighbourNodes.clear();
    for (const TKVRParserStruct* link : links->Children()) NeighbourNodes.push_back(link->ReadString("Name"));
  }
}

void TXTrackNode::SaveToStruct(TKVRParserStruct& node) const {
  node.WriteString("Name", Name);
  node.WriteString("Group", Group);
  node.WriteAffineVector("Position", Position);
  node.WriteSingle("DistFactor", DistFactor);
  TKVRParserStruct* links = node.ForceChild("NeighbourNodes");
  // Emptied first, so that saving twice into the same struct does not list the links twice.
  links->Clear();
  for (const std::string& name : NeighbourNodes) {
    auto* link = new TKVRParserStruct(links);
    link->SetName("*");
    link->WriteString("Name", name);
  }
}

// Everything is read into locals and assigned only after Check has passed, so a damaged record
// leaves the node unchanged. The order of the reads is the file format: the link count comes
// before the group, but the link names come after the reserved bytes.
void TXTrackNode::Read(TKVRBoundedReader& r) {
  std::string name = ReadString(r);
  const TAffineVector position = ReadVector(r);
  const int32_t layer = r.I32();
  const int32_t links = r.I32();
  std::string group = ReadString(r);
  r.Skip(12);
  std::vector<std::string> names;
  // Each name takes at least its 4-byte length, so a count of 1000 needs 4000 bytes left. This
  // stops a damaged count from driving a huge loop.
  if (r.Need(links, 4))
    for (int32_t i = 0; i < links && r.Ok(); ++i) names.push_back(ReadString(r));
  r.Check("track node");
  Name = std::move(name);
  SetPosition(position);
  Layer = layer;
  Group = std::move(group);
  NeighbourNodes = std::move(names);
}

void TXTrackNode::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream);
  Read(r);
  r.SeekStreamToCursor();
}

// Must write the fields in the order in which Read takes them. DistFactor, Enabled and the
// bounding fields are not written, so a node newly built from a stream has their defaults. Names
// that resolved to no node are still saved.
void TXTrackNode::SaveToStream(TStream* stream) const {
  if (!stream) return;
  WriteString(*stream, Name);
  WriteFloat(*stream, Position.X);
  WriteFloat(*stream, Position.Y);
  WriteFloat(*stream, Position.Z);
  WriteInt(*stream, Layer);
  WriteInt(*stream, int32_t(NeighbourNodes.size()));
  WriteString(*stream, Group);
  WriteZeros(*stream, 12);
  for (const std::string& name : NeighbourNodes) WriteString(*stream, name);
}

// ---- TXTrackNodeList: nodes -------------------------------------------------------------------------

TXTrackNodeList::~TXTrackNodeList() = default;

// Derived lists override this, so that AddNode and Read create their own kind of node.
std::unique_ptr<TXTrackNode> TXTrackNodeList::MakeNode() const { return std::make_unique<TXTrackNode>(); }

TXTrackNode* TXTrackNodeList::GetNode(int32_t index) const {
  return index >= 0 && index < Count() ? FNodes[size_t(index)].get() : nullptr;
}

// Index always equals the slot in FNodes. The nodes are held by unique_ptr, so their addresses
// survive growth of the vector, and the raw pointers in Neighbours rely on that.
TXTrackNode* TXTrackNodeList::Append(std::unique_ptr<TXTrackNode> node) {
  node->Index = Count();
  FNodes.push_back(std::move(node));
  return FNodes.back().get();
}

// Names are left alone, because links are stored by name and a rename would break them. A default
// name may therefore no longer match the node's index.
void TXTrackNodeList::Renumber() {
  for (int32_t i = 0; i < Count(); ++i) FNodes[size_t(i)]->Index = i;
}

TXTrackNode* TXTrackNodeList::AddNode() {
  TXTrackNode* node = Append(MakeNode());
  node->Name = "TrackNode" + IntToStr(node->Index);
  return node;
}

TXTrackNode* TXTrackNodeList::AddTrackNode(const std::string& group, int32_t layer, bool checkPos,
                                           const TAffineVector& position) {
  if (checkPos)
    for (const auto& node : FNodes)
      if (AffineVectorDistance(node->Position, position) < 1e-6) {
        // The reused node keeps its own layer, name and links; the layer argument has no effect
        // here.
        node->Group = group;
        return node.get();
      }
  TXTrackNode* node = AddNode();
  node->SetPosition(position);
  node->Layer = layer;
  node->Group = group;
  return node;
}

void TXTrackNodeList::DeleteNode(int32_t index) {
  TXTrackNode* node = GetNode(index);
  if (!node) return;
  // Links must go before the node is freed, or other nodes would keep dangling pointers to it.
  for (const auto& other : FNodes)
    if (other.get() != node) other->RemoveNeighbour(node);
  FNodes.erase(FNodes.begin() + index);
  Renumber();
}

void TXTrackNodeList::Clear() { FNodes.clear(); }

void TXTrackNodeList::ClearGroup(const std::string& group) {
  if (group.empty()) {
    Clear();
    return;
  }
  // Runs backwards because DeleteNode shifts the later nodes down; going forwards would skip the
  // node after each deleted one.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (SameText(FNodes[size_t(i)]->Group, group)) DeleteNode(i);
}

int32_t TXTrackNodeList::IndexOf(const TXTrackNode* node) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FNodes[size_t(i)].get() == node) return i;
  return -1;
}

TXTrackNode* TXTrackNodeList::FindByName(const std::string& name) const {
  for (const auto& node : FNodes)
    if (node->Name == name) return node.get();
  return nullptr;
}

TXTrackNode* TXTrackNodeList::FindByPosition(const TAffineVector& p) const {
  for (const auto& node : FNodes)
    if (std::fabs(node->Position.X - p.X) < 1e-5f && std::fabs(node->Position.Y - p.Y) < 1e-5f &&
        std::fabs(node->Position.Z - p.Z) < 1e-5f)
      return node.get();
  return nullptr;
}

int32_t TXTrackNodeList::CountInLayer(int32_t layer) const {
  return int32_t(std::count_if(FNodes.begin(), FNodes.end(), [&](const auto& n) { return n->Layer == layer; }));
}

// The index counts only nodes of the layer, since it is decremented only after the layer matches.
// With layers 2, 5, 2, a request for layer 2 and index 1 gives the third node. A negative index
// gives null.
TXTrackNode* TXTrackNodeList::GetByLayerIndex(int32_t layer, int32_t index) const {
  for (const auto& node : FNodes)
    if (node->Layer == layer && index-- == 0) return node.get();
  return nullptr;
}

int32_t TXTrackNodeList::CountInGroup(const std::string& group) const {
  return int32_t(std::count_if(FNodes.begin(), FNodes.end(), [&](const auto& n) { return n->Group == group; }));
}

// ---- Links --------------------------------------------------------------------------------------

void TXTrackNodeList::OneSideConnect(TXTrackNode* a, TXTrackNode* b) {
  // The test for an existing link compares pointers, so loaded names must be resolved before links
  // are added.
  if (!a || !b || a->LinksTo(b)) return;
  a->Neighbours.push_back(b);
  a->NeighbourNodes.push_back(b->Name);
}

void TXTrackNodeList::Connect(TXTrackNode* a, TXTrackNode* b) {
  OneSideConnect(a, b);
  OneSideConnect(b, a);
}

void TXTrackNodeList::ReflectConnections() {
  for (const auto& a : FNodes)
    for (size_t k = 0; k < a->Neighbours.size(); ++k) {
      // Fetched by index because b may be a itself, and the push_back below could then reallocate
      // the vector being walked.
      TXTrackNode* b = a->Neighbours[k];
      if (std::find(b->NeighbourNodes.begin(), b->NeighbourNodes.end(), a->Name) != b->NeighbourNodes.end()) continue;
      b->NeighbourNodes.push_back(a->Name);
      b->Neighbours.push_back(a.get());
    }
}

// Must run after names are loaded or nodes replaced. Unknown names are skipped, so an index into
// Neighbours must not be used in NeighbourNodes. Reflection waits until all nodes are resolved,
// because it follows the pointers.
void TXTrackNodeList::ResolveNeighbours() {
  for (const auto& node : FNodes) {
    node->Neighbours.clear();
    for (const std::string& name : node->NeighbourNodes)
      if (TXTrackNode* other = FindByName(name)) node->Neighbours.push_back(other);
  }
  ReflectConnections();
}

// ---- Routes -------------------------------------------------------------------------------------

float TXTrackNodeList::EdgeCost(const TXTrackNode& from, const TXTrackNode& to) {
  // The factor of the entered node counts, so the two directions of a link can differ. For nodes 3
  // apart in X and 4 in Z, entering one with factor 2 costs 10, while going back to one with
  // factor 1 costs 5.
  return float(Planar(from.Position, to.Position) * double(to.DistFactor));
}

bool TXTrackNodeList::ShortestPath(int32_t a, int32_t b, bool clear) {
  return ShortestPathByNodes(GetNode(a), GetNode(b), clear);
}

// Both nodes must belong to this list; otherwise the old route stays untouched. With clear, the
// old points are gone even if no route is found. Disabled nodes are not passed through, but the
// start and the end may be disabled. The search needs DistFactor values that are not negative,
// since a visited node is never reconsidered.
bool TXTrackNodeList::ShortestPathByNodes(TXTrackNode* a, TXTrackNode* b, bool clear) {
  if (!a || !b || IndexOf(a) < 0 || IndexOf(b) < 0) return false;
  if (clear) TrackPoints.Clear();
  if (a == b) {
    TrackPoints.Add(a->PathPosition);
    PathLength = 0;
    return true;
  }
  for (const auto& node : FNodes) {
    node->SearchDistance = cNoDistance;
    node->Visited = false;
    node->Previous = nullptr;
  }
  a->SearchDistance = 0;
  TXTrackNode* current = a;
  while (current) {
    for (TXTrackNode* next : current->Neighbours) {
      // A node linked to itself would become its own predecessor.
      if (next == current || next->Visited || (!next->Enabled && next != b)) continue;
      // Rounded to float before comparing, so that it has the same precision as the stored
      // distance and the tie test below can match.
      const float cost = float(double(EdgeCost(*current, *next)) + double(current->SearchDistance));
      if (cost < next->SearchDistance) {
        next->SearchDistance = cost;
        next->Previous = current;
      } else if (cost == next->SearchDistance && next->Previous &&
                 current->DistFactor > next->Previous->DistFactor) {
        // At equal cost the predecessor with the higher DistFactor wins. If P with factor 1 and Q
        // with factor 2 both give cost 10, Q is kept whichever is processed first.
        next->Previous = current;
      }
    }
    current->Visited = true;
    // The end's distance is final only once it has been taken as the current node, not when it is
    // first reached.
    if (b->Visited) break;
    current = nullptr;
    // Picks the nearest unvisited node by a linear scan; on a tie the lower index wins. If none is
    // left, current stays null and the loop ends without a route.
    for (const auto& node : FNodes)
      if (!node->Visited && (node->Enabled || node.get() == b) && node->SearchDistance < cNoDistance &&
          (!current || node->SearchDistance < current->SearchDistance))
        current = node.get();
  }
  if (!b->Visited) {
    PathLength = 0;
    return false;
  }
  std::vector<TXTrackNode*> chain;
  // Previous leads from the end back to the start, so the chain is added in reverse. The size test
  // bounds the walk.
  for (TXTrackNode* n = b; n && chain.size() <= FNodes.size(); n = n->Previous) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TAffineVector& p = (*it)->PathPosition;
    // Avoids doubling the joint when the route is appended to points already present. Planar
    // distance is used, so points that differ only in height also count as one.
    if (TrackPoints.Count() > 0 && Planar(TrackPoints[TrackPoints.Count() - 1], p) < 1e-6) continue;
    TrackPoints.Add(p);
  }
  PathLength = b->SearchDistance;
  return true;
}

// The vector serves both as queue and as visited set: each node is added once, so cycles end. The
// search fields in the nodes are not touched. Since disabled nodes count, true does not promise
// that ShortestPath succeeds.
bool TXTrackNodeList::PathExists(const TXTrackNode* a, const TXTrackNode* b) const {
  if (a && a == b) return true;
  if (!a || !b) return false;
  std::vector<const TXTrackNode*> reached{a};
  for (size_t k = 0; k < reached.size(); ++k)
    for (const TXTrackNode* next : reached[k]->Neighbours) {
      if (next == b) return true;
      if (std::find(reached.begin(), reached.end(), next) == reached.end()) reached.push_back(next);
    }
  return false;
}

// The point is seen if its angle from BoundingDirection is below FOV. With FOV 60 the limit is cos
// 60° = 0.5: for direction +X, an offset of (1, 1) gives 0.71 and is seen, while (0, 1) gives 0
// and is not. A point exactly at BoundingPosition divides zero by zero, and the comparison is then
// false.
bool TXTrackNodeList::SeesPoint(const TXTrackNode& node, float x, float z) {
  if (!node.Bounded) return true;
  const double vx = double(x) - node.BoundingPosition.X, vz = double(z) - node.BoundingPosition.Z;
  const TAffineVector& d = node.BoundingDirection;
  const double lv = std::sqrt(vx * vx + vz * vz);
  const double ld = std::sqrt(double(d.X) * d.X + double(d.Y) * d.Y + double(d.Z) * d.Z);
  const double cosAngle = (vx * d.X + vz * d.Z) / (lv * ld);
  return cosAngle > std::cos(double(node.FOV) * M_PI / 180.0);
}

// Enabled is not considered, so a disabled node can be returned; the route search accepts one as
// start or end. On equal distance the earlier node wins.
TXTrackNode* TXTrackNodeList::NearestNode(int32_t layer, float x, float z) const {
  TXTrackNode* best = nullptr;
  double bestDistance = 0;
  const TAffineVector point{x, 0, z};
  for (const auto& node : FNodes) {
    if ((layer != -1 && node->Layer != layer) || !SeesPoint(*node, x, z)) continue;
    const double d = PlanarDistance2(node->Position, point);
    if (!best || d < bestDistance) {
      best = node.get();
      bestDistance = d;
    }
  }
  return best;
}

void TXTrackNodeList::RandomizePositions() {
  for (const auto& node : FNodes) {
    const double u = Random(), v = Random();
    // The shift starts from Position, not from the last PathPosition, so repeated calls do not
    // drift. The radius itself is uniform, so points gather towards the centre. An Offset of 0
    // puts PathPosition back on Position.
    const double r = u * Offset, angle = v * 2 * M_PI;
    node->PathPosition = {float(node->Position.X + r * std::sin(angle)), node->Position.Y,
                          float(node->Position.Z + r * std::cos(angle))};
  }
}

// Note the argument order: layerTo comes before layerFrom. The result is false when both ends
// share a node or neither has one, and TrackPoints then still holds the previous route.
bool TXTrackNodeList::GetPathBetweenPoints(const TAffineVector& from, const TAffineVector& to, int32_t layerTo,
                                           int32_t layerFrom, bool addTarget) {
  TXTrackNode* start = NearestNode(layerFrom, from.X, from.Z);
  TXTrackNode* end = NearestNode(layerTo, to.X, to.Z);
  if (start == end) return false;
  if (!ShortestPathByNodes(start, end, true)) return false;
  if (addTarget) TrackPoints.Add(to);
  // Runs after the target is added, so that a traveller already past the last node can be sent
  // straight to the target.
  TrimPassedPoints(from);
  return true;
}

// Compares the way to the first point with the way on from it; a cosine below -0.8 is a turn of
// more than about 143°. For a traveller at x = 5 and points at x = 0 and x = 10, the cosine is -1
// and the first point goes. At least one point always stays.
void TXTrackNodeList::TrimPassedPoints(const TAffineVector& from) {
  while (TrackPoints.Count() > 1) {
    const TAffineVector p0 = TrackPoints[0], p1 = TrackPoints[1];
    const double ax = double(p0.X) - from.X, az = double(p0.Z) - from.Z;
    const double bx = double(p1.X) - p0.X, bz = double(p1.Z) - p0.Z;
    const double cosAngle = (ax * bx + az * bz) / (std::sqrt(ax * ax + az * az) * std::sqrt(bx * bx + bz * bz));
    // Written as a negation so that a zero-length step, whose cosine is not a number, ends the
    // loop.
    if (!(cosAngle < -0.8)) break;
    TrackPoints.Delete(0);
  }
}

// After a removal k stays, so the same point is tried against one further on: once B is dropped
// from A, B, C, D, the move from A to D is tested. The first and last points stay. The bound is
// written as k + 2 because size() - 2 would wrap round for short lists.
void TXTrackNodeList::SmoothForGroup(TXTrackNodeGroup& group, std::vector<TAffineVector>& points) {
  for (size_t k = 0; k + 2 < points.size();) {
    const TAffineVector arrived = group.GroupMoveTest(points[k], points[k + 2]);
    if (AffineVectorDistance(arrived, points[k + 2]) <= 0.001)
      points.erase(points.begin() + std::ptrdiff_t(k + 1));
    else
      ++k;
  }
}

// Joins three legs: a grid route to the start node, the graph route, and a grid route from the end
// node. Unlike GetPathBetweenPoints, it accepts the same node for both ends. PathLength covers
// only the graph leg.
bool TXTrackNodeList::GetGroupPath(TXTrackNodeGroup* group, const TAffineVector& from, const TAffineVector& to) {
  TXPath* finder = group ? group->GroupPathFinder() : nullptr;
  if (!finder) return false;
  TXTrackNode* start = NearestNode(-1, from.X, from.Z);
  TXTrackNode* end = NearestNode(-1, to.X, to.Z);
  if (!start || !end) return false;
  // Must come before the first leg, so that all three legs meet at the same shifted node
  // positions.
  RandomizePositions();
  TXPathResult leg;
  finder->ComputeRoute(from, start->PathPosition, 0, leg);
  SmoothForGroup(*group, leg.Points);
  // The last point stands for the start node, which the graph route adds itself.
  if (!leg.Points.empty()) leg.Points.pop_back();
  TrackPoints.Clear();
  for (const TAffineVector& p : leg.Points) TrackPoints.Add(p);
  // Called without clear, so that the graph route is appended to the first leg.
  if (!ShortestPathByNodes(start, end, false)) {
    TrackPoints.Clear();
    return false;
  }
  finder->ComputeRoute(end->PathPosition, to, 0, leg);
  SmoothForGroup(*group, leg.Points);
  // Starts at 1 because the end node's position is already the last point of the graph route.
  for (size_t k = 1; k < leg.Points.size(); ++k) TrackPoints.Add(leg.Points[k]);
  return true;
}

// ---- Editing the graph --------------------------------------------------------------------------

void TXTrackNodeList::MergeCloseNodes(float dist) {
  // Of a close pair the lower index survives and keeps its position. Both loops run downwards with
  // j above i, so deleting j disturbs neither i nor the pairs still to be tested. The comparison
  // is strict, so a dist of 0 merges nothing.
  for (int32_t i = Count() - 1; i >= 0; --i)
    for (int32_t j = Count() - 1; j > i; --j) {
      TXTrackNode* a = GetNode(i);
      TXTrackNode* b = GetNode(j);
      if (!(Planar(a->Position, b->Position) < dist)) continue;
      // A copy, because Connect would change b's own list if b were linked to itself.
      const std::vector<TXTrackNode*> links = b->Neighbours;
      for (TXTrackNode* other : links) {
        if (other == a) continue;
        if (std::find(a->NeighbourNodes.begin(), a->NeighbourNodes.end(), other->Name) != a->NeighbourNodes.end())
          continue;
        Connect(a, other);
      }
      DeleteNode(j);
    }
}

// Works on layer 1 only. Where a node lies within dist of a link, the link is rerouted through
// that node. The unfinished flags form a work list, and the loop ends when each node has had a
// full pass without a split.
void TXTrackNodeList::BreakConnections(float dist) {
  std::vector<TXTrackNode*> layer;
  for (const auto& node : FNodes)
    if (node->Layer == 1) layer.push_back(node.get());
  if (layer.empty()) return;
  std::vector<bool> unfinished(layer.size(), true);
  auto indexOf = [&](const TXTrackNode* n) {
    return size_t(std::find(layer.begin(), layer.end(), n) - layer.begin());
  };
  // Every split replaces a link by two shorter ones; the guard keeps degenerate layouts (nodes on
  // top of each other) from cycling.
  size_t guard = 64 * layer.size() * layer.size() + 64;
  size_t ai = layer.size() - 1;
  while (guard-- > 0) {
    TXTrackNode* a = layer[ai];
    bool split = false;
    for (int32_t l = a->NeighbourCount() - 1; l >= 0 && !split; --l) {
      TXTrackNode* b = a->GetNeighbour(l);
      // Links to other layers are kept. This also ensures that indexOf finds b.
      if (b->Layer != 1) continue;
      for (int32_t m = int32_t(layer.size()) - 1; m >= 0; --m) {
        TXTrackNode* mid = layer[size_t(m)];
        if (mid == a || mid == b) continue;
        const double abx = double(b->Position.X) - a->Position.X, abz = double(b->Position.Z) - a->Position.Z;
        const double len2 = abx * abx + abz * abz;
        if (len2 == 0) continue;
        // Projects mid onto the link; t is the fraction of the way from a to b. For a (0, 0), b
        // (10, 0), mid (4, 1) and dist 2, t is 0.4 and the foot is (4, 0), 1 away from mid. The
        // foot lies between the ends (-24), and the test at mid gives -23, so the link is split.
        const double t = ((double(mid->Position.X) - a->Position.X) * abx + (double(mid->Position.Z) - a->Position.Z) * abz) / len2;
        const double px = a->Position.X + t * abx, pz = a->Position.Z + t * abz;
        const double offX = double(mid->Position.X) - px, offZ = double(mid->Position.Z) - pz;
        if (std::sqrt(offX * offX + offZ * offZ) > dist) continue;
        if ((a->Position.X - px) * (b->Position.X - px) + (a->Position.Z - pz) * (b->Position.Z - pz) > 0) continue;
        const double cosAmb = (double(a->Position.X) - mid->Position.X) * (double(b->Position.X) - mid->Position.X) +
                              (double(a->Position.Z) - mid->Position.Z) * (double(b->Position.Z) - mid->Position.Z);
        // A positive product means an angle below 90° at mid. Rejecting it keeps mid inside the
        // circle drawn on the link as diameter, so neither new link is longer than the old one.
        if (cosAmb > 0) continue;
        a->Neighbours.erase(a->Neighbours.begin() + l);
        // Erased by name, not by l, because the two lists may differ in length. Only a's side is
        // removed here; b's link back is handled when b is processed.
        std::erase(a->NeighbourNodes, b->Name);
        Connect(a, mid);
        Connect(mid, b);
        // All three nodes have changed links and must be checked again, even if they were finished
        // before.
        unfinished[ai] = unfinished[indexOf(mid)] = unfinished[indexOf(b)] = true;
        split = true;
        break;
      }
    }
    if (!split) unfinished[ai] = false;
    const auto next = std::find(unfinished.begin(), unfinished.end(), true);
    if (next == unfinished.end()) break;
    ai = size_t(next - unfinished.begin());
  }
}

// ---- List stream --------------------------------------------------------------------------------

void TXTrackNodeList::Read(TKVRBoundedReader& r) {
  const float offset = r.Single();
  const int32_t count = r.I32();
  r.Skip(16);
  if (!r.Need(count, cNodeRecordMin)) r.Check("track node list");
  r.Check("track node list");
  std::vector<std::unique_ptr<TXTrackNode>> nodes;
  for (int32_t i = 0; i < count; ++i) {
    auto node = MakeNode();
    node->Index = i;
    node->Name = "TrackNode" + IntToStr(i);
    node->Read(r);
    nodes.push_back(std::move(node));
  }
  // Nothing more is read from here on, so a damaged stream leaves the old nodes in place. Links
  // are resolved only after the move, because names are looked up in FNodes and may refer to nodes
  // later in the stream.
  Offset = offset;
  FNodes = std::move(nodes);
  ResolveNeighbours();
}

void TXTrackNodeList::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream);
  Read(r);
  r.SeekStreamToCursor();
}

void TXTrackNodeList::SaveToStream(TStream* stream) const {
  if (!stream) return;
  WriteFloat(*stream, Offset);
  WriteInt(*stream, Count());
  WriteZeros(*stream, 16);
  for (const auto& node : FNodes) node->SaveToStream(stream);
}

// ---- TXTrackNodeSet -------------------------------------------------------------------------------

TXTrackNodeList* TXTrackNodeSet::GetList(int32_t index) const {
  return index >= 0 && index < Count() ? FLists[size_t(index)].get() : nullptr;
}

TXTrackNodeList* TXTrackNodeSet::AddList() {
  FLists.push_back(std::make_unique<TXTrackNodeList>());
  ActiveListIndex = Count() - 1;
  return FLists.back().get();
}

// An index of -1 makes GetActiveList return null until a list is added.
void TXTrackNodeSet::Clear() {
  FLists.clear();
  ActiveListIndex = -1;
}

// The lists themselves stay, so pointers to them and the active index remain valid.
void TXTrackNodeSet::ClearLists() {
  for (const auto& list : FLists) list->Clear();
}

void TXTrackNodeSet::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream);
  const int32_t count = r.I32();
  if (!r.Need(count, cListRecordMin)) r.Check("track node set");
  std::vector<std::unique_ptr<TXTrackNodeList>> lists;
  for (int32_t i = 0; i < count; ++i) {
    auto list = std::make_unique<TXTrackNodeList>();
    list->Read(r);
    lists.push_back(std::move(list));
  }
  const int32_t active = r.I32();
  r.Check("track node set");
  FLists = std::move(lists);
  // Stored as read, without a range check; GetActiveList gives null if no list has that index.
  ActiveListIndex = active;
  r.SeekStreamToCursor();
}

// The active index follows the lists, as LoadFromStream expects.
void TXTrackNodeSet::SaveToStream(TStream* stream) const {
  if (!stream) return;
  WriteInt(*stream, Count());
  for (const auto& list : FLists) list->SaveToStream(stream);
  WriteInt(*stream, ActiveListIndex);
}

}  // namespace kvr
