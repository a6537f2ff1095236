// The stored forms of a material library: the material library file (a structured text document of
// one section per library material) and the binary archive of a whole library.
#include <memory>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

bool IsNoTexture2Name(const std::string& value) {
  return value.empty() || SameText(value, "[nil]") || SameText(value, "null");
}

// The library keys and the material's own keys are written into the same node, so a key name used
// here must not clash with one the material writes. SaveToFile passes "Name" as the name key,
// which is the key LoadFromFile looks for.
void SaveLibMaterialToParserStruct(TKVRLibMaterial& lib, TKVRParserStruct* node, std::string_view nameKey) {
  node->WriteString(nameKey, lib.Name());
  node->WriteInteger("Tag", lib.Tag);
  // The shader reference is not stored: the key gets the nil marker whatever Shader() holds, and
  // LoadFromFile does not read it back.
  node->WriteString("Shader", "[nil]");
  node->WriteString("Texture2Name", lib.Texture2Name());
  // Three components are written; the fourth comes from the default LoadLibMaterialPlacement gives
  // to ReadVector, 0 for the offset and 1 for the scale.
  node->WriteVector("TextureOffset", lib.TextureOffset().AsVector(), 3);
  node->WriteVector("TextureScale", lib.TextureScale().AsVector(), 3);
  lib.ShaderTexEx().SaveToParserStruct(node->ForceChild("ShaderTexEx"));
  lib.Material().SaveToParserStruct(node);
}

// The vector keys are applied first, then the atlas rectangle replaces X and Y and leaves Z as
// read. Example: a 256 by 256 atlas with CoordX 64, CoordY 128, CoordW 32 and CoordH 64 gives
// offset (0.25, 0.5) and scale (0.125, 0.25).
void LoadLibMaterialPlacement(TKVRLibMaterial& lib, const TKVRParserStruct* node) {
  lib.TextureOffset().SetAsVector(node->ReadVector("TextureOffset", TVector4f{0, 0, 0, 0}, 3));
  lib.TextureScale().SetAsVector(node->ReadVector("TextureScale", TVector4f{1, 1, 1, 1}, 3));
  if (const TKVRParserStruct* coord = node->FindChild("TextureCoord")) {
    const int32_t imageW = coord->ReadInteger("ImageW", 0);
    const int32_t imageH = coord->ReadInteger("ImageH", 0);
    // An atlas without a size gives no rectangle; the vector keys stay.
    if (imageW != 0 && imageH != 0) {
      const float w = static_cast<float>(imageW), h = static_cast<float>(imageH);
      lib.TextureOffset().SetX(static_cast<float>(coord->ReadInteger("CoordX", 0)) / w);
      // CoordY is turned round by the subtraction from 1, so it counts from the opposite edge to
      // the texture's T axis: CoordY 0 gives 1.0 and CoordY equal to ImageH gives 0.0.
      lib.TextureOffset().SetY(1.0f - static_cast<float>(coord->ReadInteger("CoordY", 0)) / h);
      lib.TextureScale().SetX(static_cast<float>(coord->ReadInteger("CoordW", 0)) / w);
      lib.TextureScale().SetY(static_cast<float>(coord->ReadInteger("CoordH", 0)) / h);
    }
  }
}

// Clearing first keeps references from an earlier load from mixing with the new ones, which
// matters when a section updates a library material that already exists.
void LoadLibMaterialShaderTexEx(TKVRLibMaterial& lib, const TKVRParserStruct* node) {
  lib.ShaderTexEx().Clear();
  lib.ShaderTexEx().LoadFromParserStruct(node->FindChild("ShaderTexEx"));
}

void TKVRMaterialLibrary::SaveToFile(const std::string& fileName) {
  TKVRParserEx doc;
  doc.SetWriting(true);
  for (int i = 0; i < FMaterials->Count(); ++i) {
    TKVRParserStruct* section = doc.AddSection(nullptr);
    SaveLibMaterialToParserStruct(*FMaterials->GetItems(i), section->ForceChild("Material"), "Name");
  }
  doc.SaveToFile(fileName);
}

// The library is emptied before the document is read, so the old contents are gone even when
// reading fails. ReadFromArchive works the other way round and changes nothing until the whole
// archive has been read.
void TKVRMaterialLibrary::LoadFromFile(const std::string& fileName) {
  FMaterials->Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  doc.LoadFromFile(fileName);
  for (TKVRParserStruct* section : doc.Sections()) {
    const TKVRParserStruct* m = section->FindChild("Material");
    if (m == nullptr || !m->PathExists("Name")) continue;
    const std::string name = m->ReadString("Name", {});
    // The image name comes from the file: it is confined, and a refused name (logged) loads nothing.
    const std::string given = m->ReadString("Texture.Image", {});
    std::string imageFile;
    // An absent image name is not a refusal: it leaves imageFile empty and the section is loaded
    // as usual. In the refused case imageFile must not be used to load into an existing material.
    const bool refused = !given.empty() && !ConfineFileName(given, imageFile);
    // As the library was just cleared, a match means that an earlier section had this name or
    // named it as its second texture. The section then fills that material instead of adding one
    // under a numbered name.
    TKVRLibMaterial* lib = LibMaterialByName(name);
    if (lib != nullptr) {
      if (!refused) lib->Material().GetTexture()->Image()->LoadFromFile(imageFile);
    } else {
      lib = AddTextureMaterial(name, imageFile, false);
    }
    // A lookup by name can leave the requested mark set. Clearing it here, and on the second
    // material below, keeps loading from counting as a use.
    lib->SetRequested(false);
    lib->Material().LoadFromParserStruct(m);
    LoadLibMaterialPlacement(*lib, m);
    lib->Tag = m->ReadInteger("Tag", 0);
    const std::string texture2 = m->ReadString("Texture2Name", "[nil]");
    if (!IsNoTexture2Name(texture2)) {
      // Making the second material early affects the order of the collection. With sections A, B,
      // C, where A names C as its second texture, the library ends up as A, C, B, and SaveToFile
      // writes that order.
      TKVRLibMaterial* second = LibMaterialByName(texture2);
      // A material named before its own section: made empty now, filled when its section comes.
      if (second == nullptr) second = AddTextureMaterial(texture2, {}, false);
      lib->SetTexture2Name(texture2);
      second->SetRequested(false);
    }
    LoadLibMaterialShaderTexEx(*lib, m);
  }
}

// ---- Archive ----------------------------------------------------------------------------------------------

namespace {

// Written by WriteToArchive and the highest version ReadFromArchive accepts. A change of layout
// needs a higher number here and a version test both in ReadMaterial and where the values are
// applied, so that older archives stay readable.
constexpr int32_t KArchiveVersion = 2;

// The picture of a texture with a persistent image, as the bytes of a Windows bitmap file; empty
// when the texture is disabled or holds no picture.
std::string EmbeddedPicture(TKVRTexture& texture) {
  if (!texture.Enabled()) return {};
  const auto* image = dynamic_cast<const TKVRPersistentImage*>(texture.Image());
  if (image == nullptr || image->Picture() == nullptr || image->Picture()->Empty()) return {};
  TKVRBMPGraphic bmp;
  bmp.CopyFrom(*image->Picture());
  TStringStream stream;
  bmp.SaveToStream(stream);
  return stream.DataString();
}

// A flag comes first and the bytes follow only when it is true, so a texture without an embedded
// picture costs just the flag. ReadPicture relies on exactly this order.
void WritePicture(TBinaryWriter& writer, TKVRTexture& texture) {
  const std::string bytes = EmbeddedPicture(texture);
  writer.WriteBoolean(!bytes.empty());
  if (!bytes.empty()) writer.WriteString(bytes);
}

// A picture as WritePicture stores it; damaged bitmap bytes raise.
std::unique_ptr<TKVRBMPGraphic> ReadPicture(TKVRBoundedReader& reader) {
  if (!ReadArchiveBoolean(reader)) return nullptr;
  const std::string bytes = ReadArchiveString(reader);
  // After a failed read the bytes are not parsed. The reader keeps its failure, and the Check in
  // ReadFromArchive reports it as a damaged archive rather than as a bad bitmap.
  if (reader.Failed()) return nullptr;
  auto bmp = std::make_unique<TKVRBMPGraphic>();
  TStringStream stream(bytes);
  bmp->LoadFromStream(stream);
  return bmp;
}

// The static_cast is valid because SetImageClassName has just made the image a persistent one, or
// found it to be one already. That needs the persistent image class to be registered, since an
// unknown name leaves the image unchanged.
void AssignPicture(TKVRTexture& texture, std::unique_ptr<TKVRBMPGraphic> picture) {
  texture.SetImageClassName(TKVRPersistentImage::ClassInfo.Name);
  static_cast<TKVRPersistentImage*>(texture.Image())->SetPicture(std::move(picture));
}

void WriteFloats(TBinaryWriter& writer, const TVector4f& v, int count) { writer.Write(&v.X, 4 * count); }

// The first count components of a vector; the others keep the value the target has when applied.
struct TArchivedVector {
  float V[4] = {};
  int Count = 0;
  // Example: a Count of 3 with (0.2, 0.4, 0.6) over (0, 0, 0, 1) gives (0.2, 0.4, 0.6, 1), so a
  // colour stored without alpha keeps the alpha the target has.
  TVector4f Over(TVector4f v) const {
    float* out = &v.X;
    for (int i = 0; i < Count; ++i) out[i] = V[i];
    return v;
  }
};

TArchivedVector ReadFloats(TKVRBoundedReader& reader, int count) {
  TArchivedVector v;
  v.Count = count;
  for (int i = 0; i < count; ++i) v.V[i] = reader.Single();
  return v;
}

// A face is 13 floats, one shininess byte and the polygon mode. ReadFaceColors and ReadFaceRest
// must consume them in this order; only the diffuse colour carries its alpha.
void WriteFace(TBinaryWriter& writer, TKVRFaceProperties& face) {
  WriteFloats(writer, face.Ambient().Color(), 3);
  WriteFloats(writer, face.Diffuse().Color(), 4);
  WriteFloats(writer, face.Emission().Color(), 3);
  WriteFloats(writer, face.Specular().Color(), 3);
  const uint8_t shininess = face.Shininess();
  writer.Write(&shininess, 1);
  writer.WriteInteger(face.PolygonMode());
}

// One face as the archive holds it: the colours, and from version 1 the shininess and polygon mode.
struct TArchivedFace {
  TArchivedVector Ambient, Diffuse, Emission, Specular;
  uint8_t Shininess = 1;
  int32_t Mode = -1;
};

void ReadFaceColors(TKVRBoundedReader& reader, TArchivedFace& face) {
  face.Ambient = ReadFloats(reader, 3);
  face.Diffuse = ReadFloats(reader, 4);
  face.Emission = ReadFloats(reader, 3);
  face.Specular = ReadFloats(reader, 3);
}

void ReadFaceRest(TKVRBoundedReader& reader, TArchivedFace& face) {
  face.Shininess = reader.U8();
  face.Mode = ReadArchiveInteger(reader);
}

void ApplyFaceColors(const TArchivedFace& archived, TKVRFaceProperties& face) {
  face.Ambient().SetColorVector(archived.Ambient.Over(face.Ambient().Color()));
  face.Diffuse().SetColorVector(archived.Diffuse.Over(face.Diffuse().Color()));
  face.Emission().SetColorVector(archived.Emission.Over(face.Emission().Color()));
  face.Specular().SetColorVector(archived.Specular.Over(face.Specular().Color()));
}

void ApplyFaceRest(const TArchivedFace& archived, TKVRFaceProperties& face) {
  face.SetShininess(archived.Shininess);
  // A mode outside the known range is ignored and the face keeps its own, so no value outside the
  // enum gets into the face.
  if (archived.Mode >= pmFill && archived.Mode <= pmPoints) face.SetPolygonMode(static_cast<TPolygonMode>(archived.Mode));
}

struct TArchivedUnit {
  std::unique_ptr<TKVRBMPGraphic> Picture;
  int32_t Index = 0;
  TArchivedVector Offset, Scale;
};

// One library material as the archive holds it, read whole before anything of the library changes.
struct TArchivedMaterial {
  std::string Name;
  std::unique_ptr<TKVRBMPGraphic> Picture;
  TArchivedFace Front, Back;
  int32_t Blending = -1;
  uint8_t Options = 0;
  TArchivedVector Offset, Scale;
  std::string Texture2Name;
  std::vector<TArchivedUnit> Units;
};

// Must read the fields in the order WriteToArchive writes them. A failure does not stop it at
// once: the caller checks the reader before it uses the result. Fields an older version lacks keep
// their defaults and are not applied.
TArchivedMaterial ReadMaterial(TKVRBoundedReader& reader, int32_t version) {
  TArchivedMaterial m;
  m.Name = ReadArchiveString(reader);
  m.Picture = ReadPicture(reader);
  ReadFaceColors(reader, m.Front);
  if (version >= 1) {
    ReadFaceRest(reader, m.Front);
    ReadFaceColors(reader, m.Back);
    ReadFaceRest(reader, m.Back);
    m.Blending = ReadArchiveInteger(reader);
    // A set wider than the option byte keeps its first byte.
    const int32_t setSize = ReadArchiveInteger(reader);
    // Example: a size of 4 takes the first byte as the options and skips 3 more. A size of zero or
    // less consumes nothing and leaves the options 0.
    if (setSize > 0) {
      m.Options = reader.U8();
      reader.Skip(static_cast<uint64_t>(setSize) - 1);
    }
    m.Offset = ReadFloats(reader, 3);
    m.Scale = ReadFloats(reader, 3);
    m.Texture2Name = ReadArchiveString(reader);
  }
  if (version >= 2) {
    const int32_t units = ReadArchiveInteger(reader);
    // The test of the reader stops the loop soon after the data runs out, so a damaged count
    // cannot make it append units endlessly.
    for (int32_t k = 0; k < units && reader.Ok(); ++k) {
      TArchivedUnit& unit = m.Units.emplace_back();
      unit.Picture = ReadPicture(reader);
      unit.Index = ReadArchiveInteger(reader);
      unit.Offset = ReadFloats(reader, 3);
      unit.Scale = ReadFloats(reader, 3);
    }
  }
  return m;
}

}  // namespace

void TKVRMaterialLibrary::WriteToArchive(TBinaryWriter& writer) {
  writer.WriteInteger(KArchiveVersion);
  writer.WriteInteger(FMaterials->Count());
  for (int i = 0; i < FMaterials->Count(); ++i) {
    TKVRLibMaterial& lib = *FMaterials->GetItems(i);
    TKVRMaterial& material = lib.Material();
    writer.WriteString(lib.Name());
    WritePicture(writer, *material.GetTexture());
    WriteFace(writer, material.FrontProperties());
    WriteFace(writer, material.BackProperties());
    writer.WriteInteger(material.BlendingMode());
    // The size in bytes of the option set that follows, which ReadMaterial reads as setSize.
    writer.WriteInteger(1);
    const uint8_t options = material.MaterialOptions();
    writer.Write(&options, 1);
    WriteFloats(writer, lib.TextureOffset().AsVector(), 3);
    WriteFloats(writer, lib.TextureScale().AsVector(), 3);
    writer.WriteString(lib.Texture2Name());
    TKVRTextureEx* units = material.TextureExIfAny();
    const int count = units != nullptr ? units->Count() : 0;
    writer.WriteInteger(count);
    for (int k = 0; k < count; ++k) {
      TKVRTextureExItem& unit = *units->GetItems(k);
      WritePicture(writer, unit.Texture());
      writer.WriteInteger(unit.TextureIndex());
      WriteFloats(writer, unit.TextureOffset().AsVector(), 3);
      WriteFloats(writer, unit.TextureScale().AsVector(), 3);
    }
  }
}

void TKVRMaterialLibrary::ReadFromArchive(TKVRBoundedReader& reader) {
  const int32_t version = ReadArchiveInteger(reader);
  // Checked before the version is judged, so that a truncated archive is reported as damaged and
  // not as an unknown version.
  reader.Check("material library archive");
  if (version < 0 || version > KArchiveVersion) RaiseUnknownArchiveVersionOfClass("TKVRMaterialLibrary", version);
  const int32_t count = ReadArchiveInteger(reader);
  std::vector<TArchivedMaterial> archived;
  for (int32_t i = 0; i < count && reader.Ok(); ++i) archived.push_back(ReadMaterial(reader, version));
  // A damaged archive leaves the library as it was.
  reader.Check("material library archive");

  if (!KeepMaterials) FMaterials->Clear();
  for (TArchivedMaterial& a : archived) {
    // With KeepMaterials a material of the same name is updated in place, and one whose archived
    // entry has no picture keeps its present texture. Without it every entry makes a new material.
    TKVRLibMaterial* lib = KeepMaterials ? LibMaterialByName(a.Name) : nullptr;
    if (a.Picture) {
      if (lib != nullptr) {
        AssignPicture(*lib->Material().GetTexture(), std::move(a.Picture));
      } else {
        // The library material takes a copy here, while AssignPicture above takes the picture
        // itself over.
        lib = AddBitmapMaterial(a.Name, *a.Picture);
      }
    } else if (lib == nullptr) {
      lib = FMaterials->Add();
      lib->SetName(a.Name);
    }
    TKVRMaterial& material = lib->Material();
    ApplyFaceColors(a.Front, material.FrontProperties());
    if (version >= 1) {
      ApplyFaceRest(a.Front, material.FrontProperties());
      ApplyFaceColors(a.Back, material.BackProperties());
      ApplyFaceRest(a.Back, material.BackProperties());
      if (a.Blending >= bmOpaque && a.Blending <= bmModulate) material.SetBlendingMode(static_cast<TBlendingMode>(a.Blending));
      material.SetMaterialOptions(a.Options & 3);
      lib->TextureOffset().Initialize(a.Offset.Over(lib->TextureOffset().AsVector()));
      lib->TextureScale().Initialize(a.Scale.Over(lib->TextureScale().AsVector()));
      // The named material may come later in the archive. That is fine because the name is
      // resolved when the second texture is first needed.
      lib->SetTexture2Name(a.Texture2Name);
      // The values are set without notices; the matrix follows them once both are in.
      lib->RecomputeTextureMatrix();
    }
    for (TArchivedUnit& u : a.Units) {
      TKVRTextureExItem* unit = material.GetTextureEx().Add();
      if (u.Picture) {
        AssignPicture(unit->Texture(), std::move(u.Picture));
        unit->Texture().SetDisabled(false);
      }
      unit->SetTextureIndex(u.Index);
      unit->TextureOffset().Initialize(u.Offset.Over(unit->TextureOffset().AsVector()));
      unit->TextureScale().Initialize(u.Scale.Over(unit->TextureScale().AsVector()));
      unit->RecomputeTextureMatrix();
    }
  }
}

void TKVRMaterialLibrary::SaveToArchiveStream(TStream& stream) {
  TBinaryWriter writer(&stream);
  WriteToArchive(writer);
}

// Once the archive is read, the stream is placed where the reader stopped, so a caller can go on
// with data that follows. This step is not reached when ReadFromArchive raises.
void TKVRMaterialLibrary::LoadFromArchiveStream(TStream& stream) {
  TKVRBoundedReader reader(stream);
  ReadFromArchive(reader);
  reader.SeekStreamToCursor();
}

}  // namespace kvr
