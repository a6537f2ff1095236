// The OBJ reader and writer and the MTL materials: corners, groups, normals, materials, errors,
// damaged files and the written text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/KVRLogCapture.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFileObj.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "support/KVRTestSupport.h"
#include "models/ModelFiles.h"

namespace kvr {
namespace {

using test::TModelFolder;

// Eol follows each entry, the last one included; an empty list gives an empty string.
std::string Lines(const std::vector<std::string>& L, const char* Eol = "\n") {
  std::string s;
  for (const auto& l : L) s += l + Eol;
  return s;
}

// Ten positions on the x axis.
std::string TenVertices() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "v " + std::to_string(i) + " 0 0\n";
  return s;
}

// Library is declared after Mesh and so is destroyed before it. A test that attaches a library
// therefore calls SetMaterialLibrary(nullptr) before it ends, so that Mesh is not still attached
// to one that is already gone.
struct ObjLoad : ::testing::Test {
  TKVRBaseMesh Mesh;
  TKVRMaterialLibrary Library;

  // Reads Text from memory as if it were a file called Name. Tests call this several times on the
  // same Mesh and still count one mesh object, so a load has to replace what the one before it
  // left.
  void Load(const std::string& Text, const std::string& Name = "model.obj") {
    TStringStream stream(Text);
    Mesh.LoadFromStream(Name, &stream);
  }
  // Needs a load that succeeded: after a failed one the mesh has no objects, and there is no item
  // 0 to take.
  TMeshObject& Object() { return *Mesh.MeshObjects().ItemAt(0); }
  TOBJFGVertexNormalTexIndexList& Group(int I) {
    return *dynamic_cast<TOBJFGVertexNormalTexIndexList*>(Object().Groups.GetItem(I));
  }
  std::string Save() {
    TStringStream out;
    Mesh.SaveToStream("model.obj", &out);
    return out.DataString();
  }
};

TEST(ModelFormats, EveryFormatIsRegisteredByExtension) {
  struct TCase {
    const char *Extension, *Description, *Class;
  };
  const TCase cases[] = {{"obj", "WaveFront model file", "TKVROBJVectorFile"},
                         {"OBJF", "Stripe model file", "TKVROBJVectorFile"},
                         {"3ds", "3D Studio files", "TKVR3DSVectorFile"},
                         {"prj", "3D Studio project files", "TKVR3DSVectorFile"},
                         {"lwo", "Lightwave3D object file (6.0 or above)", "TKVRLWOVectorFile"}};
  const TVectorFileFormatsList& formats = GetVectorFileFormats();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    // OBJF is asked for in upper case, so the lookup has to ignore case.
    const TVectorFileClass* found = formats.FindExt(c.Extension);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ClassName, c.Class);
    // FindExt gives the class but not the description, so the list is searched for a single entry
    // holding both. The stored extensions are lower case, hence LowerCase on the one asked for.
    bool described = false;
    for (int i = 0; i < formats.Count(); ++i)
      described |= formats.FormatAt(i)->Extension == LowerCase(c.Extension) && formats.FormatAt(i)->Description == c.Description;
    EXPECT_TRUE(described);
  }
}

TEST_F(ObjLoad, CornersTakeVertexTextureAndNormalIndexes) {
  struct TCase {
    const char* Face;
    std::vector<int32_t> Vertex, Tex, Normal;
  };
  // File indexes count from 1 and stored ones from 0, so 1/2/3 becomes vertex 0, texture 1, normal
  // 2. Negative ones count back from the end: with ten entries -1 is 9 and -10 is 0. A texture
  // index that is missing, 0 or no number is stored as -1, meaning none.
  const TCase cases[] = {
      {"f 1/2/3 4/5/6 7/8/9", {0, 3, 6}, {1, 4, 7}, {2, 5, 8}},
      {"f -1 -2 -3", {9, 8, 7}, {-1, -1, -1}, {}},
      {"f 1//3 2//3 3//3", {0, 1, 2}, {-1, -1, -1}, {2, 2, 2}},
      {"f 2/-1/ 3/0/-10 4/x/2", {1, 2, 3}, {9, -1, -1}, {}},
  };
  std::string common = TenVertices();
  for (int i = 0; i < 10; ++i) common += "vt 0.5 0.25\nvn 0 0 1\n";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Face);
    Load(common + c.Face + "\n");
    ASSERT_EQ(Mesh.MeshObjects().Count(), 1);
    TOBJFGVertexNormalTexIndexList& g = Group(0);
    EXPECT_EQ(g.Mode, objmPolygons);
    ASSERT_EQ(g.PolygonCount(), 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(g.Indices[k], c.Vertex[k]);
      EXPECT_EQ(g.TexCoordIndexList[k], c.Tex[k]);
      // An empty Normal list marks a case in which some corner names no normal. The loader
      // computes that normal itself, so its index is not compared.
      if (!c.Normal.empty()) {
        EXPECT_EQ(g.NormalIndexList[k], c.Normal[k]);
      }
    }
  }
  // Corners without a normal got computed ones after the file's ten.
  Load(TenVertices() + "v 0 1 0\nf 1 2 11\n");
  // Vertices 1, 2 and 11 are (0,0,0), (1,0,0) and (0,1,0), counter-clockwise seen from +Z, so each
  // corner's normal is (0,0,1). The eleventh point is needed because the other ten lie on one line
  // and span no area.
  EXPECT_EQ(Object().Normals.Count(), 3);
  for (int k = 0; k < 3; ++k) {
    const TAffineVector n = Object().Normals[Group(0).NormalIndexList[k]];
    EXPECT_FLOAT_EQ(n.Z, 1);
  }
  // Texture coordinates keep v as written.
  Load("vt 0.5 0.25\n");
  // A file without vertices or faces still makes a mesh object, and a vt line with two numbers
  // gets 0 as its third.
  EXPECT_EQ(Object().TextureCoords[0].X, 0.5f);
  EXPECT_EQ(Object().TextureCoords[0].Y, 0.25f);
  EXPECT_EQ(Object().TextureCoords[0].Z, 0.0f);
}

TEST_F(ObjLoad, ErrorsNameTheLineAndLeaveNothing) {
  struct TCase {
    // An unknown command is reported in upper case, a bad number just as it was written.
    std::string Text, Message;
    int Line;
  };
  // CR, LF and CR LF end one line each, so do LF LF and LF CR; tabs separate words.
  const TCase cases[] = {
      {"v 1 2 3\rv\t4\t5\t6\nv 7 8 9\r\n\nv 1 1 1\n\nv 1 1 1\n\rbad\n", "Unsupported Command 'BAD'", 7},
      {"# c\nv 1 2 3\nq 1 2 3\n", "q-line without preceding t-line.", 3},
      {"v 1 2,5 3\n", "'2,5' is not a valid floating-point constant.", 1},
      {"vt 1 nan\n", "'nan' is not a valid floating-point constant.", 1},
      {"vn 1 1e99 0\n", "'1e99' is not a valid floating-point constant.", 1},
      // A line running across the reader's 10,240-byte blocks.
      {"v 1 2 3\n" + std::string(20000, ' ') + "wrong\n", "Unsupported Command 'WRONG'", 2},
  };
  // A material that was there before the loads. The count of 1 after each failure shows that the
  // cleanup removes what the load added and spares the rest.
  Library.Materials().Add()->SetName("kept");
  Mesh.SetMaterialLibrary(&Library);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TKVROBJVectorFile file(&Mesh);
    // A material made first (but no group before a strip continuation, which needs none).
    const bool strip = c.Text.find("q ") != std::string::npos;
    // Either prefix is exactly one line long, which is why the reported line is compared with
    // c.Line + 1.
    TStringStream stream((strip ? "\n" : "usemtl fresh\n") + c.Text);
    try {
      file.LoadFromStream(&stream);
      // Reached only when the load throws nothing; without it such a case would pass, as the
      // checks in the handler would not run.
      ADD_FAILURE() << "no error";
    } catch (const EGLOBJFileError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.Line(), c.Line + 1);
    }
    EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
    // The material made for the failed load went with it.
    EXPECT_EQ(Library.Materials().Count(), 1);
  }
  Mesh.SetMaterialLibrary(nullptr);
}

TEST_F(ObjLoad, DamagedIndexesAreRefusedAtLoad) {
  // In order: vertices 2 and 3 of one, vertex 0, texture coordinate 5 of one, normal -4 where
  // there are none, and a number too large for 32 bits. A vertex index of 0 is refused, while a
  // texture index of 0 merely means none.
  for (const char* text : {"v 0 0 0\nf 1 2 3\n", "v 0 0 0\nf 0 1 1\n", "v 0 0 0\nvt 0 0\nf 1/5 1 1\n",
                           "v 0 0 0\nf 1//-4 1 1\n", "v 0 0 0\nf 1/99999999999/ 1 1\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Load(text), EInvalidVectorFile);
    EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
  }
}

// Describes each group as name:material:polygon count, with the number of corners added for a
// strip. Sorting makes the comparison independent of the order of the groups. A group of another
// class gives an empty list, which matches none of the expected ones.
std::vector<std::string> GroupSummary(TMeshObject& Object) {
  std::vector<std::string> names;
  for (int i = 0; i < Object.Groups.Count(); ++i) {
    auto* g = dynamic_cast<TOBJFGVertexNormalTexIndexList*>(Object.Groups.GetItem(i));
    if (g == nullptr) return {};
    names.push_back(g->Name + ":" + g->GroupMaterialName + ":" + std::to_string(g->PolygonCount()) +
                    (g->Mode == objmStrip ? ":strip" + std::to_string(g->Indices.Count()) : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ObjLoad, GroupSelectionByNameAndMaterial) {
  TModelFolder folder;
  folder.Write("m.mtl", "newmtl stone\nKd 1 0 0\nnewmtl wood\nKd 0 1 0\n");
  Mesh.SetMaterialLibrary(&Library);
  // The strip is kept apart with neither name nor material, though wood is current: four corners
  // and no polygon. The name roof first appears under wood, is not yet taken by another material
  // and so gets no suffix.
  Load(TenVertices() +
       "mtllib m.mtl\nusemtl stone\ng wall\nf 1 2 3\nusemtl wood\nf 2 3 4\ng wall\nf 3 4 5\n"
       "t 1 2 3 4\ng\nf 1 2 3\ng roof\nf 4 5 6\n");
  // "usemtl stone" made the empty-named group under stone; wall under wood became wall-wood, and
  // the second wall under wood another wall-wood (the first has a polygon); the empty name under
  // wood became "-wood".
  EXPECT_EQ(GroupSummary(Object()),
            (std::vector<std::string>{"-wood:wood:1", "::0:strip4", ":stone:0", "roof:wood:1", "wall-wood:wood:1",
                                      "wall-wood:wood:1", "wall:stone:1"}));
  EXPECT_EQ(Library.Materials().Count(), 2);
  Mesh.SetMaterialLibrary(nullptr);
  // Without materials a group line after a strip never takes the strip: its corners are no polygons.
  Load(TenVertices() + "t 1 2 3 4\ng\nf 1 2 3\nusemtl x\nf 2 3 4\n");
  // With no library attached the material names stay empty, yet "usemtl x" still starts a new
  // group: the two faces end up in two groups of one polygon each.
  EXPECT_EQ(GroupSummary(Object()), (std::vector<std::string>{"::0:strip4", "::1", "::1"}));
}

TEST_F(ObjLoad, MaterialsFromTheMTLFile) {
  TModelFolder folder;
  folder.WriteImage("tex/wood.tga", 2, 2, 0xFF00FF00u);
  // The glass entry separates numbers by tabs in Kd and by commas in Ks. Both are accepted here,
  // although a comma inside a vertex coordinate is an error.
  folder.Write("m.mtl", Lines({"# materials", "newmtl plain", "Kd 0.5 0.5 0.5", "newmtl glass", "Kd\t0.1\t0.2\t0.3",
                               "d 0.25", "illum 2", "Ks 1,1,1", "Ns 96.5", "newmtl flat", "illum 0", "Ns 300",
                               "newmtl odd", "illum 5", "Kd 0 0 0", "Ns 40", "newmtl textured", "map_Kd tex/wood.tga",
                               "newmtl outside", "map_Kd ../secret.tga", "newmtl missing", "map_Kd none.tga"}));
  Mesh.SetMaterialLibrary(&Library);
  // Lets the load go on past none.tga; the same file is loaded again without it at the end.
  Mesh.IgnoreMissingTextures = true;
  kvrtest::TLogCapture log;
  Load("mtllib m.mtl\nusemtl plain\nusemtl glass\nusemtl flat\nusemtl odd\nusemtl textured\nusemtl outside\n"
       "usemtl missing\nusemtl absent\n");
  auto front = [&](const char* Name) -> TKVRFaceProperties& {
    return Library.LibMaterialByName(Name)->Material().FrontProperties();
  };
  // Both lambdas dereference the material found, so they may only be given names from the usemtl
  // lines. These put a material into the library even when the MTL file has none of that name, as
  // with "absent".
  auto material = [&](const char* Name) -> TKVRMaterial& { return Library.LibMaterialByName(Name)->Material(); };
  EXPECT_EQ(front("plain").Diffuse().Color(), (TVector4f{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(front("plain").Ambient().Color(), (TVector4f{0.2f, 0.2f, 0.2f, 1}));
  EXPECT_EQ(material("plain").BlendingMode(), bmOpaque);
  // The d value becomes the alpha of the diffuse colour, and a value below 1 also switches the
  // material to transparency.
  EXPECT_EQ(front("glass").Diffuse().Color(), (TVector4f{0.1f, 0.2f, 0.3f, 0.25f}));
  EXPECT_EQ(material("glass").BlendingMode(), bmTransparency);
  EXPECT_EQ(front("glass").Specular().Color(), (TVector4f{1, 1, 1, 0}));
  // Ns 96.5 ends up as 1, whereas the whole number 40 is kept and 300 is limited to 128.
  EXPECT_EQ(front("glass").Shininess(), 1);
  EXPECT_TRUE(material("flat").HasOption(moNoLighting));
  EXPECT_EQ(front("flat").Shininess(), 128);
  EXPECT_TRUE(material("odd").HasOption(moNoLighting));
  // A Kd of pure black does not stay black: the material shows the default grey of 0.8.
  EXPECT_EQ(front("odd").Diffuse().Color(), (TVector4f{0.8f, 0.8f, 0.8f, 1}));
  EXPECT_EQ(front("odd").Shininess(), 40);
  EXPECT_FALSE(material("plain").HasOption(moNoLighting));
  EXPECT_TRUE(material("textured").Texture().Enabled());
  EXPECT_EQ(material("textured").Texture().TextureMode(), tmModulate);
  EXPECT_EQ(material("textured").Texture().Image()->GetWidth(), 2);
  // The name climbing out of the folder is refused with one line and loads nothing.
  EXPECT_FALSE(material("outside").Texture().Enabled());
  // A file that is merely missing would leave the texture disabled as well, so only this message
  // tells a refused name from one not found. The expected text has the name in upper case.
  EXPECT_EQ(log.CountMessage("ConfineFileName: refused (climbs out of its folder): ../SECRET.TGA"), 1);
  EXPECT_FALSE(material("missing").Texture().Enabled());
  // A material the file lacks keeps the defaults.
  EXPECT_EQ(front("absent").Diffuse().Color(), (TVector4f{0.8f, 0.8f, 0.8f, 1}));
  // Without IgnoreMissingTextures a missing texture fails the load and takes back its materials.
  TKVRMaterialLibrary other;
  // An empty library makes the check clear: "plain" is added before "missing" fails, so a count of
  // 0 means that the materials already made were taken back too.
  Mesh.SetMaterialLibrary(&other);
  Mesh.IgnoreMissingTextures = false;
  EXPECT_THROW(Load("mtllib m.mtl\nusemtl plain\nusemtl missing\n"), ETexture);
  EXPECT_EQ(other.Materials().Count(), 0);
  EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
  Mesh.SetMaterialLibrary(nullptr);
}

TEST_F(ObjLoad, WrittenTextReadsBackToTheSameText) {
  Load(TenVertices() +
       "vt 0.5 0.25\nvt 0.1 0.7\nvn 0 0 1\nvn 0.5 -0.25 1e-05\n"
       "g a\nf 1/1/1 2/2/2 3/2/1\nf 1//2 4// 5/1/ 6//\ng b\nf 7 8 9 10\n");
  // The second text is compared with this one and not with the input, since the writer has its own
  // form: CR LF line ends, a comment before each block and a blank after each corner.
  const std::string first = Save();
  EXPECT_NE(first.find("# OBJ-File exported by Tolvane\r\n\r\n# 10 Vertices:\r\nv 0 0 0\r\nv 1 0 0\r\n"),
            std::string::npos);
  // 1e-05 has no exact single-precision value; the nearest one, written with 15 significant
  // digits, gives this text.
  EXPECT_NE(first.find("vn 0.5 -0.25 9.99999974737875e-06\r\n"), std::string::npos);
  EXPECT_NE(first.find("# 2 Texture-Coordinates:\r\nvt 0.5 0.25\r\n"), std::string::npos);
  EXPECT_NE(first.find("g a\r\nf 1/1/1 2/2/2 3/2/1 \r\n"), std::string::npos);
  // A corner without a texture coordinate keeps both slashes. The search text stops after 4//
  // because the input gave that corner no normal, and the index written there is not checked.
  EXPECT_NE(first.find("f 1//2 4//"), std::string::npos);
  // A second mesh, so that nothing left from the first can make the texts agree.
  TKVRBaseMesh again;
  TStringStream stream(first);
  again.LoadFromStream("again.obj", &stream);
  TStringStream out;
  again.SaveToStream("again.obj", &out);
  EXPECT_EQ(out.DataString(), first);
}

TEST_F(ObjLoad, SavedFileHoldsTheWrittenText) {
  TModelFolder folder;
  // The target exists before the save, so its old content has to be replaced.
  folder.Write("models/old.obj", "old");
  Load(TenVertices() + "f 1 2 3\n");
  Mesh.SaveToFile("models/old.obj");
  // Comparing bytes also shows that the CR LF line ends reach the disk unchanged.
  EXPECT_EQ(test::ReadFileBytes(std::filesystem::current_path() / "models/old.obj"), Save());
  // Nothing but the target is left in its folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path() / "models")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ObjLoad, WriterForms) {
  // Groups with their own texture coordinates, by primitive; a save without mesh objects.
  EXPECT_EQ(Save(), "# OBJ-File exported by Tolvane\r\n\r\n");
  // The constructor given the list enters the object there, which is how Save finds it; the groups
  // below enter themselves in m->Groups the same way.
  auto* m = new TMeshObject(&Mesh.MeshObjects());
  for (int i = 0; i < 4; ++i) m->Positions.Add(float(i), 0.5f, -2);
  const uint8_t primitives[] = {fpTriangles, fpStrip, fpFan, fpQuads};
  for (uint8_t p : primitives) {
    auto* g = new TFGIndexTexCoordList(&m->Groups);
    g->Primitive = p;
    // Each group brings four texture coordinates of its own, so the four groups make the 16 that
    // the text announces.
    for (int i = 0; i < 4; ++i) g->AddIndexTexCoord(i, 0.25f * i, 1);
  }
  const std::string text = Save();
  EXPECT_NE(text.find("# 16 Texture-Coordinates:\r\nvt 0 1\r\nvt 0.25 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("v 3 0.5 -2\r\n\r\n# 0 Normals:\r\n\r\n"), std::string::npos);
  // Four corners make one whole triangle, the fourth being left over; as a strip they make 1 2 3
  // and 2 3 4; a fan is written as one polygon of all four.
  EXPECT_NE(text.find("\r\n\r\ng\r\nf 1/1 2/2 3/3\r\ng\r\nf 1/1 2/2 3/3\r\nf 2/2 3/3 4/4\r\ng\r\nf 1/1 2/2 3/3 4/4\r\ng\r\n"),
            std::string::npos);
  // Quads are not written: the text ends with their "g".
  EXPECT_EQ(text.substr(text.size() - 5), "\r\ng\r\n");
}

}  // namespace
}  // namespace kvr
