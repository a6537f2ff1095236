/*
 * Reads OBJ text into one mesh object and its MTL materials into the owner's library, and draws,
 * triangulates, archives and writes back the result. TOBJReader turns each line into entries of
 * the mesh's shared position, normal and texture coordinate lists, or into corners of the current
 * face group, which holds indexes into those lists. An index of -1 means that a corner has no
 * normal or texture coordinate. Indexes are stored unchecked while lines are read, so CheckIndices
 * has to pass before they are relied on. Normals a polygon lacks are computed after the last line,
 * when every position is known.
 */
#include "models/KVRFileObj.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "models/KVRModelFileSupport.h"
#include "models/KVROwnedLists.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

namespace {

bool Has(const TAffineVectorList& List, int32_t Index) { return Index >= 0 && Index < List.Count(); }

// Stands in a zero vector for a missing entry, so CollectTriangles can append one value per corner
// to each output list and keep them in step.
TAffineVector EntryOrZero(const TAffineVectorList& List, int32_t Index) {
  return Has(List, Index) ? List[Index] : TAffineVector{0, 0, 0};
}

// Lists that grow by doubling: a large file appends millions of entries.
template <class TList, class... TArgs>
void AddGrowing(TList& List, TArgs... Args) {
  // The 16 gets an empty list started, as doubling 0 would stay at 0; the requests then run 16,
  // 48, 112 where the list grants just what is asked.
  if (List.Count() == List.Capacity()) List.AdjustCapacityToAtLeast(List.Count() * 2 + 16);
  List.Add(Args...);
}

// ---- Words and numbers -----------------------------------------------------------------------

// The blank-separated words of a line, one after the other.
class TWords {
 public:
  // Holds a view, not a copy: the text must outlive this object and the words taken from it.
  explicit TWords(std::string_view Text) : FText(Text) {}
  // False when no word is left.
  bool Next(std::string_view& Word) {
    size_t i = FPos;
    while (i < FText.size() && FText[i] == ' ') ++i;
    // At the end Word is left as it was, and the position stays at the end, so further calls
    // return false too.
    if (i >= FText.size()) {
      FPos = i;
      return false;
    }
    size_t j = i;
    while (j < FText.size() && FText[j] != ' ') ++j;
    Word = FText.substr(i, j - i);
    FPos = j;
    return true;
  }
  // What follows the current position, leading blanks removed.
  std::string_view Rest() const {
    // Does not move the position; at the end of the text the result is an empty view.
    size_t i = FPos;
    while (i < FText.size() && FText[i] == ' ') ++i;
    return FText.substr(i);
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

// A number with "." as the decimal point and nothing else in the word; false for anything else,
// an infinity or a value beyond the float range included.
bool ParseFloat(std::string_view Word, float& Value) {
  // from_chars takes no leading plus, so one is removed here; a second one, as in "++1", is
  // refused below.
  if (!Word.empty() && Word.front() == '+') Word.remove_prefix(1);
  // from_chars would accept "inf" and "nan"; a word starting with i or n is refused here, while
  // "-inf" gets through to the isfinite test.
  if (Word.empty() || Word.front() == '+' || Word.front() == 'i' || Word.front() == 'I' || Word.front() == 'n' ||
      Word.front() == 'N')
    return false;
  double d = 0;
  const auto [end, ec] = std::from_chars(Word.data(), Word.data() + Word.size(), d, std::chars_format::general);
  // The end test refuses trailing characters such as "1.5x". The range test has to come before the
  // cast, since converting a double outside the float range is undefined. On failure Value is left
  // unchanged.
  if (ec != std::errc() || end != Word.data() + Word.size() || !std::isfinite(d) || std::fabs(d) > 3.4028234e38)
    return false;
  Value = static_cast<float>(d);
  return true;
}

// Value may be changed even when the result is false: "2.5" stores 2 and then fails because text
// is left over. Callers that want a default must set it again after a failure.
bool ParseInt(std::string_view Word, int64_t& Value) {
  if (!Word.empty() && Word.front() == '+') Word.remove_prefix(1);
  if (Word.empty() || Word.front() == '+') return false;
  const auto [end, ec] = std::from_chars(Word.data(), Word.data() + Word.size(), Value);
  return ec == std::errc() && end == Word.data() + Word.size();
}

// A number in the format's "%g" form, "." as the decimal point whatever the locale.
void AppendNumber(std::string& Out, float Value) {
  // Large enough for sign, 15 digits, leading zeros and exponent, so the conversion cannot run out
  // of room. Fifteen digits are more than a float needs to read back unchanged: 0.5 becomes "0.5",
  // 0.1f becomes "0.100000001490116".
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(Value),
                                    std::chars_format::general, 15);
  Out.append(buffer, result.ptr);
}

void AppendInt(std::string& Out, int64_t Value) {
  // The longest int64 takes 20 characters with its sign.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
  Out.append(buffer, result.ptr);
}

std::string UpperWord(std::string_view Word) { return UpperCase(Word); }

// ---- The reader ------------------------------------------------------------------------------

constexpr size_t KBlockSize = 10240;

// Parses one stream into FMesh. The current group, material and MTL file name carry over from line
// to line, so the order of the commands in the file matters. Read is meant for one call per
// object, as this state is not reset.
class TOBJReader {
 public:
  TOBJReader(TKVROBJVectorFile& File, TKVRBaseMesh& Owner, TMeshObject& Mesh)
      : FFile(File), FOwner(Owner), FMesh(Mesh) {}

  void Read(TStream& Stream) {
    // The input is cut into blocks; a line may run across a block's end.
    TKVRBoundedReader input(Stream);
    // Collects the pieces of a line until its end is found, possibly in a later block.
    std::string line;
    // Lives outside the block loop, so a "\r" that closes one block and the "\n" that opens the
    // next still count as one line end.
    bool skipLineEnd = false;
    while (!input.AtEnd()) {
      const std::string_view block = input.Bytes(std::min(KBlockSize, input.Remaining()));
      size_t i = 0;
      while (i < block.size()) {
        const char c = block[i];
        if (c == '\r' || c == '\n') {
          ++i;
          if (skipLineEnd) {
            // The second character of a line end.
            skipLineEnd = false;
            continue;
          }
          EndLine(line);
          skipLineEnd = true;
          continue;
        }
        // Text after a line end means that the next "\r" or "\n" ends a new line.
        skipLineEnd = false;
        size_t j = i;
        while (j < block.size() && block[j] != '\r' && block[j] != '\n') ++j;
        const size_t first = line.size();
        line.append(block.data() + i, j - i);
        // Only the piece just appended is converted; earlier pieces of the line already were.
        std::replace(line.begin() + static_cast<std::ptrdiff_t>(first), line.end(), '\t', ' ');
        i = j;
      }
    }
    // The last line may lack a line end.
    if (!line.empty()) EndLine(line);
    Finish();
  }

 private:
  // The line is counted before it is parsed, so an error raised by ParseLine carries the number of
  // the line at fault, starting at 1.
  void EndLine(std::string& Line) {
    ++FLineNumber;
    ParseLine(Line);
    Line.clear();
  }

  [[noreturn]] void Error(const std::string& Message) const { throw EGLOBJFileError(Message, FLineNumber); }

  // Takes at most Max words and ignores the rest. Numbers that are absent keep what the caller put
  // in Out: "v 1 2" gives the position (1, 2, 0). A word that is no number ends the load.
  void ReadNumbers(TWords& Words, int Max, float* Out) {
    std::string_view word;
    for (int k = 0; k < Max && Words.Next(word); ++k)
      if (!ParseFloat(word, Out[k])) Error("'" + std::string(word) + "' is not a valid floating-point constant.");
  }

  void ParseLine(std::string_view Line) {
    TWords words(Line);
    std::string_view word;
    if (!words.Next(word) || word.front() == '#' || word.front() == '$') return;
    // Commands are at most six letters; a longer word is none of them.
    char command[8] = {};
    // Up to seven characters fit with the closing zero that the view below depends on. A longer
    // word leaves the buffer empty, matches no command and ends in the unsupported command error.
    // Only ASCII letters are changed, whatever the locale.
    if (word.size() < sizeof command)
      for (size_t k = 0; k < word.size(); ++k)
        command[k] = static_cast<char>(word[k] >= 'a' && word[k] <= 'z' ? word[k] - 32 : word[k]);
    const std::string_view cmd(command);
    if (cmd == "V") {
      // A fourth number is parsed, so it must be valid, but it is not stored.
      float v[4] = {0, 0, 0, 0};
      ReadNumbers(words, 4, v);
      AddGrowing(FMesh.Positions, v[0], v[1], v[2]);
    } else if (cmd == "VT") {
      float v[3] = {0, 0, 0};
      // The third coordinate is likewise checked and then dropped; 0 is stored in its place.
      ReadNumbers(words, 3, v);
      AddGrowing(FMesh.TextureCoords, v[0], v[1], 0.0f);
    } else if (cmd == "VN") {
      float v[3] = {0, 0, 0};
      ReadNumbers(words, 3, v);
      AddGrowing(FMesh.Normals, v[0], v[1], v[2]);
    } else if (cmd == "VP" || cmd == "O" || cmd == "S") {
      // Not used.
    } else if (cmd == "G") {
      std::string_view name;
      if (!words.Next(name)) name = {};
      // Only the first word of the name counts, and a bare "g" selects the empty name. The
      // material in force stays in force.
      SelectGroup(std::string(name), FMaterial);
    } else if (cmd == "F") {
      TWords corners(words.Rest());
      std::string_view corner;
      // An "f" without corners is ignored; it neither makes a group nor records a polygon.
      if (!corners.Next(corner)) return;
      // Faces may come before any "g" or "usemtl" line; they go to a group with an empty name.
      if (FCurrent == nullptr) SelectGroup(std::string(), FMaterial);
      do AddCorner(corner);
      while (corners.Next(corner));
      // Turns the corners added since the last completed polygon into one entry of
      // PolygonVertices.
      FCurrent->PolygonComplete();
    } else if (cmd == "MTLLIB") {
      std::string_view name;
      FMTLFile = words.Next(name) ? std::string(name) : std::string();
    } else if (cmd == "USEMTL") {
      std::string_view name;
      if (!words.Next(name)) name = {};
      // The material is looked up in the file named by the latest "mtllib" line, so that line has
      // to come first.
      FMaterial = FFile.MaterialFromMTL(FMTLFile, std::string(name));
      // The group name is kept and only the material changes; SelectGroup decides whether that
      // calls for another group.
      SelectGroup(FCurrent != nullptr ? FCurrent->Name : std::string(), FMaterial);
    } else if (cmd == "T") {
      // Each "t" line starts a new strip. It is not entered in FGroups, so FindGroup cannot return
      // it for a later "g" or "usemtl".
      auto* strip = new TOBJFGVertexNormalTexIndexList(&FMesh.Groups);
      strip->Mode = objmStrip;
      FCurrent = strip;
      while (words.Next(word)) AddCorner(word);
    } else if (cmd == "Q") {
      if (FCurrent == nullptr) Error("q-line without preceding t-line.");
      while (words.Next(word)) AddCorner(word);
    } else {
      Error("Unsupported Command '" + UpperWord(word) + "'");
    }
  }

  // One field of a corner: n - 1 for n > 0, Count + n for n < 0, -1 for empty, 0 or no number.
  static int32_t FieldIndex(std::string_view Field, int32_t Count) {
    int64_t n = 0;
    if (Field.empty() || !ParseInt(Field, n) || n == 0) return -1;
    // File indexes start at 1, and negative ones count back from the entries read so far, so they
    // must be resolved now and not after the load. With 8 positions read, "3" gives 2 and "-1"
    // gives 7. The 64-bit sum cannot overflow for any parsed n.
    const int64_t index = n > 0 ? n - 1 : Count + n;
    // Far outside every list; the load-time index check refuses it.
    if (index < INT32_MIN || index > INT32_MAX) return INT32_MIN;
    return static_cast<int32_t>(index);
  }

  // Splits position/texture/normal at the slashes. "5//2" gives position 4, no texture coordinate
  // and normal 1; fields after the third are ignored.
  void AddCorner(std::string_view Corner) {
    std::string_view fields[3];
    for (int k = 0; k < 3; ++k) {
      const size_t slash = Corner.find('/');
      fields[k] = Corner.substr(0, slash);
      // Once no slash is left the remaining fields come out empty and so become -1: "5" alone is a
      // position without normal or texture coordinate.
      Corner = slash == std::string_view::npos ? std::string_view() : Corner.substr(slash + 1);
    }
    // Add takes the normal before the texture coordinate, the reverse of the file's order, hence
    // field 2 before field 1.
    FCurrent->Add(FieldIndex(fields[0], FMesh.Positions.Count()), FieldIndex(fields[2], FMesh.Normals.Count()),
                  FieldIndex(fields[1], FMesh.TextureCoords.Count()));
  }

  // The polygon group of that name (the last made, names compared without regard to case).
  TOBJFGVertexNormalTexIndexList* FindGroup(const std::string& Name) const {
    for (auto it = FGroups.rbegin(); it != FGroups.rend(); ++it)
      if (SameText((*it)->Name, Name)) return *it;
    return nullptr;
  }

  // Makes the group for the given name and material current, reusing one only if it has no
  // polygons yet. When the group of that name, or else the current polygon group, has another
  // material, the material is added to the name. After "g hull" without a material, "usemtl red"
  // selects "hull-red", and a following "usemtl blue" asks for "hull-red-blue".
  void SelectGroup(std::string Name, const std::string& Material) {
    TOBJFGVertexNormalTexIndexList* candidate = FindGroup(Name);
    // A strip is never taken again: its corners are no polygons.
    if (candidate == nullptr && FCurrent != nullptr && FCurrent->Mode == objmPolygons) candidate = FCurrent;
    if (candidate != nullptr && candidate->GroupMaterialName != Material) {
      Name += "-" + Material;
      candidate = FindGroup(Name);
      if (candidate != nullptr && candidate->GroupMaterialName != Material) candidate = nullptr;
    }
    // FindGroup ignores case but this test does not, so "Hull" does not reuse an empty group named
    // "hull".
    if (candidate != nullptr && candidate->Name == Name && candidate->GroupMaterialName == Material &&
        candidate->PolygonCount() == 0) {
      FCurrent = candidate;
      return;
    }
    // The group is constructed on the mesh's own group list; FGroups only keeps a pointer for the
    // search by name.
    auto* group = new TOBJFGVertexNormalTexIndexList(&FMesh.Groups);
    group->Mode = objmPolygons;
    group->Name = Name;
    group->GroupMaterialName = Material;
    FGroups.push_back(group);
    FCurrent = group;
  }

  // Runs once after the last line, because a face may name positions that come later in the file.
  void Finish() {
    TKVRMaterialLibrary* library = FOwner.MaterialLibrary();
    FMesh.Groups.SortByMaterial(library != nullptr ? &library->Materials() : nullptr);
    // Corners without a normal get the plane normal of their corner of the polygon.
    for (int g = 0; g < FMesh.Groups.Count(); ++g) {
      // Walks the mesh's list, not FGroups, and leaves strips out: their corners without a normal
      // keep -1.
      auto* group = dynamic_cast<TOBJFGVertexNormalTexIndexList*>(FMesh.Groups.GetItem(g));
      if (group == nullptr || group->Mode != objmPolygons) continue;
      int32_t first = 0;
      for (int32_t p = 0; p < group->PolygonVertices.Count(); ++p) {
        const int32_t n = group->PolygonVertices[p];
        for (int32_t k = 0; k < n; ++k) {
          // A reference into the group's index list. It stays valid below because only the mesh's
          // list of normals grows, not this one.
          int32_t& normal = group->NormalIndexList[first + k];
          if (normal != -1) continue;
          // The corner with its two neighbours, wrapping round the polygon: for corner 0 of a
          // quad, a is corner 3 and c is corner 1.
          const int32_t a = group->Indices[first + (k + n - 1) % n], b = group->Indices[first + k],
                        c = group->Indices[first + (k + 1) % n];
          const TAffineVectorList& pos = FMesh.Positions;
          // A corner of a vertex that does not exist is refused by the index check after the load.
          if (!Has(pos, a) || !Has(pos, b) || !Has(pos, c)) continue;
          // Each such corner gets an entry of its own, not shared with its neighbours. Appending
          // at the end leaves the indexes already stored valid.
          AddGrowing(FMesh.Normals, PlaneNormalOrZero(pos[a], pos[b], pos[c]));
          normal = FMesh.Normals.Count() - 1;
        }
        first += n;
      }
    }
  }

  TKVROBJVectorFile& FFile;
  TKVRBaseMesh& FOwner;
  TMeshObject& FMesh;
  // The polygon groups in the order they were made, which FindGroup searches from the back.
  std::vector<TOBJFGVertexNormalTexIndexList*> FGroups;
  // The group that corners are added to; null until the first "g", "f", "usemtl" or "t" line needs
  // one.
  TOBJFGVertexNormalTexIndexList* FCurrent = nullptr;
  // Name from the latest "mtllib" line; a bare "mtllib" empties it.
  std::string FMTLFile;
  // What MaterialFromMTL last returned: empty before the first "usemtl", and also when the owner
  // has no material library.
  std::string FMaterial;
  int32_t FLineNumber = 0;
};

}  // namespace

// ---- TOBJFGVertexNormalTexIndexList ----------------------------------------------------------

void TOBJFGVertexNormalTexIndexList::WriteToArchive(TVirtualWriter& Writer) const {
  // ReadFromArchive reads in this same order: base class, version, mode, name, corner counts. A
  // change to one needs the same change to the other.
  TFGVertexNormalTexIndexList::WriteToArchive(Writer);
  Writer.WriteInteger(0);
  Writer.WriteInteger(Mode);
  Writer.WriteString(Name);
  PolygonVertices.WriteToArchive(Writer);
}

void TOBJFGVertexNormalTexIndexList::ReadFromArchive(TVirtualReader& Reader) {
  TFGVertexNormalTexIndexList::ReadFromArchive(Reader);
  ReadVersion(Reader, *this, 0);
  const int32_t mode = Reader.ReadInteger();
  // Checked at full width, before the cast to a byte, which would turn 256 into 0 and let it pass.
  if (mode != objmPolygons && mode != objmStrip) RaiseMeshReadError("OBJ group mode " + std::to_string(mode));
  Mode = static_cast<uint8_t>(mode);
  Name = Reader.ReadString();
  PolygonVertices.ReadFromArchive(Reader);
  // The running count is not archived; at 0, the next polygon added starts afresh.
  CurrentVertexCount = 0;
}

// The three lists grow together, so entry k of each describes corner k. A corner without a normal
// or texture coordinate must still add its -1, or the later corners would shift.
void TOBJFGVertexNormalTexIndexList::Add(int32_t VertexIdx, int32_t NormalIdx, int32_t TexCoordIdx) {
  AddGrowing(Indices, VertexIdx);
  AddGrowing(NormalIndexList, NormalIdx);
  AddGrowing(TexCoordIndexList, TexCoordIdx);
  ++CurrentVertexCount;
}

// A strip records no corner counts, but its running count is reset as well.
void TOBJFGVertexNormalTexIndexList::PolygonComplete() {
  if (Mode == objmPolygons) AddGrowing(PolygonVertices, CurrentVertexCount);
  CurrentVertexCount = 0;
}

// Verifies what loading stored unchecked. Raises an error on the first violation and changes
// nothing.
void TOBJFGVertexNormalTexIndexList::CheckIndices(const TMeshObject& Mesh) const {
  TFGVertexIndexList::CheckIndices(Mesh);
  if (NormalIndexList.Count() != Indices.Count() || TexCoordIndexList.Count() != Indices.Count())
    RaiseMeshReadError("OBJ group index lists of different lengths");
  // Here -1 is allowed, as it marks a corner without the entry; with an empty target list it is
  // the only value that passes.
  auto check = [](const TIntegerList& List, int32_t Count, const char* What) {
    for (int32_t i = 0; i < List.Count(); ++i)
      if (List[i] < -1 || List[i] >= Count)
        RaiseMeshReadError(std::string(What) + " index " + std::to_string(List[i]) + " outside 0.." +
                           std::to_string(Count - 1));
  };
  check(NormalIndexList, Mesh.Normals.Count(), "normal");
  check(TexCoordIndexList, Mesh.TextureCoords.Count(), "texture coordinate");
  // Summed in 64 bits because the counts may come from an archive and could overflow 32. Fewer
  // counted corners than indexes are accepted. The loops that add up counts in 32 bits depend on
  // this bound.
  int64_t corners = 0;
  for (int32_t p = 0; p < PolygonVertices.Count(); ++p) {
    if (PolygonVertices[p] < 0) RaiseMeshReadError("negative polygon corner count");
    corners += PolygonVertices[p];
  }
  if (corners > Indices.Count()) RaiseMeshReadError("polygon corner counts beyond the corners");
}

void TOBJFGVertexNormalTexIndexList::DrawGroup(TRenderContextInfo&) {
  TMeshObject* mesh = MeshObject();
  if (mesh == nullptr) return;
  const TAffineVectorList& pos = mesh->Positions;
  const bool texCoords = TexCoordIndexList.Count() > 0;
  // Sends one corner to OpenGL. The vertex call must come last, since it takes the normal and
  // texture coordinate current at that moment. A corner without its own keeps the ones set before
  // it.
  auto corner = [&](int32_t k, bool polygon) {
    if (k >= NormalIndexList.Count() || k >= TexCoordIndexList.Count()) return;
    const int32_t n = NormalIndexList[k];
    if (n != -1 && Has(mesh->Normals, n)) GL->glNormal3fv(&mesh->Normals[n].X);
    const int32_t t = TexCoordIndexList[k];
    if (texCoords && t != -1 && Has(mesh->TextureCoords, t)) {
      if (polygon)
        GL->glTexCoord2fv(&mesh->TextureCoords[t].X);
      else
        mtTexCoord2fv(&mesh->TextureCoords[t].X);
    }
    GL->glVertex3fv(&pos[Indices[k]].X);
  };
  if (Mode == objmPolygons) {
    int32_t first = 0;
    for (int32_t p = 0; p < PolygonVertices.Count(); ++p) {
      const int32_t n = PolygonVertices[p];
      // One begin/end pair per polygon: GL_POLYGON joins all vertices between the two into a
      // single polygon.
      GL->glBegin(GL_POLYGON);
      for (int32_t k = first; k < first + n && k < Indices.Count(); ++k)
        if (Has(pos, Indices[k])) corner(k, true);
      GL->glEnd();
      first += n;
    }
  } else {
    GL->glBegin(GL_TRIANGLE_STRIP);
    for (int32_t k = 0; k < Indices.Count(); ++k)
      if (Has(pos, Indices[k])) corner(k, false);
    GL->glEnd();
  }
}

// Appends three entries per triangle to each list that is not null; without a mesh object nothing
// is added.
void TOBJFGVertexNormalTexIndexList::CollectTriangles(TAffineVectorList* PositionsOut, TAffineVectorList* TexCoordsOut,
                                                      TAffineVectorList* NormalsOut) const {
  const TMeshObject* mesh = MeshObject();
  if (mesh == nullptr) return;
  auto entry = [](const TAffineVectorList& Source, const TIntegerList& List, int32_t k) {
    return k < List.Count() ? EntryOrZero(Source, List[k]) : TAffineVector{0, 0, 0};
  };
  auto add = [&](int32_t k) {
    if (PositionsOut != nullptr) PositionsOut->Add(entry(mesh->Positions, Indices, k));
    if (TexCoordsOut != nullptr) TexCoordsOut->Add(entry(mesh->TextureCoords, TexCoordIndexList, k));
    if (NormalsOut != nullptr) NormalsOut->Add(entry(mesh->Normals, NormalIndexList, k));
  };
  if (Mode == objmPolygons) {
    int32_t first = 0;
    for (int32_t p = 0; p < PolygonVertices.Count(); ++p) {
      const int32_t n = PolygonVertices[p];
      // Splits the polygon into a fan around its first corner: a quad gives corners 0, 1, 2 and 0,
      // 2, 3. Polygons of fewer than three corners give nothing.
      for (int32_t k = 2; k < n && first + k < Indices.Count(); ++k) {
        add(first);
        add(first + k - 1);
        add(first + k);
      }
      first += n;
    }
  } else {
    std::vector<int32_t> entries;
    PrimitiveCornerEntries(fpStrip, Indices.Count(), entries);
    for (int32_t e : entries) add(e);
  }
}

// A polygon or strip of n corners has n - 2 triangles, so a quad and a triangle make 3. The
// maximum with 0 keeps a polygon of one corner from lowering the total.
int TOBJFGVertexNormalTexIndexList::TriangleCount() const {
  if (Mode == objmStrip) return std::max(0, Indices.Count() - 2);
  int total = 0;
  for (int32_t p = 0; p < PolygonVertices.Count(); ++p) total += std::max(0, PolygonVertices[p] - 2);
  return total;
}

// ---- TKVRMTLFile -----------------------------------------------------------------------------

void TKVRMTLFile::SetText(const std::string& Text) {
  // Replaces earlier text. Lines are stored trimmed and in upper case so that lookups can compare
  // them directly; the values they return are therefore in upper case too.
  Lines.clear();
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(start, end - start);
    // Tabs separate like blanks, also between the numbers of a value.
    std::replace(line.begin(), line.end(), '\t', ' ');
    line = UpperCase(Trim(line));
    if (!line.empty() && line[0] != '#' && line[0] != '$') Lines.push_back(std::move(line));
    // Steps over one line end character. The "\n" of a "\r\n" then yields an empty line, which is
    // dropped above.
    start = end + 1;
  }
}

std::string TKVRMTLFile::MaterialStringProperty(const std::string& Material, const std::string& Key) const {
  const std::string entry = "NEWMTL " + UpperCase(Material);
  // The blank makes the key match as a whole word: "d" looks for "D " and passes over a line
  // starting with "DISP".
  const std::string key = UpperCase(Key) + " ";
  size_t i = 0;
  while (i < Lines.size() && Lines[i] != entry) ++i;
  // Starts on the line after the material's heading. If the heading was not found, the index is
  // already past the end and the result is empty, as for a missing key.
  for (++i; i < Lines.size(); ++i) {
    // The next material's heading ends the search, so a key is never taken from another material.
    if (Lines[i].rfind("NEWMTL ", 0) == 0) break;
    if (Lines[i].rfind(key, 0) == 0) return Lines[i].substr(key.size());
  }
  return {};
}

TVector4f TKVRMTLFile::MaterialVectorProperty(const std::string& Material, const std::string& Key,
                                              const TVector4f& Default) const {
  const std::string value = MaterialStringProperty(Material, Key);
  std::vector<std::string_view> parts;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of(", ");
    // A separator at the front yields no part, so "1, 0.5" gives two parts and not three.
    if (cut != 0) parts.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Default applies only when there is no value at all. Otherwise missing components are 0: "1,
  // 0.5" gives (1, 0.5, 0, 0).
  if (parts.empty()) return Default;
  TVector4f result{0, 0, 0, 0};
  for (size_t k = 0; k < parts.size() && k < 4; ++k) {
    float v = 0;
    // A part that is no number counts as 0 and raises nothing, unlike the numbers of the OBJ text.
    result[static_cast<int>(k)] = ParseFloat(parts[k], v) ? v : 0.0f;
  }
  return result;
}

// ---- TKVROBJVectorFile -----------------------------------------------------------------------

void TKVROBJVectorFile::LoadFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  TModelLoadUndo undo(owner);
  // Lets MaterialFromMTL report the materials it adds during this load. The pointer is to a local
  // object, so it is cleared on both ways out.
  FUndo = &undo;
  try {
    auto* mesh = new TMeshObject(&owner->MeshObjects());
    mesh->Layout = mlFaceGroups;
    TOBJReader(*this, *owner, *mesh).Read(*Stream);
  } catch (...) {
    FUndo = nullptr;
    throw;
  }
  FUndo = nullptr;
  // Reached only after a complete read; an exception leaves the function before the load is marked
  // as kept.
  undo.Keep();
}

std::string TKVROBJVectorFile::MaterialFromMTL(const std::string& MTLFileName, const std::string& MaterialName) {
  TKVRBaseMesh* owner = Owner();
  TKVRMaterialLibrary* library = owner != nullptr ? owner->MaterialLibrary() : nullptr;
  if (library == nullptr) return {};
  // A material already in the library wins; its MTL entry is not read.
  if (library->LibMaterialByName(MaterialName) != nullptr) return MaterialName;
  TKVRLibMaterial* lib = library->Materials().Add();
  // Reported before the file is opened and read, so the undo object already knows the material if
  // one of those steps raises.
  if (FUndo != nullptr) FUndo->AddedMaterial(lib);
  lib->SetName(MaterialName);
  std::unique_ptr<TStream> stream = MTLFileName.empty() ? nullptr : CreateConfinedFileStream(MTLFileName);
  // Without an MTL file the new material keeps its initial properties, and the groups can still
  // refer to it by name.
  if (!stream) return MaterialName;
  TKVRMTLFile mtl;
  {
    TKVRBoundedReader input(*stream);
    mtl.SetText(std::string(input.Bytes(input.Remaining())));
  }
  TKVRMaterial& material = lib->Material();
  TKVRFaceProperties& front = material.FrontProperties();
  front.Ambient().SetColorVector(mtl.MaterialVectorProperty(MaterialName, "Ka", {0.2f, 0.2f, 0.2f, 1}));
  TVector4f diffuse = mtl.MaterialVectorProperty(MaterialName, "Kd", {0.8f, 0.8f, 0.8f, 1});
  float alpha = 1;
  if (!ParseFloat(mtl.MaterialStringProperty(MaterialName, "d"), alpha)) alpha = 1;
  // The fourth component always comes from "d", because a Kd of three numbers leaves it 0.
  diffuse.W = alpha;
  front.Diffuse().SetColorVector(diffuse);
  if (alpha < 1) material.SetBlendingMode(bmTransparency);
  int64_t illum = 1;
  // The default is set again because a failed ParseInt may have stored the leading digits.
  if (!ParseInt(mtl.MaterialStringProperty(MaterialName, "illum"), illum)) illum = 1;
  switch (illum) {
    case 0:
      material.SetMaterialOptions(material.MaterialOptions() | MaterialOptionBit(moNoLighting));
      break;
    case 1:
      break;
    case 2:
      front.Specular().SetColorVector(mtl.MaterialVectorProperty(MaterialName, "Ks", {0, 0, 0, 0}));
      break;
    default:
      // Any other model turns lighting off and replaces the Kd colour set above with a fixed grey.
      material.SetMaterialOptions(material.MaterialOptions() | MaterialOptionBit(moNoLighting));
      front.Diffuse().SetColorVector({0.8f, 0.8f, 0.8f, 1});
      break;
  }
  int64_t shininess = 1;
  if (!ParseInt(mtl.MaterialStringProperty(MaterialName, "Ns"), shininess)) shininess = 1;
  // The face keeps its shininess in one byte.
  front.SetShininess(static_cast<TShininess>(std::clamp<int64_t>(shininess, 0, 255)));
  const std::string map = mtl.MaterialStringProperty(MaterialName, "map_Kd");
  if (!map.empty()) LoadModelTexture(*owner, material, map, tmModulate);
  return MaterialName;
}

// Writes only the first mesh object, and no materials. The text is built in memory and written
// with one call at the end; without a mesh object it is just the heading comment.
void TKVROBJVectorFile::SaveToStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (Stream == nullptr) return;
  std::string out;
  const char* eol = "\r\n";
  out += "# OBJ-File exported by Tolvane";
  out += eol;
  out += eol;
  if (owner != nullptr && owner->MeshObjects().Count() > 0) {
    const TMeshObject& mesh = *owner->MeshObjects().ItemAt(0);
    auto vectors = [&](const char* Header, const char* Prefix, const TAffineVectorList& List, int Components) {
      out += "# ";
      AppendInt(out, List.Count());
      out += Header;
      out += eol;
      for (int32_t i = 0; i < List.Count(); ++i) {
        out += Prefix;
        for (int k = 0; k < Components; ++k) {
          out += ' ';
          AppendNumber(out, List[i][k]);
        }
        out += eol;
      }
      out += eol;
    };
    vectors(" Vertices:", "v", mesh.Positions, 3);
    vectors(" Normals:", "vn", mesh.Normals, 3);
    if (mesh.TextureCoords.Count() > 0) {
      vectors(" Texture-Coordinates:", "vt", mesh.TextureCoords, 2);
    } else if (mesh.Groups.Count() > 0) {
      // With no coordinates in the mesh itself, those kept by the groups are gathered in group
      // order.
      TAffineVectorList all;
      for (int g = 0; g < mesh.Groups.Count(); ++g)
        if (const auto* tc = dynamic_cast<const TFGIndexTexCoordList*>(mesh.Groups.GetItem(g)))
          all.AddList(&tc->GroupTexCoords);
      vectors(" Texture-Coordinates:", "vt", all, 2);
    }
    // Back to the file's indexes, which start at 1; widened first so that adding 1 cannot
    // overflow.
    auto index = [&](int32_t Value) { AppendInt(out, static_cast<int64_t>(Value) + 1); };
    for (int g = 0; g < mesh.Groups.Count(); ++g) {
      const TFaceGroup* item = mesh.Groups.GetItem(g);
      if (const auto* obj = dynamic_cast<const TOBJFGVertexNormalTexIndexList*>(item)) {
        out += obj->Name.empty() ? "g" : "g " + obj->Name;
        out += eol;
        int32_t first = 0;
        for (int32_t p = 0; p < obj->PolygonVertices.Count(); ++p) {
          out += "f ";
          for (int32_t k = first; k < first + obj->PolygonVertices[p] && k < obj->Indices.Count(); ++k) {
            index(obj->Indices[k]);
            out += '/';
            // A -1 leaves the field empty, which FieldIndex reads back as -1: position 4 with
            // normal 1 and no texture coordinate is written "5//2".
            if (k < obj->TexCoordIndexList.Count() && obj->TexCoordIndexList[k] != -1) index(obj->TexCoordIndexList[k]);
            out += '/';
            if (k < obj->NormalIndexList.Count() && obj->NormalIndexList[k] != -1) index(obj->NormalIndexList[k]);
            out += ' ';
          }
          out += eol;
          first += obj->PolygonVertices[p];
        }
        out += eol;
      } else if (const auto* tc = dynamic_cast<const TFGIndexTexCoordList*>(item)) {
        out += "g";
        out += eol;
        const TIntegerList& ix = tc->Indices;
        // In these groups one index serves both the position and the texture coordinate, so it is
        // written twice.
        auto pair = [&](int32_t k) {
          index(ix[k]);
          out += '/';
          index(ix[k]);
        };
        auto triangle = [&](int32_t k) {
          out += "f ";
          pair(k);
          out += ' ';
          pair(k + 1);
          out += ' ';
          pair(k + 2);
          out += eol;
        };
        switch (tc->Primitive) {
          case fpTriangles:
            // One or two indexes left over after the last full triangle are not written.
            for (int32_t k = 0; k + 2 < ix.Count(); k += 3) triangle(k);
            break;
          case fpStrip:
            for (int32_t k = 0; k + 2 < ix.Count(); ++k) triangle(k);
            break;
          case fpFan:
            if (ix.Count() > 0) {
              // A fan is written as one polygon, which CollectTriangles splits around the same
              // first corner when it is read again.
              out += "f ";
              for (int32_t k = 0; k < ix.Count(); ++k) {
                pair(k);
                if (k + 1 < ix.Count()) out += ' ';
              }
              out += eol;
            }
            break;
          default:
            break;
        }
      }
    }
  }
  Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
// Registration happens as this constant is initialised. Both extensions lead to the same reader
// and writer, and the face group class is registered for archives.
const bool OBJFormatRegistered = [] {
  RegisterPersistentClass<TOBJFGVertexNormalTexIndexList>();
  RegisterVectorFileFormat<TKVROBJVectorFile>("obj", "WaveFront model file");
  RegisterVectorFileFormat<TKVROBJVectorFile>("objf", "Stripe model file");
  return true;
}();
}  // namespace

// Referenced by the linker options of the models library, so that every program has the format.
extern "C" const bool KVRFileObjRegistered = OBJFormatRegistered;

}  // namespace kvr
