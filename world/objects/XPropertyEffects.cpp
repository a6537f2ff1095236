// The sound, particle and frame-animation kinds.
#include "world/objects/XPropertyEffects.h"

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/compiler/dsProgram.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

// Carries three kinds of property, for sound, particles and frame animation, between a keyed
// parser node, a positional binary stream and another object of the same kind. Both forms handle
// the base class part first and then the fields of the kind. A binary load fills a scratch object
// and hands it to Assign only after the whole form has been read, so the write order and the read
// order must match field for field. The particle kind also owns nested nodes and a script, which
// is compiled at its first run and kept until a load or copy drops it.
KVR_PROPERTY_SLOT_ACCESSORS(SoundProperty)
KVR_PROPERTY_SLOT_ACCESSORS(PFXProperty)
KVR_PROPERTY_SLOT_ACCESSORS(FrameAnimationProperty)

namespace {

// The node's children copied into ATarget, which is emptied first.
void CopyChildren(TKVRParserStruct& ATarget, const TKVRParserStruct* ASource) {
  // ATarget must not be the node ASource points to, because the clearing comes first and would
  // empty the source too. A nil source leaves the target empty, so a missing section resets the
  // settings instead of keeping the old ones.
  ATarget.Clear();
  if (ASource) ATarget.AssignStruct(ASource, true);
}

// A node of its own holding a copy of the source's children; nil for a nil source.
std::unique_ptr<TKVRParserStruct> CopyOfNode(const TKVRParserStruct* ASource) {
  // Nil is kept apart from an empty node, so that a holder can tell "no such section" from "a
  // section without children".
  if (!ASource) return nullptr;
  auto node = std::make_unique<TKVRParserStruct>();
  node->AssignStruct(ASource, true);
  return node;
}

// The optional node of the binary form: a flag byte, then the node when the flag is 1.
void WriteOptionalNode(TXPropertyWriter& AWriter, const TKVRParserStruct* ANode) {
  // The flag is written with Bool but read back with Byte in ReadOptionalNode, so true has to stay
  // a single byte of value 1.
  AWriter.Bool(ANode != nullptr);
  if (ANode) ANode->SaveToBinaryStream(AWriter.Stream());
}

// Turns the false result of a failed node load into an exception. It leaves through ReadFields and
// LoadFromStream before Assign is reached, so the property being loaded keeps its values.
void ReadNode(TXPropertyReader& AReader, TKVRParserStruct& ANode) {
  if (!ANode.LoadFromBinaryStream(AReader.Embedded("PFXProperty")))
    throw EReadError("Stream read error (PFXProperty node)");
}

std::unique_ptr<TKVRParserStruct> ReadOptionalNode(TXPropertyReader& AReader) {
  // With any flag other than 1 no node is read and the next field is taken from right behind this
  // byte. A flag of 0 therefore uses up one byte, and a flag of 1 is followed by the node itself.
  if (AReader.Byte() != 1) return nullptr;
  auto node = std::make_unique<TKVRParserStruct>();
  ReadNode(AReader, *node);
  return node;
}

}  // namespace

// ---- Sound ----

void TXSoundProperty::ExchangeKeys(TKVRParserStruct& S) {
  // The calls get no direction here, it comes from S. One list thus serves both load and save, and
  // a key added here is covered both ways.
  S.ExchangeString(SoundLibraryName, "SoundLibraryName");
  S.ExchangeString(SoundSourceName, "SoundSourceName");
  S.ExchangeSingle(SoundRadius, "SoundRadius");
  S.ExchangeSingle(SoundVolume, "SoundVolume");
}

bool TXSoundProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // The base class goes first and S is dereferenced only once it has returned true. After a false
  // result the sound fields are unchanged.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXSoundProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXSoundProperty::CopyFrom(const TXSoundProperty& s) {
  SoundLibraryName = s.SoundLibraryName;
  SoundSourceName = s.SoundSourceName;
  SoundRadius = s.SoundRadius;
  SoundVolume = s.SoundVolume;
}

// Supplies Assign and TryAssign, which the class declares but which are not written out here. A
// new field has to be added to CopyFrom by hand, and to ExchangeKeys and both stream methods as
// well.
KVR_PROPERTY_COPY_OPERATIONS(SoundProperty)

void TXSoundProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  // The base part is already in the stream at this point, and this writer continues right behind
  // it on the same stream.
  TXPropertyWriter w(*AStream);
  w.String(SoundLibraryName);
  w.String(SoundSourceName);
  w.Single(SoundRadius);
  w.Single(SoundVolume);
}

void TXSoundProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into an object of its own: a damaged form changes nothing.
  TXSoundProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  read.SoundLibraryName = r.String();
  read.SoundSourceName = r.String();
  // Values are matched by position alone. If radius and volume were swapped on one side only, a
  // radius of 5 and a volume of 1 would come back as radius 1 and volume 5 without a read error,
  // since both are singles.
  read.SoundRadius = r.Single();
  read.SoundVolume = r.Single();
  // Has to stay ahead of Assign: an exception raised here still finds the property with its old
  // values.
  r.Finish("SoundProperty");
  Assign(&read);
}

// ---- Particles ----

TXPFXProperty::TXPFXProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner),
      FBehaviourStruct(std::make_unique<TKVRParserStruct>()),
      FEffectStruct(std::make_unique<TKVRParserStruct>()) {}

TXPFXProperty::~TXPFXProperty() = default;

// Gives up the property's own reference only. A run in progress holds another one in
// ExecuteRunCode, so the program lives until that run returns.
void TXPFXProperty::FreeRunProg() { FRunProg.reset(); }

bool TXPFXProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  S->ExchangeInteger(LibSourceID, "LibSourceID");
  S->ExchangeString(LibSourceName, "LibSourceName");
  S->ExchangeString(LibManagerName, "LibManagerName");
  S->ExchangeString(BehaviourClass, "BehaviourClass");
  // This node and the one for EffectStruct are refilled in place, so references from
  // BehaviourStruct() and EffectStruct() remain valid across a load.
  CopyChildren(*FBehaviourStruct, S->FindChild("BehaviourStruct"));
  S->ExchangeString(EffectClass, "EffectClass");
  CopyChildren(*FEffectStruct, S->FindChild("EffectStruct"));
  S->ExchangeBoolean(BehavioursStored, "BehavioursStored");
  S->ExchangeBoolean(EffectsStored, "EffectsStored");
  // Effects and Behaviours are replaced by new nodes, or by nil when the child is missing.
  // Pointers obtained earlier from Effects() or Behaviours() dangle after a load or copy and must
  // be fetched again.
  FEffects = CopyOfNode(S->FindChild("Effects"));
  FBehaviours = CopyOfNode(S->FindChild("Behaviours"));
  RunCode = S->ReadText("RunCode", {}, true);
  // The code may have changed: it is compiled again at its next run.
  FreeRunProg();
  return true;
}

bool TXPFXProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->WriteInteger("LibSourceID", LibSourceID);
  S->WriteString("LibSourceName", LibSourceName);
  S->WriteString("LibManagerName", LibManagerName);
  S->WriteString("BehaviourClass", BehaviourClass);
  CopyChildren(*S->ForceChild("BehaviourStruct"), FBehaviourStruct.get());
  S->WriteString("EffectClass", EffectClass);
  CopyChildren(*S->ForceChild("EffectStruct"), FEffectStruct.get());
  S->WriteBoolean("BehavioursStored", BehavioursStored);
  S->WriteBoolean("EffectsStored", EffectsStored);
  // A node without children creates no section, so in a fresh S an empty node is left out just
  // like nil, and loading it back gives nil. The binary form differs: it writes an empty node with
  // flag 1.
  if (FEffects && FEffects->GetCount() > 0) CopyChildren(*S->ForceChild("Effects"), FEffects.get());
  if (FBehaviours && FBehaviours->GetCount() > 0) CopyChildren(*S->ForceChild("Behaviours"), FBehaviours.get());
  if (!RunCode.empty()) {
    S->WriteText("RunCode", RunCode, true);
    // The code stays in the form it reads back in: each line ended by a line break.
    RunCode = S->ReadText("RunCode", {}, true);
  }
  return true;
}

// The source must be another object, since CopyChildren empties its target before it copies. All
// nodes are deep copies, so the two properties share no settings afterwards.
void TXPFXProperty::CopyFrom(const TXPFXProperty& s) {
  LibSourceID = s.LibSourceID;
  LibSourceName = s.LibSourceName;
  LibManagerName = s.LibManagerName;
  BehaviourClass = s.BehaviourClass;
  CopyChildren(*FBehaviourStruct, s.FBehaviourStruct.get());
  EffectClass = s.EffectClass;
  CopyChildren(*FEffectStruct, s.FEffectStruct.get());
  BehavioursStored = s.BehavioursStored;
  EffectsStored = s.EffectsStored;
  FEffects = CopyOfNode(s.FEffects.get());
  FBehaviours = CopyOfNode(s.FBehaviours.get());
  // The compiled program belongs to the old RunCode. If it stayed, ExecuteRunCode would go on
  // running the previous code.
  FreeRunProg();
  RunCode = s.RunCode;
}

KVR_PROPERTY_COPY_OPERATIONS(PFXProperty)

void TXPFXProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  // No key names go into this form, so ReadFields must take the fields in exactly this order and
  // with the same types.
  w.Int(LibSourceID);
  w.String(LibSourceName);
  w.String(LibManagerName);
  w.String(BehaviourClass);
  FBehaviourStruct->SaveToBinaryStream(*AStream);
  w.String(EffectClass);
  FEffectStruct->SaveToBinaryStream(*AStream);
  w.Bool(BehavioursStored);
  w.Bool(EffectsStored);
  WriteOptionalNode(w, FEffects.get());
  WriteOptionalNode(w, FBehaviours.get());
  w.String(RunCode);
}

void TXPFXProperty::ReadFields(TXPropertyReader& r) {
  // Runs on the scratch object of LoadFromStream and may raise halfway through, leaving that
  // object partly filled. Calling it on a live property would lose this protection.
  ReadBase(r);
  LibSourceID = r.Int();
  LibSourceName = r.String();
  LibManagerName = r.String();
  BehaviourClass = r.String();
  ReadNode(r, *FBehaviourStruct);
  EffectClass = r.String();
  ReadNode(r, *FEffectStruct);
  BehavioursStored = r.Bool();
  EffectsStored = r.Bool();
  FEffects = ReadOptionalNode(r);
  FBehaviours = ReadOptionalNode(r);
  RunCode = r.String();
}

void TXPFXProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXPFXProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("PFXProperty");
  // Takes the nodes and the code over and frees the compiled program.
  Assign(&read);
}

void TXPFXProperty::ExecuteRunCode(TXScriptGameObject* AObject) {
  if (RunCode.empty()) return;
  TXDMScript* m = GetDMScript();
  // Only the presence of a program is tested, not whether it matches the text. Code that gives
  // RunCode a new meaning must therefore also call FreeRunProg.
  if (!FRunProg) {
    // The unique_ptr takes ownership of the result at once, so a program returned together with
    // errors is freed at the end of this block and not kept.
    std::unique_ptr<TDSProgram> program(m->CompileCode(RunCode));
    if (program && !m->HasErrors) {
      FRunProg = std::move(program);
    } else {
      // RunProg stays nil: the next call compiles again.
      const std::string first = m->Errors.empty() ? std::string() : ": " + m->Errors[0];
      // Only the first error is appended: with "x" as Errors[0] the text ends in "RunCode: x", and
      // with an empty list it ends in "RunCode". As nothing is kept after a failure, the message
      // is logged again at each further call.
      DebugLogError("Compile script error: PFXProperty.RunCode" + first);
    }
  }
  if (!FRunProg) return;
  // The code may free this property (a reload of its class, the object going): the run holds the
  // program itself and nothing of the property is touched once it returns.
  const std::shared_ptr<TDSProgram> program = FRunProg;
  m->RunInObjectContext(program.get(), AObject);
}

// ---- Frame animation ----

void TXFrameAnimationProperty::ExchangeKeys(TKVRParserStruct& S, bool AWriting) {
  S.ExchangeString(DefaultFrameAnimationName, "DefaultFrameAnimationName");
  ExchangePropertyEnum(S, "DefaultFrameAnimationMode", cActorAnimationModeNames, DefaultFrameAnimationMode);
  ExchangePropertyEnum(S, "FrameAnimationSynchronizeOption", cXFrameAnimationSynchronizeOptionNames,
                       FrameAnimationSynchronizeOption);
  S.ExchangeBoolean(FrameAnimationSwitchChildren, "FrameAnimationSwitchChildren");
  S.ExchangeString(DefaultFrameAnimationCycles, "DefaultFrameAnimationCycles");
  // Unlike the Exchange calls above, TXDirectKeys has to be told the direction. AWriting must
  // therefore agree with the direction S is working in, which is why load passes false and save
  // passes true.
  TXDirectKeys k(S, AWriting);
  k.String("FrameAnimationCyclesLibName", FrameAnimationCyclesLibName, FrameAnimationCyclesLibName);
  k.Enum("RandomOffsetFrameAnimationCycles", RandomOffsetFrameAnimationCycles,
         cXAnimationControllerSwitchAnimationNames, acsaDefault, acsaDefault);
  k.Enum("RandomOffsetFrameAnimation", RandomOffsetFrameAnimation, cXAnimationControllerSwitchAnimationNames,
         acsaDefault, acsaDefault);
}

bool TXFrameAnimationProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S, false);
  return true;
}

bool TXFrameAnimationProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S, true);
  return true;
}

void TXFrameAnimationProperty::CopyFrom(const TXFrameAnimationProperty& s) {
  DefaultFrameAnimationName = s.DefaultFrameAnimationName;
  DefaultFrameAnimationMode = s.DefaultFrameAnimationMode;
  FrameAnimationSynchronizeOption = s.FrameAnimationSynchronizeOption;
  FrameAnimationSwitchChildren = s.FrameAnimationSwitchChildren;
  DefaultFrameAnimationCycles = s.DefaultFrameAnimationCycles;
  FrameAnimationCyclesLibName = s.FrameAnimationCyclesLibName;
  RandomOffsetFrameAnimationCycles = s.RandomOffsetFrameAnimationCycles;
  RandomOffsetFrameAnimation = s.RandomOffsetFrameAnimation;
}

KVR_PROPERTY_COPY_OPERATIONS(FrameAnimationProperty)

void TXFrameAnimationProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.String(DefaultFrameAnimationName);
  // Enum values are stored as one-byte ordinals here, while the parser form uses the name tables.
  // Inserting or reordering enumerators would change the meaning of streams already written.
  w.Byte(DefaultFrameAnimationMode);
  w.Byte(FrameAnimationSynchronizeOption);
  w.Bool(FrameAnimationSwitchChildren);
  w.String(DefaultFrameAnimationCycles);
  w.String(FrameAnimationCyclesLibName);
  w.Byte(RandomOffsetFrameAnimationCycles);
  w.Byte(RandomOffsetFrameAnimation);
}

void TXFrameAnimationProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXFrameAnimationProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  read.DefaultFrameAnimationName = r.String();
  // The cast checks nothing by itself. Ordinal is given the number of names as its limit, so the
  // name table and the enum must stay in step, here and for the three enums below.
  read.DefaultFrameAnimationMode = TActorAnimationMode(r.Ordinal(std::size(cActorAnimationModeNames)));
  read.FrameAnimationSynchronizeOption =
      TXFrameAnimationSynchronizeOption(r.Ordinal(std::size(cXFrameAnimationSynchronizeOptionNames)));
  read.FrameAnimationSwitchChildren = r.Bool();
  read.DefaultFrameAnimationCycles = r.String();
  read.FrameAnimationCyclesLibName = r.String();
  read.RandomOffsetFrameAnimationCycles =
      TXAnimationControllerSwitchAnimation(r.Ordinal(std::size(cXAnimationControllerSwitchAnimationNames)));
  read.RandomOffsetFrameAnimation =
      TXAnimationControllerSwitchAnimation(r.Ordinal(std::size(cXAnimationControllerSwitchAnimationNames)));
  r.Finish("FrameAnimationProperty");
  Assign(&read);
}

}  // namespace kvr
