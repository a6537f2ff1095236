// The stored forms of a material library: the material library file (a structured text document of
// one section per library material) and the binary archive of a whole library.
#include <memory>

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

void SaveLibMaterialToParserStruct(TKVRLibMaterial& lib, TKVRParserStruct* node, std::string_view nameKey) {
  node->WriteString(nameKey, lib.Name());
  node->WriteInteger("Tag", lib.Tag);
  node->WriteString("Shader", "[nil]");
  node->WriteString("Texture2Name", lib.Texture2Name());
  node->WriteVector("TextureOffset", lib.TextureOffset().AsVector(), 3);
  node->WriteVector("TextureScale", lib.TextureScale().AsVector(), 3);
  lib.ShaderTexEx().SaveToParserStruct(node->ForceChild("ShaderTexEx"));
  lib.Material().SaveToParserStruct(node);
}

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
      lib.TextureOffset().SetY(1.0f - static_cast<float>(coord->ReadInteger("CoordY", 0)) / h);
      lib.TextureScale().SetX(static_cast<float>(coord->ReadInteger("CoordW", 0)) / w);
      lib.TextureScale().SetY(static_cast<float>(coord->ReadInteger("CoordH", 0)) / h);
    }
  }
}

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

void TKVRMaterialLibrary::LoadFromFile(const std::string& fileName) {
  FMaterials->Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  doc.LoadFromFile(fileName);
  for (TKVRParserStruct* section : doc.Sections()) {
    const TKVRParserStruct* m = section->FindChild("Material");
    if (m == nullptr || !m->PathExists("Name")) continue;
    const std::string name = m->ReadString("Name", {});
    const std::string imageFile = m->ReadString("Texture.Image", {});
    TKVRLibMaterial* lib = LibMaterialByName(name);
    if (lib != nullptr) {
      lib->Material().GetTexture()->Image()->LoadFromFile(imageFile);
    } else {
      lib = AddTextureMaterial(name, imageFile, false);
    }
    lib->SetRequested(false);
    lib->Material().LoadFromParserStruct(m);
    LoadLibMaterialPlacement(*lib, m);
    lib->Tag = m->ReadInteger("Tag", 0);
    const std::string texture2 = m->ReadString("Texture2Name", "[nil]");
    if (!IsNoTexture2Name(texture2)) {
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

void WritePicture(TBinaryWriter& writer, TKVRTexture& texture) {
  const std::string bytes = EmbeddedPicture(texture);
  writer.WriteBoolean(!bytes.empty());
  if (!bytes.empty()) writer.WriteString(bytes);
}

std::unique_ptr<TKVRBMPGraphic> ReadPicture(TBinaryReader& reader) {
  auto bmp = std::make_unique<TKVRBMPGraphic>();
  TStringStream stream(reader.ReadString());
  bmp->LoadFromStream(stream);
  return bmp;
}

void AssignPicture(TKVRTexture& texture, std::unique_ptr<TKVRBMPGraphic> picture) {
  texture.SetImageClassName(TKVRPersistentImage::ClassInfo.Name);
  static_cast<TKVRPersistentImage*>(texture.Image())->SetPicture(std::move(picture));
}

void WriteFloats(TBinaryWriter& writer, const TVector4f& v, int count) { writer.Write(&v.X, 4 * count); }

TVector4f ReadFloats(TBinaryReader& reader, TVector4f v, int count) {
  reader.Read(&v.X, 4 * count);
  return v;
}

void WriteFace(TBinaryWriter& writer, TKVRFaceProperties& face) {
  WriteFloats(writer, face.Ambient().Color(), 3);
  WriteFloats(writer, face.Diffuse().Color(), 4);
  WriteFloats(writer, face.Emission().Color(), 3);
  WriteFloats(writer, face.Specular().Color(), 3);
  const uint8_t shininess = face.Shininess();
  writer.Write(&shininess, 1);
  writer.WriteInteger(face.PolygonMode());
}

void ReadFaceColors(TBinaryReader& reader, TKVRFaceProperties& face) {
  face.Ambient().SetColorVector(ReadFloats(reader, face.Ambient().Color(), 3));
  face.Diffuse().SetColorVector(ReadFloats(reader, face.Diffuse().Color(), 4));
  face.Emission().SetColorVector(ReadFloats(reader, face.Emission().Color(), 3));
  face.Specular().SetColorVector(ReadFloats(reader, face.Specular().Color(), 3));
}

void ReadFaceRest(TBinaryReader& reader, TKVRFaceProperties& face) {
  uint8_t shininess = 1;
  reader.Read(&shininess, 1);
  face.SetShininess(shininess);
  const int32_t mode = reader.ReadInteger();
  if (mode >= pmFill && mode <= pmPoints) face.SetPolygonMode(static_cast<TPolygonMode>(mode));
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

void TKVRMaterialLibrary::ReadFromArchive(TBinaryReader& reader) {
  const int32_t version = reader.ReadInteger();
  if (version < 0 || version > KArchiveVersion) RaiseUnknownArchiveVersionOfClass("TKVRMaterialLibrary", version);
  if (!KeepMaterials) FMaterials->Clear();
  const int32_t count = reader.ReadInteger();
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = reader.ReadString();
    TKVRLibMaterial* lib = KeepMaterials ? LibMaterialByName(name) : nullptr;
    if (reader.ReadBoolean()) {
      std::unique_ptr<TKVRBMPGraphic> picture = ReadPicture(reader);
      if (lib != nullptr) {
        AssignPicture(*lib->Material().GetTexture(), std::move(picture));
      } else {
        lib = AddBitmapMaterial(name, *picture);
      }
    } else if (lib == nullptr) {
      lib = FMaterials->Add();
      lib->SetName(name);
    }
    TKVRMaterial& material = lib->Material();
    ReadFaceColors(reader, material.FrontProperties());
    if (version >= 1) {
      ReadFaceRest(reader, material.FrontProperties());
      ReadFaceColors(reader, material.BackProperties());
      ReadFaceRest(reader, material.BackProperties());
      const int32_t blending = reader.ReadInteger();
      if (blending >= bmOpaque && blending <= bmModulate) material.SetBlendingMode(static_cast<TBlendingMode>(blending));
      const int32_t setSize = reader.ReadInteger();
      uint8_t options = 0;
      // A set wider than the option byte keeps its first byte.
      for (int32_t k = 0; k < setSize; ++k) {
        uint8_t b = 0;
        reader.Read(&b, 1);
        if (k == 0) options = b;
      }
      material.SetMaterialOptions(options & 3);
      const TVector4f& o = lib->TextureOffset().AsVector();
      const TVector4f& s = lib->TextureScale().AsVector();
      lib->TextureOffset().Initialize(ReadFloats(reader, o, 3));
      lib->TextureScale().Initialize(ReadFloats(reader, s, 3));
      lib->SetTexture2Name(reader.ReadString());
      // The values are set without notices; the matrix follows them once both are in.
      lib->RecomputeTextureMatrix();
    }
    if (version >= 2) {
      const int32_t units = reader.ReadInteger();
      for (int32_t k = 0; k < units; ++k) {
        TKVRTextureExItem* unit = material.GetTextureEx().Add();
        if (reader.ReadBoolean()) {
          AssignPicture(unit->Texture(), ReadPicture(reader));
          unit->Texture().SetDisabled(false);
        }
        unit->SetTextureIndex(reader.ReadInteger());
        unit->TextureOffset().Initialize(ReadFloats(reader, unit->TextureOffset().AsVector(), 3));
        unit->TextureScale().Initialize(ReadFloats(reader, unit->TextureScale().AsVector(), 3));
        unit->RecomputeTextureMatrix();
      }
    }
  }
}

void TKVRMaterialLibrary::SaveToArchiveStream(TStream& stream) {
  TBinaryWriter writer(&stream);
  WriteToArchive(writer);
}

void TKVRMaterialLibrary::LoadFromArchiveStream(TStream& stream) {
  TBinaryReader reader(&stream);
  ReadFromArchive(reader);
}

}  // namespace kvr
