/*
 * Decodes a LightWave object from a stream into chunk objects and answers lookups on them.
 * LoadFromStream checks the header, then walks the chunks once, gives each its own bounded reader
 * and files it at the top level, under the current layer, or under the last points or polygons
 * read. References between chunks go by number or name: a polygon tag picks a string in FTags,
 * that string names a surface, and a surface may name a source surface. These resolve only when
 * the walk has ended, so the corner normals are computed in a second pass through Loaded.
 */
#include "models/FileLWO.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStrings.h"
#include "models/KVRModelFileSupport.h"

namespace kvr {

namespace {

// ---- Big-endian fields -----------------------------------------------------------------------

uint16_t BE16(TKVRBoundedReader& r) {
  // The reader delivers little-endian words, so the bytes are swapped: 01 02 in the file arrives
  // as 0x0201 and leaves as 0x0102.
  const uint16_t v = r.U16();
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t BE32(TKVRBoundedReader& r) { return __builtin_bswap32(r.U32()); }
float BEFloat(TKVRBoundedReader& r) {
  const uint32_t u = BE32(r);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
TAffineVector BEVector(TKVRBoundedReader& r) {
  // Initialisers within one declaration run left to right, which keeps the three reads in file
  // order.
  const float x = BEFloat(r), y = BEFloat(r), z = BEFloat(r);
  return {x, y, z};
}
// A NUL-terminated string padded to an even length (cut at the reader's end).
std::string LWString(TKVRBoundedReader& r) {
  std::string s;
  size_t read = 0;
  while (!r.AtEnd()) {
    const char c = static_cast<char>(r.U8());
    ++read;
    if (c == '\0') break;
    s += c;
  }
  // The count includes the NUL: "ab" takes three bytes and one pad byte, "abc" takes four and
  // none.
  if (read % 2 != 0 && !r.AtEnd()) r.Skip(1);
  return s;
}
// A vertex index: two bytes, or four when the first is 0xFF (that form reads as 0).
uint16_t LWVX(TKVRBoundedReader& r) {
  if (!r.Peek(1).empty() && uint8_t(r.Peek(1)[0]) == 0xFF) {
    r.Skip(4);
    return 0;
  }
  return BE16(r);
}

[[noreturn]] void Damaged(const std::string& What) { throw EReadError("Damaged LightWave object: " + What); }

// The surface asked first is not counted as a link, so ParamData looks at up to 17 surfaces.
constexpr int KMaxSourceLinks = 16;

const TLWID ID_LAYR = LWID("LAYR"), ID_PNTS = LWID("PNTS"),
            ID_POLS = LWID("POLS"), ID_VMAP = LWID("VMAP"), ID_VMAD = LWID("VMAD"), ID_TAGS = LWID("TAGS"),
            ID_PTAG = LWID("PTAG"), ID_SURF = LWID("SURF"), ID_CLIP = LWID("CLIP"), ID_STIL = LWID("STIL"),
            ID_COLR = LWID("COLR"), ID_SMAN = LWID("SMAN"), ID_RIMG = LWID("RIMG");

// Sub-chunks of a SURF or CLIP, each with a 2-byte size, padded to even.
void ReadSubChunks(TKVRBoundedReader& r, TLWChunkList& List) {
  // Six bytes are the smallest sub-chunk, a 4-byte identifier and a 2-byte size; a shorter tail is
  // ignored.
  while (r.Ok() && r.Remaining() >= 6) {
    auto sub = std::make_unique<TLWSubChunk>();
    sub->ID = BE32(r);
    sub->Size = BE16(r);
    if (!r.Need(sub->Size)) Damaged("sub-chunk " + LWIDName(sub->ID) + " beyond its chunk");
    TKVRBoundedReader data = r.Sub(sub->Size);
    sub->LoadData(data);
    // The stored size leaves out the pad byte, so it is skipped here to put the next identifier in
    // the right place.
    if (sub->Size % 2 != 0 && !r.AtEnd()) r.Skip(1);
    List.Add(std::move(sub));
  }
}

}  // namespace

std::string LWIDName(TLWID ID) {
  return {char(ID >> 24), char((ID >> 16) & 0xFF), char((ID >> 8) & 0xFF), char(ID & 0xFF)};
}

TLWChunk* TLWChunkList::FindChunk(TLWID ID) const {
  for (const auto& c : FItems)
    if (c->ID == ID) return c.get();
  return nullptr;
}

// Keeps the payload undecoded. Surface parameters and clip names stay in this form until a getter
// such as FloatParam or StillName reads them.
void TLWChunk::LoadData(TKVRBoundedReader& Reader) { Data = std::string(Reader.Bytes(Reader.Remaining())); }

void TLWLayr::LoadData(TKVRBoundedReader& r) {
  Number = BE16(r);
  Flags = BE16(r);
  Pivot = BEVector(r);
  Name = LWString(r);
  if (r.Remaining() >= 2) Parent = BE16(r);
}

void TLWPnts::LoadData(TKVRBoundedReader& r) {
  // A point is three 4-byte floats. Leftover bytes are dropped, so 30 bytes give 2 points.
  Points.resize(r.Remaining() / 12);
  for (TAffineVector& p : Points) p = BEVector(r);
  // One empty list for each point, so that a following TLWPols can index it directly by point
  // number.
  PointPolygons.assign(Points.size(), {});
}

void TLWPols::LoadData(TKVRBoundedReader& r) {
  PolyType = BE32(r);
  // The leading 0 lets First hold one entry more than there are polygons: a triangle followed by a
  // quad gives 0, 3, 7.
  First.push_back(0);
  // Without a points chunk this is 0, so the first corner raises Damaged before FPoints is
  // dereferenced.
  const size_t points = FPoints != nullptr ? FPoints->Points.size() : 0;
  while (r.Ok() && r.Remaining() >= 2) {
    // Only the low ten bits are the corner count, at most 1023; 0x0403 gives 3 corners.
    const int count = BE16(r) & 0x3FF;
    const int polygon = static_cast<int>(First.size()) - 1;
    for (int k = 0; k < count; ++k) {
      const uint16_t vx = LWVX(r);
      if (r.Failed()) Damaged("polygon beyond its chunk");
      if (vx >= points) Damaged("point index " + std::to_string(vx) + " of " + std::to_string(points) + " points");
      // Each polygon once in the list of each of its points.
      std::vector<int32_t>& users = FPoints->PointPolygons[vx];
      // Polygon numbers only rise within this chunk, so a repeat by the same polygon can only be
      // the last entry.
      if (users.empty() || users.back() != polygon) users.push_back(polygon);
      Corners.push_back(vx);
    }
    First.push_back(static_cast<int32_t>(Corners.size()));
    // A normal is stored even for a polygon without corners, which keeps PlaneNormals in step with
    // First. With one or two corners the normalized position of the first point stands in for the
    // plane normal.
    TAffineVector n{0, 0, 0};
    if (count >= 1) {
      const uint16_t* c = Corners.data() + First[size_t(polygon)];
      n = count >= 3 ? PlaneNormalOrZero(FPoints->Points[c[0]], FPoints->Points[c[1]], FPoints->Points[c[2]])
                     : NormalizeOrZero(FPoints->Points[c[0]]);
    }
    PlaneNormals.push_back(n);
  }
}

void TLWPols::Loaded() {
  // Each polygon's smoothing angle is that of the surface its SURF tag names, 0 without one.
  std::vector<float> angles(size_t(PolygonCount()), 0.0f);
  // Remembers the angle for each tag, so that the surface lookup and its source chain are walked
  // once for a tag and not for every polygon.
  std::unordered_map<uint16_t, float> angleOfTag;
  for (int i = 0; i < Items().Count(); ++i) {
    auto* ptag = dynamic_cast<TLWPTag*>(Items().Item(i));
    if (ptag == nullptr || ptag->TagType != ID_SURF) continue;
    for (const TLWPTag::TPair& p : ptag->Pairs) {
      // A tag for a polygon that does not exist is passed over and does not count as damage.
      if (p.Polygon >= angles.size()) continue;
      auto found = angleOfTag.find(p.Tag);
      if (found == angleOfTag.end()) {
        const TLWSurf* surf = FFile.SurfaceOfTag(p.Tag);
        found = angleOfTag.emplace(p.Tag, surf != nullptr ? surf->FloatParam(ID_SMAN) : 0.0f).first;
      }
      // When a polygon is tagged more than once, the last pair wins.
      angles[p.Polygon] = found->second;
    }
  }
  CornerNormals.assign(Corners.size(), {0, 0, 0});
  for (int i = 0; i < PolygonCount(); ++i) {
    const TAffineVector& ni = PlaneNormals[size_t(i)];
    const float a = angles[size_t(i)];
    for (int32_t k = First[size_t(i)]; k < First[size_t(i) + 1]; ++k) {
      TAffineVector sum = ni;
      // With an angle of 0 the corner keeps the plane normal of its own polygon, which gives flat
      // shading.
      if (a > 0) {
        for (int32_t f : FPoints->PointPolygons[Corners[size_t(k)]]) {
          if (f == i) continue;
          const TAffineVector& nf = PlaneNormals[size_t(f)];
          // The normals have unit length or are zero, so the dot product is the cosine and the
          // angle is in radians. With a limit of 1.5, two faces at a right angle (about 1.571)
          // keep a hard edge. Rounding can push the cosine just above 1, where acos returns NaN;
          // the negated comparison below still adds that neighbour.
          const double angle = std::acos(double(ni.X) * nf.X + double(ni.Y) * nf.Y + double(ni.Z) * nf.Z);
          // An angle that cannot be computed counts as not greater.
          if (!(angle > a)) sum = {sum.X + nf.X, sum.Y + nf.Y, sum.Z + nf.Z};
        }
        sum = NormalizeOrZero(sum);
      }
      CornerNormals[size_t(k)] = sum;
    }
  }
}

void TLWVMap::LoadData(TKVRBoundedReader& r) {
  MapType = BE32(r);
  Dimensions = BE16(r);
  Name = LWString(r);
  if (Dimensions == 0) return;
  while (r.Ok() && r.Remaining() >= 2) {
    TEntry e;
    e.Vert = LWVX(r);
    // Tested before the resize, so the list of values grows only when the chunk really holds that
    // many floats.
    if (!r.Need(Dimensions, 4)) Damaged("vertex map entry beyond its chunk");
    e.Values.resize(Dimensions);
    for (float& v : e.Values) v = BEFloat(r);
    Entries.push_back(std::move(e));
  }
}

// A string's position is its tag number, so empty strings are kept too.
void TLWTags::LoadData(TKVRBoundedReader& r) {
  while (!r.AtEnd()) Tags.push_back(LWString(r));
}

void TLWPTag::LoadData(TKVRBoundedReader& r) {
  TagType = BE32(r);
  while (r.Ok() && r.Remaining() >= 4) {
    const uint16_t polygon = LWVX(r);
    // The index may have taken four bytes instead of two, so the loop condition alone does not
    // guarantee that the tag is still there.
    if (r.Remaining() < 2) break;
    Pairs.push_back({polygon, BE16(r)});
  }
}

void TLWSurf::LoadData(TKVRBoundedReader& r) {
  Name = LWString(r);
  Source = LWString(r);
  ReadSubChunks(r, Items());
}

bool TLWSurf::ParamData(TLWID ID, std::string& Data) const {
  const TLWSurf* surf = this;
  // A source chain stops after 16 links (a surface may name itself).
  for (int link = 0; surf != nullptr && link <= KMaxSourceLinks; ++link) {
    if (const TLWChunk* c = surf->Items().FindChunk(ID)) {
      // The nearest surface in the chain wins, so a surface's own parameter overrides that of its
      // source.
      Data = c->Data;
      return true;
    }
    // A source name that matches no surface gives nil and ends the chain like an empty one.
    surf = surf->Source.empty() ? nullptr : FFile.SurfaceByName(surf->Source);
  }
  return false;
}

float TLWSurf::FloatParam(TLWID ID) const {
  std::string data;
  if (!ParamData(ID, data)) return 0;
  TKVRBoundedReader r(data);
  return BEFloat(r);
}

uint16_t TLWSurf::WordParam(TLWID ID) const {
  std::string data;
  if (!ParamData(ID, data)) return 0;
  TKVRBoundedReader r(data);
  return BE16(r);
}

TAffineVector TLWSurf::ColorParam() const {
  std::string data;
  if (!ParamData(ID_COLR, data)) return {0, 1, 2};
  TKVRBoundedReader r(data);
  return BEVector(r);
}

int32_t TLWSurf::ImageParam() const {
  std::string data;
  // The length test also guards the look at the first byte below.
  if (!ParamData(ID_RIMG, data) || data.size() < 2) return -1;
  // The 4-byte index form is not read.
  if (uint8_t(data[0]) == 0xFF) return -1;
  TKVRBoundedReader r(data);
  return BE16(r);
}

void TLWClip::LoadData(TKVRBoundedReader& r) {
  Index = BE32(r);
  ReadSubChunks(r, Items());
}

std::string TLWClip::StillName() const {
  const TLWChunk* still = Items().FindChunk(ID_STIL);
  if (still == nullptr) return {};
  TKVRBoundedReader r(still->Data);
  return LWString(r);
}

std::string TLWContentDir::FindContent(const std::string& FileName) const {
  if (FileName.empty()) return {};
  std::string resolved;
  if (ConfineFileName(FileName, resolved) && FileStreamExists(resolved)) return resolved;
  const std::string bare = ExtractFileName(FileName);
  // The bare name is tried only when it differs, as for "images/wood.tga" and then "wood.tga";
  // otherwise the same lookup would run twice.
  if (!bare.empty() && bare != FileName && ConfineFileName(bare, resolved) && FileStreamExists(resolved))
    return resolved;
  return {};
}

TLWContentDir& TLWContentDir::Current() {
  static TLWContentDir dir;
  return dir;
}

// ---- The file --------------------------------------------------------------------------------

void TLWObjectFile::LoadFromStream(TStream& Stream) {
  TKVRBoundedReader r(Stream);
  const std::string magic(r.Bytes(4));
  if (r.Failed() || !SameText(magic, "FORM")) throw Exception("Invalid magic number. Not a valid Lightwave Object");
  // The FORM length is read past and not used; chunks are bounded by the bytes the reader really
  // has.
  BE32(r);
  const std::string_view type = r.Bytes(4);
  if (r.Failed() || type != "LWO2") throw Exception("Only Version 6.0+ version objects are supported.");
  TLWChunkList* current = &FChunks;
  TLWPnts* lastPnts = nullptr;
  TLWPols* lastPols = nullptr;
  std::vector<TLWChunk*> all;
  while (r.Remaining() >= 8) {
    const TLWID id = BE32(r);
    const uint32_t size = BE32(r);
    if (!r.Need(size)) Damaged("chunk " + LWIDName(id) + " of " + std::to_string(size) + " bytes beyond the file");
    TKVRBoundedReader data = r.Sub(size);
    // The pad byte is skipped before the chunk is looked at, so the continue statements below
    // leave the reader at the next chunk header.
    if (size % 2 != 0 && !r.AtEnd()) r.Skip(1);
    std::unique_ptr<TLWChunk> chunk;
    TLWChunkList* list = current;
    if (id == ID_LAYR) {
      chunk = std::make_unique<TLWLayr>();
      // A layer goes to the top level even while another layer is current, so layers never nest.
      list = &FChunks;
    } else if (id == ID_SURF) {
      chunk = std::make_unique<TLWSurf>(*this);
      // Surfaces, tags and clips end the current layer: points or polygons that follow go to the
      // top level until the next LAYR.
      list = current = &FChunks;
    } else if (id == ID_TAGS) {
      chunk = std::make_unique<TLWTags>();
      list = current = &FChunks;
    } else if (id == ID_CLIP) {
      chunk = std::make_unique<TLWClip>();
      list = current = &FChunks;
    } else if (id == ID_PNTS) {
      chunk = std::make_unique<TLWPnts>();
    } else if (id == ID_POLS) {
      chunk = std::make_unique<TLWPols>(*this, lastPnts);
    } else if (id == ID_VMAP || id == ID_VMAD) {
      // A map before any points has no list and is skipped.
      if (lastPnts == nullptr) continue;
      chunk = std::make_unique<TLWVMap>();
      list = &lastPnts->Items();
    } else if (id == ID_PTAG) {
      // So is a polygon tag before any polygons.
      if (lastPols == nullptr) continue;
      chunk = std::make_unique<TLWPTag>();
      list = &lastPols->Items();
    } else {
      chunk = std::make_unique<TLWChunk>();
    }
    chunk->ID = id;
    chunk->Size = size;
    chunk->LoadData(data);
    // Catches a read beyond the chunk's end in whichever LoadData ran, so the decoders need not
    // test every field.
    if (data.Failed()) Damaged("chunk " + LWIDName(id) + " shorter than its data");
    // The plain pointer stays valid after the move, since the list owns the object on the heap and
    // its growth moves only the owning pointers.
    TLWChunk* added = chunk.get();
    list->Add(std::move(chunk));
    all.push_back(added);
    if (id == ID_LAYR) current = &static_cast<TLWLayr*>(added)->Items();
    if (id == ID_PNTS) lastPnts = static_cast<TLWPnts*>(added);
    if (id == ID_POLS) lastPols = static_cast<TLWPols*>(added);
    if (id == ID_TAGS) {
      const auto& tags = static_cast<TLWTags*>(added)->Tags;
      // Several TAGS chunks form one numbering: after a chunk of 3 strings, the next one starts at
      // tag 3.
      FTags.insert(FTags.end(), tags.begin(), tags.end());
    }
  }
  // The first surface of each name.
  for (int i = 0; i < FChunks.Count(); ++i)
    if (auto* s = dynamic_cast<TLWSurf*>(FChunks.Item(i))) FSurfaces.emplace(s->Name, s);
  // This must follow the filling of FSurfaces, because TLWPols::Loaded looks up surfaces by tag.
  for (TLWChunk* c : all) c->Loaded();
}

TLWSurf* TLWObjectFile::SurfaceByName(const std::string& Name) const {
  const auto found = FSurfaces.find(Name);
  return found != FSurfaces.end() ? found->second : nullptr;
}

TLWSurf* TLWObjectFile::SurfaceOfTag(int32_t Tag) const {
  // A number outside the tag list gives nil, as does a tag whose string names no surface.
  if (Tag < 0 || Tag >= static_cast<int32_t>(FTags.size())) return nullptr;
  return SurfaceByName(FTags[size_t(Tag)]);
}

TLWClip* TLWObjectFile::ClipByIndex(uint32_t Index) const {
  for (int i = 0; i < FChunks.Count(); ++i)
    if (auto* c = dynamic_cast<TLWClip*>(FChunks.Item(i)); c != nullptr && c->Index == Index) return c;
  return nullptr;
}

}  // namespace kvr
