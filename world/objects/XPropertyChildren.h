// The property kinds that make child objects on the objects of a class, per mesh of the class's
// actor, nested three deep: the auto-children property holds one mesh-children entry per mesh,
// each of which holds one child entry per child object to make for that mesh. A child entry names
// the child's object type, how its mesh and material are picked, whether it is required,
// additional or disabled, and the state its machine starts in.
//
// The holders own their entries and make them with their own Owner; copies are deep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XGameObjectTypes.h"
#include "world/objects/XProperty.h"

namespace kvr {

class TXChildProperty : public TXBaseProperty {
public:
  explicit TXChildProperty(TXProperties* AOwner);
  ~TXChildProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "ChildProperty"; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  std::string BaseName;
  std::string RaceName;
  std::string DefaultMeshName;
  bool RandomMeshName = false;
  TStringList& Mesh() const { return *FMesh; }
  std::string DefaultMaterialName;
  bool RandomMaterialName = false;
  TStringList& Materials() const { return *FMaterials; }
  TXChildOption Option = achildRequered;
  std::string StartStateName;
  bool Useable = false;

private:
  friend class TXMeshChildrenProperty;
  void ExchangeKeys(TKVRParserStruct& ASection, bool AWriting);
  void CopyFrom(const TXChildProperty& ASource);
  void ReadFields(TXPropertyReader& AReader);
  void WriteFields(TXPropertyWriter& AWriter) const;

  std::unique_ptr<TStringList> FMesh;
  std::unique_ptr<TStringList> FMaterials;
};

class TXMeshChildrenProperty : public TXBaseProperty {
public:
  explicit TXMeshChildrenProperty(TXProperties* AOwner);
  ~TXMeshChildrenProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Both replace the entries by copies of the source's.
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "MeshChildrenProperty"; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  // A new entry with the holder's Owner at the end.
  TXChildProperty* AddChild();
  TXChildProperty* GetChild(int32_t AIndex) const;  // nil outside the list
  void DeleteChild(int32_t AIndex);                 // nothing outside the list
  void ClearChildren();
  int32_t GetChildCount() const { return int32_t(FChildren.size()); }
  // Frees the own entries, then appends a copy of each non-nil entry of the other list.
  void AssignChildren(const std::vector<std::unique_ptr<TXChildProperty>>& AOther);
  const std::vector<std::unique_ptr<TXChildProperty>>& Children() const { return FChildren; }

private:
  friend class TXAutoChildrenProperty;
  void CopyFrom(const TXMeshChildrenProperty& ASource);
  void ReadFields(TXPropertyReader& AReader);
  void WriteFields(TXPropertyWriter& AWriter) const;

  std::vector<std::unique_ptr<TXChildProperty>> FChildren;
};

class TXAutoChildrenProperty : public TXBaseProperty {
public:
  explicit TXAutoChildrenProperty(TXProperties* AOwner);
  ~TXAutoChildrenProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Both replace the entries by copies of the source's and copy Custom.
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "AutoChildrenProperty"; }
  static constexpr int32_t cSlot = pslAutoChildrenProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  TXMeshChildrenProperty* AddMesh();
  TXMeshChildrenProperty* GetMesh(int32_t AIndex) const;  // nil outside the list
  void DeleteMesh(int32_t AIndex);                        // nothing outside the list
  void ClearMeshes();
  int32_t GetMeshCount() const { return int32_t(FMeshList.size()); }
  void AssignMeshList(const std::vector<std::unique_ptr<TXMeshChildrenProperty>>& AOther);
  // Entry i for mesh i of the object's actor.
  const std::vector<std::unique_ptr<TXMeshChildrenProperty>>& MeshList() const { return FMeshList; }
  bool Custom = false;

private:
  void CopyFrom(const TXAutoChildrenProperty& ASource);
  void ReadFields(TXPropertyReader& AReader);

  std::vector<std::unique_ptr<TXMeshChildrenProperty>> FMeshList;
};

}  // namespace kvr
