// Commands of an object class: what a player can order the objects of a class to do. A command
// names itself and its button, says which target it needs, sits in a tree of commands (parent
// index, children flag) and names the state of the object's state machine that carries it out.
// A command list holds the commands of a class (or of a group, or of a whole selection, merged
// by name) with one default command.
//
// Stored forms: the command list's binary form (inside group records) and, through the commands
// property, a section of the object-class property file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlStringList.h"
#include "world/objects/XProperty.h"

namespace kvr {

class TStream;
class TKVRParserStruct;
class TXCmds;

class TXCmd : public TCollectionItem {
public:
  // A cleared command at the end of the collection (none for nil).
  explicit TXCmd(TCollection* ACollection);
  ~TXCmd() override;

  // Every field back to empty, 0 or False, the lists emptied.
  void Clear();
  // From another command: every field, the lists by content. Any other source changes nothing.
  void Assign(const TPersistent* ASource) override;

  TStringList& NeedTargetClassificationUnits() { return FNeedTargetClassificationUnits; }
  const TStringList& NeedTargetClassificationUnits() const { return FNeedTargetClassificationUnits; }
  TStringList& NeedTargetBaseNameUnits() { return FNeedTargetBaseNameUnits; }
  const TStringList& NeedTargetBaseNameUnits() const { return FNeedTargetBaseNameUnits; }
  TStringList& NeedChildrenBaseNameUnits() { return FNeedChildrenBaseNameUnits; }
  const TStringList& NeedChildrenBaseNameUnits() const { return FNeedChildrenBaseNameUnits; }
  // The setters copy the given list.
  void SetNeedTargetClassificationUnits(const TStrings& AValue) { FNeedTargetClassificationUnits.Assign(AValue); }
  void SetNeedTargetBaseNameUnits(const TStrings& AValue) { FNeedTargetBaseNameUnits.Assign(AValue); }
  void SetNeedChildrenBaseNameUnits(const TStrings& AValue) { FNeedChildrenBaseNameUnits.Assign(AValue); }

  // The command's fields of the binary form, in their order.
  void WriteFields(TXPropertyWriter& AWriter) const;
  // Reads the fields (the lists emptied first); a damaged record leaves the reader failed and the
  // command partly read (the list reader then discards it).
  void ReadFields(TXPropertyReader& AReader);
  // One item of the property file's "Cmd" struct: every key written; reading starts from the
  // cleared values, so a missing key gives the cleared value.
  void SaveToParserStruct(TKVRParserStruct& ANode) const;
  void LoadFromParserStruct(const TKVRParserStruct& ANode);
  // Whether the object may be the command's target: False only for a game object with properties
  // that is not playable when the command needs a playable unit; True for nil and other objects.
  bool AcceptsTarget(const TObject* AObject) const;

  std::string Name;  // compared without regard to case by merges and lookups
  int32_t ID = 0;
  std::string ButtonName;
  bool Enable = false;
  bool Visible = false;
  bool NeedTargetArrowLine = false;
  bool NeedTargetStretchLine = false;
  bool NeedTargetUnit = false;
  bool NeedTargetPlayableUnit = false;
  bool NeedTargetFriendUnit = false;
  bool NeedTargetEnemyUnit = false;
  bool NeedTargetTerrain = false;
  bool NeedTargetWater = false;
  bool NeedTargetSky = false;
  int32_t ParentIndex = 0;
  int32_t Priority = 0;
  bool HasChildren = false;
  std::string Hint;         // may hold several lines
  std::string Description;  // may hold several lines
  std::string HotKey;
  std::string StateName;
  bool StateRun = false;

private:
  TStringList FNeedTargetClassificationUnits;
  TStringList FNeedTargetBaseNameUnits;
  TStringList FNeedChildrenBaseNameUnits;
};

class TXCmds : public TCollection {
public:
  TXCmds();
  ~TXCmds() override;

  // Replaces the items by copies of the source collection's items, then takes the source's
  // default index as it is (no range test). Nothing for nil or a source that is no collection.
  void Assign(const TPersistent* ASource) override;

  TXCmd* GetCmd(int AIndex) const;  // nil outside the list
  TXCmd* Add();                     // a new cleared command at the end
  TXCmd* FindCmd(std::string_view AName) const;  // the first of that name, without regard to case
  int IndexOfCmd(std::string_view AName) const;  // -1 when none
  bool HasCmd(const TXCmd* ACmd) const;          // a command of the same name is present

  int32_t GetDefaultCmdIndex() const { return FDefaultCmdIndex; }
  // Stores the value only when it names an item.
  void SetDefaultCmdIndex(int32_t AValue);
  TXCmd* GetDefaultCmd() const { return GetCmd(FDefaultCmdIndex); }

  // Appends copies of the other list's commands whose names this list lacks; the copy of the
  // other list's default command becomes this list's default. Nothing for nil.
  void MergeCmds(const TXCmds* AOther);

  // The binary form: default index, count, the commands. Nothing for a nil stream.
  virtual void SaveToStream(TStream* AStream) const;
  // Reads the binary form; the default index is taken without the range test. A count or length
  // beyond the bytes left raises EReadError and leaves the list as it was.
  virtual void LoadFromStream(TStream* AStream);

private:
  friend class TXCmdsProperty;
  void ReadFields(TXPropertyReader& AReader);

  int32_t FDefaultCmdIndex = 0;
};

// The commands of an object class in its property set.
class TXCmdsProperty : public TXBaseProperty {
public:
  explicit TXCmdsProperty(TXProperties* AOwner);
  ~TXCmdsProperty() override;
  // "DefaultCmd" is applied after the commands are read, and kept only when it names one of them.
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "CmdsProperty"; }
  static constexpr int32_t cSlot = pslCmdsProperty;
  int32_t Slot() const override { return cSlot; }
  // The two bytes of the base, then the command list's binary form.
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  TXCmds& Cmds() const { return *FCmds; }

private:
  void CopyFrom(const TXCmdsProperty& ASource);

  std::unique_ptr<TXCmds> FCmds;
};

}  // namespace kvr
