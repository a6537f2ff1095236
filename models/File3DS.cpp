/*
 * Parses a 3DS file into a tree of chunks and turns its material entries and triangle meshes into
 * plain records on request. LoadFromStream copies the whole stream into memory, builds the tree
 * while checking sizes and nesting, and writes parent names into the keyframer's nodes. Chunks
 * mostly refer to ranges of that copy by position, and ChunkReader opens a reader on one chunk's
 * data. The material and object lists work on their owner's tree and keep each record after its
 * first conversion. Loading must therefore come first, and a new load drops the tree and the chunk
 * pointers taken from it. Broken structure is reported by throwing E3DSError.
 */
#include "models/File3DS.h"

#include <algorithm>
#include <unordered_map>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"

namespace kvr::file3ds {

const char* const InvalidChunkMessage =
    "An invalid Chunk structure was encountered while reading\rthe database. Usually caused by a corrupt database or "
    "file.";

namespace {

// ReadChildren calls itself for each level, so this limit turns extreme nesting into an error
// before the call stack runs out.
constexpr int KMaxDepth = 64;
constexpr size_t KMaxName = 255;

[[noreturn]] void InvalidChunk() { throw E3DSError(InvalidChunkMessage); }
[[noreturn]] void NotCreated() { throw E3DSError("The database passed as an argument has not be created yet."); }
[[noreturn]] void WrongDatabase() {
  throw E3DSError("The database passed as an argument is the wrong kind of\rdatabase for this function.");
}

// A material library is accepted for loading too, though TObjectList3DS::Mesh later refuses it.
bool IsMagic(uint16_t Tag) { return Tag == M3DMAGIC || Tag == CMAGIC || Tag == MLIBMAGIC; }

// The bytes of own data a chunk holds before its sub-chunks: a fixed count, or one of the forms
// below; NoChildren for a chunk whose whole data is its own.
enum TOwnData : int { NoChildren = -1, OwnName = -2, OwnNameThen6 = -3, OwnIntNameInt = -4, OwnCountTimes8 = -5 };

// Tells how much to step over before a chunk's sub-chunks start: a count of zero or more, or a
// negative form that SkipOwnData works out from the data. A tag not listed becomes a leaf, whose
// bytes are still reachable through ChunkReader.
int OwnDataOf(uint16_t Tag) {
  switch (Tag) {
    case 0x1200: case 0x2100: case 0x2D2D: case 0x2D3D: case 0x3000: case 0x3D3D: case 0x3DAA: case 0x3DFF:
    case 0x4100: case 0x4D4D: case 0x8000: case 0x8001: case 0xA010: case 0xA020: case 0xA030: case 0xA040:
    case 0xA041: case 0xA042: case 0xA050: case 0xA052: case 0xA053: case 0xA084: case 0xA200: case 0xA204:
    case 0xA210: case 0xA220: case 0xA230: case 0xA33A: case 0xA33C: case 0xA33D: case 0xA33E: case 0xA340:
    case 0xA342: case 0xA344: case 0xA346: case 0xA348: case 0xA34A: case 0xA34C: case 0xAFFF: case 0xB000:
    case 0xB001: case 0xB002: case 0xB003: case 0xB004: case 0xB005: case 0xB006: case 0xB007: case 0xC23D:
      return 0;
    case 0x0030: case 0x1420: case 0x1430: case 0xB030:
      return 2;
    case 0x0011:
      return 3;
    case 0x0002: case 0x0031: case 0x0100: case 0x1300: case 0x1400: case 0x1410: case 0x3D3E: case 0xB009:
    case 0xB015: case 0xD000:
      return 4;
    case 0xB008:
      return 8;
    case 0x4641:
      return 10;
    case 0x0010: case 0x1500: case 0x4600: case 0xA310: case 0xB013:
      return 12;
    case 0x7001:
      return 14;
    case 0x2200: case 0x2300: case 0x2302: case 0x3010: case 0x3020: case 0x3030: case 0x3040: case 0x3050:
    case 0x3060:
      return 16;
    case 0x4610:
      return 20;
    case 0xB014:
      return 24;
    case 0x3070:
      return 28;
    case 0x4700:
      return 32;
    case 0x4160:
      return 48;
    case 0x1100: case 0x3080: case 0x4000: case 0x4181: case 0xA000: case 0xA300: case 0xB011:
      return OwnName;
    case 0xB010:
      return OwnNameThen6;
    case 0xB00A:
      return OwnIntNameInt;
    case 0x4120:
      return OwnCountTimes8;
    default:
      return NoChildren;
  }
}

// Steps the reader over a chunk's own data; false when it does not fit.
bool SkipOwnData(int Own, TKVRBoundedReader& r) {
  switch (Own) {
    case OwnName:
      ReadName3DS(r);
      break;
    case OwnNameThen6:
      ReadName3DS(r);
      r.Skip(6);
      break;
    // Two bytes, a name that ends with a zero, then four more bytes.
    case OwnIntNameInt:
      r.Skip(2);
      ReadName3DS(r);
      r.Skip(4);
      break;
    case OwnCountTimes8: {
      // The length depends on the leading count: 3 elements mean 2 + 3 * 8 = 26 bytes before the
      // first sub-chunk.
      const uint16_t count = r.U16();
      r.Skip(uint64_t(count) * 8);
      break;
    }
    default:
      // Expects a fixed count of zero or more. ReadChildren returns on NoChildren before calling
      // this, as -1 would turn into an enormous skip here.
      r.Skip(static_cast<uint64_t>(Own));
      break;
  }
  return r.Ok();
}

// The chunks a material entry may hold.
bool IsMaterialSubChunk(uint16_t Tag) {
  // The whole range from 0x8000 to 0x80FF is accepted, beside the listed tags. ReadMaterial
  // rejects an entry that holds anything else.
  if (Tag >= 0x8000 && Tag <= 0x80FF) return true;
  switch (Tag) {
    case 0xA000: case 0xA010: case 0xA020: case 0xA030: case 0xA040: case 0xA041: case 0xA042: case 0xA050:
    case 0xA052: case 0xA053: case 0xA080: case 0xA081: case 0xA082: case 0xA083: case 0xA084: case 0xA085:
    case 0xA087: case 0xA088: case 0xA08A: case 0xA08C: case 0xA08E: case 0xA100: case 0xA200: case 0xA204:
    case 0xA210: case 0xA220: case 0xA230: case 0xA33A: case 0xA33C: case 0xA33D: case 0xA33E: case 0xA340:
    case 0xA342: case 0xA344: case 0xA346: case 0xA348: case 0xA34A: case 0xA34C: case 0xA240: case 0xA250:
    case 0xA310: case 0xA320: case 0xA321: case 0xA322: case 0xA324: case 0xA325: case 0xA326: case 0xA328:
    case 0xA32A: case 0xA32C: case 0xA32E: case 0xA330: case 0xA332: case 0xA334: case 0xA336: case 0xA338:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads up to and including the zero byte, or to the end of the data when there is none.
std::string ReadName3DS(TKVRBoundedReader& Reader) {
  std::string name;
  while (!Reader.AtEnd() && Reader.Ok()) {
    const char c = static_cast<char>(Reader.U8());
    if (c == '\0') break;
    // A longer name is cut at KMaxName, but its bytes are still consumed, so the reader ends up
    // behind the terminator and the fields after the name are read from the right place.
    if (name.size() < KMaxName) name += c;
  }
  return name;
}

// Looks at direct children alone and returns the first match in file order, or null.
TChunk3DS* TChunk3DS::FindChild(uint16_t ChildTag) const {
  for (const auto& c : Children)
    if (c->Tag == ChildTag) return c.get();
  return nullptr;
}

// ---- The tree --------------------------------------------------------------------------------

TFile3DS::TFile3DS() : FMaterials(*this), FObjects(*this) {}
TFile3DS::~TFile3DS() = default;

void TFile3DS::LoadFromStream(TStream& Stream) {
  // The cached entry vectors point into the old tree and the lists hold records made from it, so
  // they are emptied together with the root before anything new is read.
  FRoot.reset();
  FMaterialEntries.clear();
  FNamedObjects.clear();
  FMaterialEntriesBuilt = FNamedObjectsBuilt = false;
  FMaterials.Clear();
  FObjects.Clear();
  {
    TKVRBoundedReader input(Stream);
    // Chunk positions are 32-bit.
    if (input.Size() > UINT32_MAX) InvalidChunk();
    FBytes.assign(input.Bytes(input.Remaining()));
  }
  // Set before the tag is checked. A stream with another tag thus counts as loaded but has no
  // root: the counts are then 0, while asking for a material or mesh throws.
  FLoaded = true;
  TKVRBoundedReader r(FBytes);
  const uint16_t tag = r.U16();
  const uint32_t size = r.U32();
  if (r.Failed() || !IsMagic(tag)) return;
  // The root may be shorter than the stream, and bytes behind it are ignored; it may not be
  // longer.
  if (size < 6 || size > FBytes.size()) InvalidChunk();
  auto root = std::make_unique<TChunk3DS>();
  root->Tag = tag;
  root->Size = size;
  root->Position = 0;
  ReadChildren(*root, 0);
  // The root is handed over once the whole tree has been read, so a failure on the way leaves no
  // half-built tree behind.
  FRoot = std::move(root);
  WalkKeyFramer();
}

TKVRBoundedReader TFile3DS::ChunkReader(const TChunk3DS& Chunk) const {
  // A chunk made or rewritten by WalkKeyFramer carries its data itself. For the others the data
  // starts behind the 6-byte header, which the chunk's size includes.
  if (Chunk.Made) return TKVRBoundedReader(Chunk.Data);
  return TKVRBoundedReader(FBytes.data() + Chunk.Position + 6, Chunk.Size - 6);
}

std::unique_ptr<TChunk3DS> TFile3DS::ReadHeader(TKVRBoundedReader& Reader, uint32_t Base, uint32_t End) {
  auto chunk = std::make_unique<TChunk3DS>();
  // Taken before the tag is read, so it is the position of the header in the whole file. The end
  // check below adds in 64 bits, since a huge 32-bit size could otherwise wrap round and seem to
  // fit.
  chunk->Position = Base + static_cast<uint32_t>(Reader.Position());
  chunk->Tag = Reader.U16();
  chunk->Size = Reader.U32();
  // A length below the header never moves on; one past the parent reads its neighbours.
  if (Reader.Failed() || chunk->Size < 6 || uint64_t(chunk->Position) + chunk->Size > End) InvalidChunk();
  return chunk;
}

void TFile3DS::ReadChildren(TChunk3DS& Chunk, int Depth) {
  if (Depth > KMaxDepth) InvalidChunk();
  // The children of this entry follow looser rules and have their own reader.
  if (Chunk.Tag == XDATA_ENTRY) {
    ReadXDataEntry(Chunk, Depth);
    return;
  }
  const int own = OwnDataOf(Chunk.Tag);
  if (own == NoChildren) return;
  const uint32_t base = Chunk.Position + 6, end = Chunk.Position + Chunk.Size;
  TKVRBoundedReader r(FBytes.data() + base, Chunk.Size - 6);
  if (!SkipOwnData(own, r)) InvalidChunk();
  // Fewer bytes than a header at the end are padding.
  while (r.Remaining() >= 6) {
    std::unique_ptr<TChunk3DS> child = ReadHeader(r, base, end);
    // Steps over the child's body in the parent's reader; the recursive call opens a reader of its
    // own on the same bytes.
    r.Skip(child->Size - 6);
    // Moving the unique_ptr into the vector leaves the chunk itself where it is, so this reference
    // stays valid.
    TChunk3DS& added = *child;
    Chunk.Children.push_back(std::move(child));
    ReadChildren(added, Depth + 1);
  }
}

// Reads an entry's data chunks leniently: where ReadHeader would throw on a bad length, this stops
// or goes on searching, and the chunks found so far are kept.
void TFile3DS::ReadXDataEntry(TChunk3DS& Chunk, int Depth) {
  const uint32_t base = Chunk.Position + 6, end = Chunk.Position + Chunk.Size;
  TKVRBoundedReader r(FBytes.data() + base, Chunk.Size - 6);
  while (r.Remaining() >= 6) {
    const uint32_t position = base + static_cast<uint32_t>(r.Position());
    const uint16_t tag = r.U16();
    const uint32_t size = r.U32();
    // Anything but the entry's data chunks ends it.
    if (tag < 0x8002 || tag > 0x800F || size < 6) return;
    // One that ends beyond the entry is dropped; reading goes on behind its header.
    if (uint64_t(position) + size > end) continue;
    auto child = std::make_unique<TChunk3DS>();
    child->Tag = tag;
    child->Size = size;
    child->Position = position;
    r.Skip(size - 6);
    TChunk3DS& added = *child;
    Chunk.Children.push_back(std::move(child));
    ReadChildren(added, Depth + 1);
  }
}

void TFile3DS::Collect(TChunk3DS& Chunk, uint16_t Tag, std::vector<TChunk3DS*>& Out) {
  // Depth-first in file order, without recursion (the tree is at most 64 deep anyway).
  std::vector<TChunk3DS*> stack{&Chunk};
  while (!stack.empty()) {
    TChunk3DS* c = stack.back();
    stack.pop_back();
    if (c->Tag == Tag) Out.push_back(c);
    // Pushed in reverse, so the first child is taken off the stack first: for children A and B, A
    // and everything below it come before B.
    for (auto it = c->Children.rbegin(); it != c->Children.rend(); ++it) stack.push_back(it->get());
  }
}

const std::vector<TChunk3DS*>& TFile3DS::MaterialEntries() {
  // The separate flag is needed because an empty vector is a valid result and would otherwise be
  // searched for again on each call. Without a root the result is empty.
  if (!FMaterialEntriesBuilt && FRoot) Collect(*FRoot, MAT_ENTRY, FMaterialEntries);
  FMaterialEntriesBuilt = true;
  return FMaterialEntries;
}

const std::vector<TChunk3DS*>& TFile3DS::NamedObjects() {
  if (!FNamedObjectsBuilt && FRoot) Collect(*FRoot, NAMED_OBJECT, FNamedObjects);
  FNamedObjectsBuilt = true;
  return FNamedObjects;
}

// The keyframer's nodes name their parents by index; each node with a parent gets the parent's
// name (and instance name) in its PARENT_NAME chunk.
void TFile3DS::WalkKeyFramer() {
  TChunk3DS* kf = FRoot->FindChild(KFDATA);
  if (kf == nullptr) return;
  struct TNode {
    TChunk3DS* Chunk = nullptr;
    int32_t Id = -1, Parent = -1;
    std::string Name, Instance;
  };
  std::vector<TNode> nodes;
  // A single node without an identifier makes the file's numbering unusable for all of them; the
  // nodes are then numbered by position.
  bool allIds = true;
  for (const auto& c : kf->Children) {
    if (c->Tag < 0xB002 || c->Tag > 0xB007) continue;
    TNode node;
    node.Chunk = c.get();
    if (TChunk3DS* id = c->FindChild(NODE_ID)) {
      TKVRBoundedReader r = ChunkReader(*id);
      node.Id = r.I16();
    } else {
      allIds = false;
    }
    if (TChunk3DS* hdr = c->FindChild(NODE_HDR)) {
      TKVRBoundedReader r = ChunkReader(*hdr);
      node.Name = ReadName3DS(r);
      // Four bytes lie between the node's name and its parent index. The index is signed, and a
      // negative one means no parent.
      r.Skip(4);
      node.Parent = r.I16();
    }
    if (c->Tag == 0xB002)
      if (TChunk3DS* inst = c->FindChild(INSTANCE_NAME)) {
        TKVRBoundedReader r = ChunkReader(*inst);
        node.Instance = ReadName3DS(r);
      }
    nodes.push_back(std::move(node));
  }
  // Positions count the kept nodes alone: with three nodes they become 0, 1 and 2, and parent 1
  // means the second.
  if (!allIds)
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].Id = static_cast<int32_t>(i);
  // The first node of each identifier.
  std::unordered_map<int32_t, const TNode*> byId;
  // emplace keeps the entry already there, so the first of several nodes with the same identifier
  // wins. The pointers hold because the vector no longer grows.
  for (const TNode& node : nodes) byId.emplace(node.Id, &node);
  for (TNode& node : nodes) {
    if (node.Parent < 0) continue;
    const auto found = byId.find(node.Parent);
    // A parent index that matches no node leaves the node as it was read.
    if (found == byId.end()) continue;
    const TNode* parent = found->second;
    std::string name = parent->Name;
    // A parent "Arm" with the instance "Left" is written as "Arm.Left".
    if (!parent->Instance.empty()) name += "." + parent->Instance;
    // A PARENT_NAME chunk from the file is reused and its contents replaced, so a node does not
    // get a second one.
    TChunk3DS* chunk = node.Chunk->FindChild(PARENT_NAME);
    if (chunk == nullptr) {
      auto made = std::make_unique<TChunk3DS>();
      made->Tag = PARENT_NAME;
      chunk = made.get();
      node.Chunk->Children.push_back(std::move(made));
    }
    // From here on ChunkReader reads the chunk's own Data and not the file bytes.
    chunk->Made = true;
    chunk->Data = name + '\0';
    // Kept in the form of a file chunk, with the zero and the header counted: "Arm.Left" gives 8 +
    // 1 + 6 = 15.
    chunk->Size = static_cast<uint32_t>(chunk->Data.size() + 6);
  }
}

// ---- Materials -------------------------------------------------------------------------------

namespace {

// Returns black when the chunk or its colour is missing. If several forms are present, the float
// colour replaces the byte colour, and the linear byte colour replaces both.
TAffineVector ReadColor(TFile3DS& File, const TChunk3DS* Parent) {
  TAffineVector color{0, 0, 0};
  if (Parent == nullptr) return color;
  auto bytes = [&](const TChunk3DS* c) {
    TKVRBoundedReader r = File.ChunkReader(*c);
    // Scales bytes to the range 0 to 1: 255 becomes 1 and 51 becomes 0.2.
    const float red = r.U8() / 255.0f, green = r.U8() / 255.0f, blue = r.U8() / 255.0f;
    return TAffineVector{red, green, blue};
  };
  if (const TChunk3DS* c = Parent->FindChild(COLOR_24)) color = bytes(c);
  if (const TChunk3DS* c = Parent->FindChild(COLOR_F)) {
    TKVRBoundedReader r = File.ChunkReader(*c);
    const float red = r.Single(), green = r.Single(), blue = r.Single();
    color = {red, green, blue};
  }
  if (const TChunk3DS* c = Parent->FindChild(LIN_COLOR_24)) color = bytes(c);
  return color;
}

// Gives a fraction. The integer form goes first and is divided, so 50 becomes 0.5; the float form
// is returned as stored, and a missing value is 0.
float ReadPercentage(TFile3DS& File, const TChunk3DS* Parent) {
  if (Parent == nullptr) return 0;
  if (const TChunk3DS* c = Parent->FindChild(INT_PERCENTAGE)) {
    TKVRBoundedReader r = File.ChunkReader(*c);
    return r.I16() / 100.0f;
  }
  if (const TChunk3DS* c = Parent->FindChild(FLOAT_PERCENTAGE)) {
    TKVRBoundedReader r = File.ChunkReader(*c);
    return r.Single();
  }
  return 0;
}

std::string ReadNameChunk(TFile3DS& File, const TChunk3DS* Chunk) {
  if (Chunk == nullptr) return {};
  TKVRBoundedReader r = File.ChunkReader(*Chunk);
  return ReadName3DS(r);
}

// Builds one record from a material entry. Missing sub-chunks leave an empty name, black or 0, but
// a child that does not belong in a material makes the whole entry invalid.
std::unique_ptr<TMaterial3DS> ReadMaterial(TFile3DS& File, const TChunk3DS& Entry) {
  for (const auto& c : Entry.Children)
    if (!IsMaterialSubChunk(c->Tag)) InvalidChunk();
  auto m = std::make_unique<TMaterial3DS>();
  m->Name = ReadNameChunk(File, Entry.FindChild(MAT_NAME));
  m->Ambient = ReadColor(File, Entry.FindChild(MAT_AMBIENT));
  m->Diffuse = ReadColor(File, Entry.FindChild(MAT_DIFFUSE));
  m->Specular = ReadColor(File, Entry.FindChild(MAT_SPECULAR));
  m->Shininess = ReadPercentage(File, Entry.FindChild(MAT_SHININESS));
  m->ShinStrength = ReadPercentage(File, Entry.FindChild(MAT_SHIN2PCT));
  if (const TChunk3DS* map = Entry.FindChild(MAT_TEXMAP))
    m->TextureMapName = ReadNameChunk(File, map->FindChild(MAT_MAPNAME));
  return m;
}

// An array chunk: a uint16 count, then that many elements of ElementSize bytes.
template <class T, class TRead>
void ReadArray(TFile3DS& File, const TChunk3DS* Chunk, size_t ElementSize, std::vector<T>& Out, TRead Read) {
  // A missing chunk is no error and leaves the output empty.
  if (Chunk == nullptr) return;
  TKVRBoundedReader r = File.ChunkReader(*Chunk);
  const uint16_t count = r.U16();
  // Checked before the vector is sized or filled: 100 elements of 12 bytes need 1200 bytes behind
  // the count.
  if (!r.Need(count, ElementSize)) InvalidChunk();
  Out.resize(count);
  for (T& item : Out) Read(r, item);
}

bool IsMeshDatabase(const TChunk3DS* Root) { return Root->Tag == M3DMAGIC || Root->Tag == CMAGIC; }

// Searches at any depth below the chunk, without looking at the chunk's own tag. The order does
// not matter, as the answer is yes or no.
bool HasTriObjectBelow(const TChunk3DS& Chunk) {
  std::vector<const TChunk3DS*> stack{&Chunk};
  while (!stack.empty()) {
    const TChunk3DS* c = stack.back();
    stack.pop_back();
    for (const auto& child : c->Children) {
      if (child->Tag == N_TRI_OBJECT) return true;
      stack.push_back(child.get());
    }
  }
  return false;
}

std::unique_ptr<TMesh3DS> ReadMesh(TFile3DS& File, const TChunk3DS& Object) {
  // Has to be a direct child here, whereas HasTriObjectBelow also accepts a deeper one; an object
  // of that kind is counted as a mesh but throws when it is read.
  const TChunk3DS* tri = Object.FindChild(N_TRI_OBJECT);
  if (tri == nullptr)
    throw E3DSError(
        "The Name passed to the functions exists but is not the type of object asked for.\rFor example asking for a "
        "mesh object with the GetCameraByName3DS function.");
  auto mesh = std::make_unique<TMesh3DS>();
  {
    // The object's name is its own data and comes first in the chunk, before the sub-chunks.
    TKVRBoundedReader r = File.ChunkReader(Object);
    mesh->Name = ReadName3DS(r);
  }
  // The mere presence of the chunk means hidden.
  mesh->Hidden = Object.FindChild(OBJ_HIDDEN) != nullptr;
  ReadArray(File, tri->FindChild(POINT_ARRAY), 12, mesh->Vertices, [](TKVRBoundedReader& r, TAffineVector& v) {
    v.X = r.Single();
    v.Y = r.Single();
    v.Z = r.Single();
  });
  ReadArray(File, tri->FindChild(TEX_VERTS), 8, mesh->TexVerts, [](TKVRBoundedReader& r, TTexPoint& t) {
    t.S = r.Single();
    t.T = r.Single();
  });
  if (const TChunk3DS* faces = tri->FindChild(FACE_ARRAY)) {
    // The vertices must have been read by now, as each face is checked against their number: with
    // 8 vertices the indices 0 to 7 are valid, and without any vertices a face is an error.
    const size_t vertices = mesh->Vertices.size();
    ReadArray(File, faces, 8, mesh->Faces, [vertices](TKVRBoundedReader& r, TFace3DS& f) {
      f.A = r.U16();
      f.B = r.U16();
      f.C = r.U16();
      f.Flags = r.U16();
      if (f.A >= vertices || f.B >= vertices || f.C >= vertices) InvalidChunk();
    });
    if (const TChunk3DS* smooth = faces->FindChild(SMOOTH_GROUP)) {
      TKVRBoundedReader s = File.ChunkReader(*smooth);
      // The number of groups follows from the chunk's size and not from the face count, so code
      // that pairs the two has to compare them first.
      mesh->SmoothGroups.resize(s.Remaining() / 4);
      for (uint32_t& g : mesh->SmoothGroups) g = s.U32();
    }
    for (const auto& c : faces->Children) {
      // A mesh may hold several of these, each with a material name and the indices of the faces
      // that use it.
      if (c->Tag != MSH_MAT_GROUP) continue;
      TKVRBoundedReader g = File.ChunkReader(*c);
      TObjMat3DS group;
      group.Name = ReadName3DS(g);
      const uint16_t n = g.U16();
      if (!g.Need(n, 2)) InvalidChunk();
      group.Faces.resize(n);
      for (uint16_t& f : group.Faces) {
        f = g.U16();
        // The groups refer to the face list by index, so they are read after it and checked
        // against its size.
        if (f >= mesh->Faces.size()) InvalidChunk();
      }
      mesh->MatGroups.push_back(std::move(group));
    }
  }
  return mesh;
}

}  // namespace

// Throws before a load, but gives 0 for a loaded file without a root or without materials.
int TMaterialList::Count() {
  if (!FOwner.Loaded()) NotCreated();
  return static_cast<int>(FOwner.MaterialEntries().size());
}

TMaterial3DS* TMaterialList::Material(int Index) {
  if (!FOwner.Loaded() || FOwner.Root() == nullptr) NotCreated();
  const auto& entries = FOwner.MaterialEntries();
  // A file without materials gives null for any index, where a wrong index in a filled list
  // throws.
  if (entries.empty()) return nullptr;
  if (Index < 0 || Index >= static_cast<int>(entries.size())) throw E3DSError(Format("Invalid index %d.", Index));
  if (FItems.size() < entries.size()) FItems.resize(entries.size());
  // Converted on first use and owned by the list. If the conversion throws, the place stays empty
  // and the next call tries again.
  if (!FItems[size_t(Index)]) FItems[size_t(Index)] = ReadMaterial(FOwner, *entries[size_t(Index)]);
  return FItems[size_t(Index)].get();
}

// Ignores case and returns the first match, or null. It converts each material up to the match, so
// a broken entry before it makes the search throw.
TMaterial3DS* TMaterialList::MaterialByName(const std::string& Name) {
  for (int i = 0; i < Count(); ++i) {
    TMaterial3DS* m = Material(i);
    if (m != nullptr && SameText(m->Name, Name)) return m;
  }
  return nullptr;
}

const std::vector<const TChunk3DS*>& TObjectList3DS::MeshChunks() {
  if (!FOwner.Loaded()) NotCreated();
  // The list is built once, in file order, from the named objects that hold a triangle object;
  // other objects are left out and do not use up an index.
  if (!FMeshChunksBuilt)
    for (const TChunk3DS* c : FOwner.NamedObjects())
      if (HasTriObjectBelow(*c)) FMeshChunks.push_back(c);
  FMeshChunksBuilt = true;
  return FMeshChunks;
}

int TObjectList3DS::MeshCount() { return static_cast<int>(MeshChunks().size()); }

TMesh3DS* TObjectList3DS::Mesh(int Index) {
  if (!FOwner.Loaded() || FOwner.Root() == nullptr) NotCreated();
  if (!IsMeshDatabase(FOwner.Root())) WrongDatabase();
  const std::vector<const TChunk3DS*>& meshes = MeshChunks();
  // Unlike the material list, an empty mesh list throws for any index.
  if (Index < 0 || Index >= static_cast<int>(meshes.size())) throw E3DSError(Format("Invalid index %d.", Index));
  if (FItems.size() < meshes.size()) FItems.resize(meshes.size());
  if (!FItems[size_t(Index)]) FItems[size_t(Index)] = ReadMesh(FOwner, *meshes[size_t(Index)]);
  return FItems[size_t(Index)].get();
}

}  // namespace kvr::file3ds
