// Behaviour classes of the tests: a wheel (unique in a list) with a value of every property type,
// an indexed list and all three stored forms; a rim derived from it; a spinner (any number per
// list) that counts its steps and can free itself; and an object effect.
#pragma once

#include <string>
#include <vector>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "world/behaviours/XBehaviours.h"

namespace kvr::test {

// Gives the tests behaviours whose whole state can be inspected through public fields. The wheel's
// fields can be reached by property name, through a parser node and through a binary filer, and
// the rim adds its own part to the binary form after the wheel's. Spinners all write to one static
// log, so a test must clear it before it counts steps. RegisterTestBehaviours has to run before a
// lookup by class name can find these classes.
class TTestWheelBehaviour : public TXBehaviour {
public:
  explicit TTestWheelBehaviour(TKVRCollection* ACollection) : TXBehaviour(ACollection) {}
  static std::string ClassCaption() { return "Test wheel"; }
  static std::string ClassDescription() { return "A wheel of the tests"; }
  static bool IsUniqueItem() { return true; }

  // Re-arming puts the radius back.
  void Reset() override {
    ++Resets;
    Radius = 1;
  }
  // The two names are tested in turn and anything else is dropped silently. Marks holds three
  // values, so "Marks[2]" sets the last one, while "Marks[3]" and a bare "Marks" (index -1) change
  // nothing.
  void SetFloatProperty(const std::string& AName, float AValue) override {
    const TXIndexedName n = SplitIndexedName(AName);
    if (SameText(n.Name, "Radius")) Radius = AValue;
    if (SameText(n.Name, "Marks") && n.First >= 0 && n.First < int32_t(Marks.size())) Marks[size_t(n.First)] = AValue;
  }
  float GetFloatProperty(const std::string& AName) override {
    const TXIndexedName n = SplitIndexedName(AName);
    if (SameText(n.Name, "Radius")) return Radius;
    if (SameText(n.Name, "Marks") && n.First >= 0 && n.First < int32_t(Marks.size())) return Marks[size_t(n.First)];
    return TXBehaviour::GetFloatProperty(AName);
  }
  void SetIntProperty(const std::string& AName, int32_t AValue) override {
    if (SameText(AName, "Spokes")) Spokes = AValue;
  }
  int32_t GetIntProperty(const std::string& AName) override {
    return SameText(AName, "Spokes") ? Spokes : TXBehaviour::GetIntProperty(AName);
  }
  void SetBoolProperty(const std::string& AName, bool AValue) override {
    if (SameText(AName, "Braked")) Braked = AValue;
  }
  // An unknown name gives false here without asking the parent class, unlike the float, integer
  // and string getters.
  bool GetBoolProperty(const std::string& AName) override { return SameText(AName, "Braked") && Braked; }
  void SetStringProperty(const std::string& AName, const std::string& AValue) override {
    if (SameText(AName, "Label")) Label = AValue;
  }
  std::string GetStringProperty(const std::string& AName) override {
    return SameText(AName, "Label") ? Label : TXBehaviour::GetStringProperty(AName);
  }
  void SetAffineVectorProperty(const std::string& AName, float AX, float AY, float AZ) override {
    if (SameText(AName, "Axis")) Axis = {AX, AY, AZ};
  }
  void GetAffineVectorProperty(const std::string& AName, float& AX, float& AY, float& AZ) override {
    if (!SameText(AName, "Axis")) return TXBehaviour::GetAffineVectorProperty(AName, AX, AY, AZ);
    AX = Axis.X, AY = Axis.Y, AZ = Axis.Z;
  }

  // Each read passes the field's present value as the fallback, so a key absent from the node
  // leaves that field as it was. The parent part runs first and refuses a null node. Marks and
  // Resets are in neither stored form.
  bool PropertiesFromParser(TKVRParserStruct* ANode) override {
    if (!TXBehaviour::PropertiesFromParser(ANode)) return false;
    Radius = ANode->ReadSingle("Radius", Radius);
    Spokes = ANode->ReadInteger("Spokes", Spokes);
    Braked = ANode->ReadBoolean("Braked", Braked);
    Label = ANode->ReadString("Label", Label);
    Axis = ANode->ReadAffineVector("Axis", Axis);
    return true;
  }
  bool PropertiesToParser(TKVRParserStruct* ANode) override {
    if (!TXBehaviour::PropertiesToParser(ANode)) return false;
    ANode->WriteSingle("Radius", Radius);
    ANode->WriteInteger("Spokes", Spokes);
    ANode->WriteBoolean("Braked", Braked);
    ANode->WriteString("Label", Label);
    ANode->WriteAffineVector("Axis", Axis);
    return true;
  }
  // Nothing in the stream names the fields, so ReadFromFiler must take them in exactly this order,
  // including the leading integer, which it reads and drops. A field added to one method must be
  // added at the same place in the other.
  void WriteToFiler(TWriter& AWriter) override {
    TXBehaviour::WriteToFiler(AWriter);
    AWriter.WriteInteger(int32_t{0});
    AWriter.WriteSingle(Radius);
    AWriter.WriteInteger(Spokes);
    AWriter.WriteBoolean(Braked);
    AWriter.WriteString(Label);
    AWriter.Write(&Axis, sizeof(Axis));
  }
  void ReadFromFiler(TReader& AReader) override {
    TXBehaviour::ReadFromFiler(AReader);
    AReader.ReadInteger();
    Radius = AReader.ReadSingle();
    Spokes = AReader.ReadInteger();
    Braked = AReader.ReadBoolean();
    Label = AReader.ReadString();
    AReader.Read(&Axis, sizeof(Axis));
  }

  float Radius = 1;
  int32_t Spokes = 8;
  bool Braked = false;
  std::string Label;
  TAffineVector Axis{0, 1, 0};
  std::vector<float> Marks = std::vector<float>(3, 0.0f);
  int32_t Resets = 0;
};

// Derived from the unique wheel: a list holding a wheel takes no rim.
class TTestRimBehaviour : public TTestWheelBehaviour {
public:
  using TTestWheelBehaviour::TTestWheelBehaviour;
  static std::string ClassCaption() { return "Test rim"; }
  // This static function hides the wheel's instead of overriding it. The rim is not unique itself,
  // yet a wheel already in the list still keeps it out when CanAddClass is asked.
  static bool IsUniqueItem() { return false; }
  void WriteToFiler(TWriter& AWriter) override {
    TTestWheelBehaviour::WriteToFiler(AWriter);
    AWriter.WriteInteger(int32_t{0});
    AWriter.WriteInteger(Width);
  }
  void ReadFromFiler(TReader& AReader) override {
    TTestWheelBehaviour::ReadFromFiler(AReader);
    AReader.ReadInteger();
    Width = AReader.ReadInteger();
  }
  int32_t Width = 2;
};

// Notes each step in the shared log; frees itself at its step when asked to.
class TTestSpinBehaviour : public TXBehaviour {
public:
  explicit TTestSpinBehaviour(TKVRCollection* ACollection) : TXBehaviour(ACollection) {}
  static std::string ClassCaption() { return "Test spin"; }
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  void DoProgress(const TKVRProgressTimes&) override {
    // The name is logged before the delete because no member may be touched once the object is
    // gone.
    Log().push_back(Name());
    if (FreeAtStep) delete this;
  }
  bool FreeAtStep = false;
};

class TTestGlowEffect : public TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  static std::string ClassCaption() { return "Test glow"; }
  void Reset() override { ++Resets; }
  int32_t Resets = 0;
};

// Registers the test classes for the whole test program.
inline void RegisterTestBehaviours() {
  // The static object is built on the first call only and lasts until the program ends. A test
  // that unregisters one of these classes must therefore register it again itself, since calling
  // this function again does nothing.
  static TXBehaviourClassesRegistration registration{
      KVRItemClassOf<TTestWheelBehaviour>(), KVRItemClassOf<TTestRimBehaviour>(),
      KVRItemClassOf<TTestSpinBehaviour>(), KVRItemClassOf<TTestGlowEffect>()};
}

}  // namespace kvr::test
