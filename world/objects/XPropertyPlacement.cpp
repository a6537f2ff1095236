// The placement kinds: scale, direction and up, dispersion and offset.
#include "world/objects/XPropertyPlacement.h"

#include "core/rtl/RtlStream.h"

namespace kvr {

// Carries the settings of four placement kinds between a parser section with named keys, a binary
// stream with fields in a fixed order, and another object of the same kind. Each kind follows one
// scheme: the base class handles its shared fields first, then the kind's own fields follow. A
// stream load fills a scratch object and hands it over through Assign, so CopyFrom has to name
// each field the stream carries. A new field therefore belongs in the section code, in CopyFrom,
// and at the same position in both stream methods.
KVR_PROPERTY_SLOT_ACCESSORS(ScaleProperty)
KVR_PROPERTY_SLOT_ACCESSORS(DirectionUpProperty)
KVR_PROPERTY_SLOT_ACCESSORS(DispersitionProperty)
KVR_PROPERTY_SLOT_ACCESSORS(OffsetProperty)

namespace {

// A four-float vector of the binary form (16 bytes).
void WriteVector4(TXPropertyWriter& AWriter, const TVector4f& V) {
  // The order X, Y, Z, W is the stored form, so ReadVector4 has to take the floats back in exactly
  // this order.
  AWriter.Single(V.X);
  AWriter.Single(V.Y);
  AWriter.Single(V.Z);
  AWriter.Single(V.W);
}

TVector4f ReadVector4(TXPropertyReader& AReader) {
  // Each component gets a statement of its own because a read advances the stream; as arguments of
  // a single call the reads could run in any order and mix up the components.
  TVector4f v;
  v.X = AReader.Single();
  v.Y = AReader.Single();
  v.Z = AReader.Single();
  v.W = AReader.Single();
  return v;
}

}  // namespace

// ---- Scale ----

void TXScaleProperty::ExchangeKeys(TKVRParserStruct& S) {
  // One list of keys serves both loading and saving: the section decides whether a call fills the
  // field or writes it out, so the key names cannot drift apart.
  S.ExchangeAffineVector(DefaultScale, "DefaultScale");
  S.ExchangeBoolean(RandomScale, "RandomScale");
  S.ExchangeSingle(MinScaleFactor, "MinScaleFactor");
  S.ExchangeSingle(MaxScaleFactor, "MaxScaleFactor");
  S.ExchangeSingle(DefaultScaleFactor, "DefaultScaleFactor");
}

bool TXScaleProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // The base goes first and can refuse; the scale fields then keep their values, and S is
  // dereferenced only after the base has accepted it.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXScaleProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXScaleProperty::CopyFrom(const TXScaleProperty& s) {
  // Only the fields of this kind are copied here; shared ones such as Enabled and Static are the
  // base class's part.
  DefaultScale = s.DefaultScale;
  RandomScale = s.RandomScale;
  MinScaleFactor = s.MinScaleFactor;
  MaxScaleFactor = s.MaxScaleFactor;
  DefaultScaleFactor = s.DefaultScaleFactor;
}

// Supplies the bodies of Assign and TryAssign for this kind around CopyFrom; LoadFromStream needs
// that Assign to take over what it read.
KVR_PROPERTY_COPY_OPERATIONS(ScaleProperty)

void TXScaleProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  // The base part has to lead, since ReadBase takes it back before any field of this kind.
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Vector(DefaultScale);
  w.Bool(RandomScale);
  w.Single(MinScaleFactor);
  w.Single(MaxScaleFactor);
  w.Single(DefaultScaleFactor);
}

void TXScaleProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into an object of its own: a damaged form changes nothing.
  TXScaleProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  // The stream carries no keys, so these reads must follow SaveToStream field by field. Exchanging
  // the minimum and maximum here would raise no error and simply swap the range.
  read.DefaultScale = r.Vector();
  read.RandomScale = r.Bool();
  read.MinScaleFactor = r.Single();
  read.MaxScaleFactor = r.Single();
  read.DefaultScaleFactor = r.Single();
  // Finish comes before Assign, so an error raised by it or by an earlier read leaves this object
  // as it was.
  r.Finish("ScaleProperty");
  Assign(&read);
}

// ---- Direction and up ----

void TXDirectionUpProperty::ExchangeKeys(TKVRParserStruct& S) {
  // The count 3 is what leaves W alone: reading 1, 0, 0 into the default {0, 0, 1, 0} gives {1, 0,
  // 0, 0}.
  S.ExchangeVector(DefaultDirection, "DefaultDirection", 3);
  S.ExchangeVector(DefaultUp, "DefaultUp", 3);
  S.ExchangeBoolean(RandomPitchAngle, "RandomPitchAngle");
  S.ExchangeSingle(DefaultPitchAngle, "DefaultPitchAngle");
  S.ExchangeSingle(DeltaPitchAngle, "DeltaPitchAngle");
  S.ExchangeBoolean(RandomRollAngle, "RandomRollAngle");
  S.ExchangeSingle(DefaultRollAngle, "DefaultRollAngle");
  S.ExchangeSingle(DeltaRollAngle, "DeltaRollAngle");
  S.ExchangeBoolean(RandomTurnAngle, "RandomTurnAngle");
  S.ExchangeSingle(DefaultTurnAngle, "DefaultTurnAngle");
  S.ExchangeSingle(DeltaTurnAngle, "DeltaTurnAngle");
}

bool TXDirectionUpProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXDirectionUpProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXDirectionUpProperty::CopyFrom(const TXDirectionUpProperty& s) {
  // Whole vectors are copied, W included, unlike in the section exchange. The copying constructor
  // in the header also uses this function, after its base constructor has dealt with the shared
  // part.
  DefaultDirection = s.DefaultDirection;
  DefaultUp = s.DefaultUp;
  RandomPitchAngle = s.RandomPitchAngle;
  DefaultPitchAngle = s.DefaultPitchAngle;
  DeltaPitchAngle = s.DeltaPitchAngle;
  RandomRollAngle = s.RandomRollAngle;
  DefaultRollAngle = s.DefaultRollAngle;
  DeltaRollAngle = s.DeltaRollAngle;
  RandomTurnAngle = s.RandomTurnAngle;
  DefaultTurnAngle = s.DefaultTurnAngle;
  DeltaTurnAngle = s.DeltaTurnAngle;
}

KVR_PROPERTY_COPY_OPERATIONS(DirectionUpProperty)

void TXDirectionUpProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  // The two vectors take 32 bytes, 16 each, ahead of the angles.
  WriteVector4(w, DefaultDirection);
  WriteVector4(w, DefaultUp);
  w.Bool(RandomPitchAngle);
  w.Single(DefaultPitchAngle);
  w.Single(DeltaPitchAngle);
  w.Bool(RandomRollAngle);
  w.Single(DefaultRollAngle);
  w.Single(DeltaRollAngle);
  w.Bool(RandomTurnAngle);
  w.Single(DefaultTurnAngle);
  w.Single(DeltaTurnAngle);
}

void TXDirectionUpProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXDirectionUpProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  read.DefaultDirection = ReadVector4(r);
  read.DefaultUp = ReadVector4(r);
  // The angles come in the groups pitch, roll and turn, each as flag, default and delta. The
  // groups have the same layout, so reading them in another order would put roll values into pitch
  // without an error.
  read.RandomPitchAngle = r.Bool();
  read.DefaultPitchAngle = r.Single();
  read.DeltaPitchAngle = r.Single();
  read.RandomRollAngle = r.Bool();
  read.DefaultRollAngle = r.Single();
  read.DeltaRollAngle = r.Single();
  read.RandomTurnAngle = r.Bool();
  read.DefaultTurnAngle = r.Single();
  read.DeltaTurnAngle = r.Single();
  r.Finish("DirectionUpProperty");
  Assign(&read);
}

// ---- Dispersion ----

void TXDispersitionProperty::ExchangeKeys(TKVRParserStruct& S) {
  S.ExchangeBoolean(RandomDispersition, "RandomDispersition");
  S.ExchangeSingle(DefaultDispersition, "DefaultDispersition");
  S.ExchangeSingle(MaxDispersition, "MaxDispersition");
}

bool TXDispersitionProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXDispersitionProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXDispersitionProperty::CopyFrom(const TXDispersitionProperty& s) {
  RandomDispersition = s.RandomDispersition;
  DefaultDispersition = s.DefaultDispersition;
  MaxDispersition = s.MaxDispersition;
}

KVR_PROPERTY_COPY_OPERATIONS(DispersitionProperty)

void TXDispersitionProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  // LoadFromStream calls Finish straight after the third of these values, so a further field has
  // to be added to the writing and the reading together.
  w.Bool(RandomDispersition);
  w.Single(DefaultDispersition);
  w.Single(MaxDispersition);
}

void TXDispersitionProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXDispersitionProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  read.RandomDispersition = r.Bool();
  read.DefaultDispersition = r.Single();
  read.MaxDispersition = r.Single();
  r.Finish("DispersitionProperty");
  Assign(&read);
}

// ---- Offset ----

bool TXOffsetProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  // Loading has steps that saving lacks, the enum fallback and the derived AutoExt, so the two
  // methods list the keys separately and the names must be kept equal in both.
  S->ExchangeAffineVector(Offset, "Offset");
  S->ExchangeBoolean(AutoOffset, "AutoOffset");
  // A newly made object holds ocoNone, so a section without this key changes the option to
  // ocoTerrain instead of keeping it.
  OffsetCollideOption = TXOffsetOption(ReadPropertyEnum(*S, "OffsetCollideOption", cXOffsetOptionNames, ocoTerrain,
                                                        ocoTerrain));
  S->ExchangeBoolean(AutoPlateauTerrain, "AutoPlateauTerrain");
  S->ExchangeSingle(AutoPlateauTerrainRadius, "AutoPlateauTerrainRadius");
  S->ExchangeBoolean(AutoNormalizeTerrain, "AutoNormalizeTerrain");
  S->ExchangeBoolean(AutoDirectToCenter, "AutoDirectToCenter");
  // This has to follow the three flags, as the fallback uses their new values. Without the key,
  // AutoNormalizeTerrain alone being true gives AutoExt true, and three false flags give false. A
  // key that is present wins over the flags, even when it holds false.
  if (S->FindChild("AutoExt"))
    AutoExt = S->ReadBoolean("AutoExt", AutoExt);
  else
    AutoExt = AutoPlateauTerrain || AutoNormalizeTerrain || AutoDirectToCenter;
  return true;
}

bool TXOffsetProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->WriteAffineVector("Offset", Offset);
  S->WriteBoolean("AutoOffset", AutoOffset);
  WritePropertyEnum(*S, "OffsetCollideOption", cXOffsetOptionNames, OffsetCollideOption);
  // Written on each save, so a reload takes this value and not the derived one. Standing before
  // the three flags does no harm, because keys are found by name.
  S->WriteBoolean("AutoExt", AutoExt);
  S->WriteBoolean("AutoPlateauTerrain", AutoPlateauTerrain);
  S->WriteSingle("AutoPlateauTerrainRadius", AutoPlateauTerrainRadius);
  S->WriteBoolean("AutoNormalizeTerrain", AutoNormalizeTerrain);
  S->WriteBoolean("AutoDirectToCenter", AutoDirectToCenter);
  return true;
}

void TXOffsetProperty::CopyFrom(const TXOffsetProperty& s) {
  Offset = s.Offset;
  AutoOffset = s.AutoOffset;
  OffsetCollideOption = s.OffsetCollideOption;
  AutoExt = s.AutoExt;
  AutoPlateauTerrain = s.AutoPlateauTerrain;
  AutoPlateauTerrainRadius = s.AutoPlateauTerrainRadius;
  AutoNormalizeTerrain = s.AutoNormalizeTerrain;
  AutoDirectToCenter = s.AutoDirectToCenter;
}

KVR_PROPERTY_COPY_OPERATIONS(OffsetProperty)

void TXOffsetProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Vector(Offset);
  w.Bool(AutoOffset);
  // The stream holds the option's number in one byte where the section holds its name, so
  // renumbering the options would change the meaning of streams already stored.
  w.Byte(OffsetCollideOption);
  w.Bool(AutoPlateauTerrain);
  w.Single(AutoPlateauTerrainRadius);
  w.Bool(AutoNormalizeTerrain);
  w.Bool(AutoDirectToCenter);
  w.Bool(AutoExt);
}

void TXOffsetProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXOffsetProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  read.Offset = r.Vector();
  read.AutoOffset = r.Bool();
  // The number is read against the size of the name table, which therefore needs an entry for each
  // option.
  read.OffsetCollideOption = TXOffsetOption(r.Ordinal(std::size(cXOffsetOptionNames)));
  read.AutoPlateauTerrain = r.Bool();
  read.AutoPlateauTerrainRadius = r.Single();
  read.AutoNormalizeTerrain = r.Bool();
  read.AutoDirectToCenter = r.Bool();
  // Taken as stored and last, as SaveToStream writes it; the stream form has no derived value.
  read.AutoExt = r.Bool();
  r.Finish("OffsetProperty");
  Assign(&read);
}

}  // namespace kvr
