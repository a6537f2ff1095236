/*
 * Stores named looks of sky, clock, clouds, air and lights, and drives a target environment from
 * them, either in one go or gradually. Patterns come from a parser tree, whose keys are handled by
 * one exchange routine for both directions, or are captured from the target. A blend first records
 * the target's present look and lights as a fixed origin, then each progress step interpolates
 * from that origin to the chosen pattern and pushes the result to the target. The step that
 * reaches 1 applies the pattern outright and clears the blend index. That index, together with a
 * positive interval, is what marks a blend as running, so it must be reset whenever the list is
 * replaced.
 */
#include "terrain/XLightPatterns.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/logic/XDateTimeManager.h"

namespace kvr {

namespace {

// Vectors and colours are stored as the children "X", "Y", "Z" (and "W") of their key.
TVector4f ReadXYZW(const TKVRParserStruct& ANode, const std::string& AKey, const TVector4f& ADefault) {
  // Each component falls back on its own, so a node holding just "X" yields the stored X with the
  // default Y, Z and W.
  return {ANode.ReadSingle(AKey + ".X", ADefault.X), ANode.ReadSingle(AKey + ".Y", ADefault.Y),
          ANode.ReadSingle(AKey + ".Z", ADefault.Z), ANode.ReadSingle(AKey + ".W", ADefault.W)};
}

void WriteXYZW(TKVRParserStruct& ANode, const std::string& AKey, const TVector4f& AValue) {
  ANode.WriteSingle(AKey + ".X", AValue.X);
  ANode.WriteSingle(AKey + ".Y", AValue.Y);
  ANode.WriteSingle(AKey + ".Z", AValue.Z);
  ANode.WriteSingle(AKey + ".W", AValue.W);
}

TAffineVector ReadXYZ(const TKVRParserStruct& ANode, const std::string& AKey, const TAffineVector& ADefault) {
  return {ANode.ReadSingle(AKey + ".X", ADefault.X), ANode.ReadSingle(AKey + ".Y", ADefault.Y),
          ANode.ReadSingle(AKey + ".Z", ADefault.Z)};
}

void WriteXYZ(TKVRParserStruct& ANode, const std::string& AKey, const TAffineVector& AValue) {
  ANode.WriteSingle(AKey + ".X", AValue.X);
  ANode.WriteSingle(AKey + ".Y", AValue.Y);
  ANode.WriteSingle(AKey + ".Z", AValue.Z);
}

// Exchanges every value of a look with a node: reading takes the look's values as defaults.
struct TLookExchange {
  // Set one of the two pointers before calling any method. Write is tested first, and with neither
  // set the read branch would dereference nil.
  TKVRParserStruct* Write = nullptr;
  const TKVRParserStruct* Read = nullptr;

  // The reference serves both directions: writing leaves AValue untouched, while reading passes it
  // as the default and then overwrites it. A missing key therefore keeps what the caller had put
  // there.
  void Float(const char* AKey, float& AValue) {
    if (Write) Write->WriteSingle(AKey, AValue);
    else AValue = Read->ReadSingle(AKey, AValue);
  }
  void Int(const char* AKey, int32_t& AValue) {
    if (Write) Write->WriteInteger(AKey, AValue);
    else AValue = Read->ReadInteger(AKey, AValue);
  }
  void Bool(const char* AKey, bool& AValue) {
    if (Write) Write->WriteBoolean(AKey, AValue);
    else AValue = Read->ReadBoolean(AKey, AValue);
  }
  void Vector(const char* AKey, TVector4f& AValue) {
    if (Write) WriteXYZW(*Write, AKey, AValue);
    else AValue = ReadXYZW(*Read, AKey, AValue);
  }
  void Affine(const char* AKey, TAffineVector& AValue) {
    if (Write) WriteXYZ(*Write, AKey, AValue);
    else AValue = ReadXYZ(*Read, AKey, AValue);
  }
  // The prefix is joined to the field name without a separator, so "SkyUp" gives keys such as
  // "SkyUpStartAngle". The temporary string behind c_str() lives until the call returns.
  void Band(const std::string& APrefix, TXSkyBandValues& ABand) {
    Float((APrefix + "StartAngle").c_str(), ABand.StartAngle);
    Float((APrefix + "StopAngle").c_str(), ABand.StopAngle);
    Vector((APrefix + "StartColor").c_str(), ABand.StartColor);
    Vector((APrefix + "StopColor").c_str(), ABand.StopColor);
    Int((APrefix + "Slices").c_str(), ABand.Slices);
    Int((APrefix + "Stacks").c_str(), ABand.Stacks);
    Float((APrefix + "StartAngleUV").c_str(), ABand.StartAngleUV);
    Float((APrefix + "StopAngleUV").c_str(), ABand.StopAngleUV);
  }
  // Loading and saving both run through this one list, so a field added here is handled in both
  // directions. Changing a key text makes values saved under the old key fall back to their
  // defaults.
  void Look(TXLightLook& ALook) {
    TXSkyDomeValues& s = ALook.Sky;
    Bool("SkyVisible", s.Visible);
    Bool("SkyActive", s.Active);
    Band("SkyUp", s.Up);
    Band("SkyDown", s.Down);
    Bool("SkyStarsVisible", s.StarsVisible);
    Bool("SkyStarsActive", s.StarsActive);
    Bool("SkyStarsTwinkle", s.StarsTwinkle);
    Float("SkyStarsRadius", s.StarsRadius);
    Int("SkyStarsMaxStarsCount", s.StarsMaxStarsCount);
    Int("SkyStarsStartHour", s.StarsStartHour);
    Int("SkyStarsEndHour", s.StarsEndHour);
    Affine("SkyScaleFactor", s.ScaleFactor);
    Float("SkyFocalLength", s.FocalLength);
    Float("SkySceneScaleX", s.SceneScaleX);
    Float("SkySceneScaleY", s.SceneScaleY);
    TXClockValues& c = ALook.Clock;
    Int("DateTimeYear", c.Year);
    Int("DateTimeMonth", c.Month);
    Int("DateTimeDay", c.Day);
    Int("DateTimeHour", c.Hour);
    Int("DateTimeMinute", c.Minute);
    Int("DateTimeSecond", c.Second);
    Bool("DateTimeEnable", c.Enable);
    TXCloudsBlockValues& k = ALook.Clouds;
    Float("CloudsBlockHorizon", k.Horizon);
    Float("CloudsBlockHeight", k.Height);
    Float("CloudsBlockSpeedFactor", k.SpeedFactor);
    Float("CloudsBlockFogDensity", k.FogDensity);
    Bool("CloudsBlockVisible", k.Visible);
    Bool("CloudsBlockActive", k.Active);
    TXAirValues& a = ALook.Air;
    Bool("AirActive", a.Active);
    Int("AirWeather", a.Weather);
    Int("AirWeatherTarget", a.WeatherTarget);
    Int("AirWeatherIntervalTarget", a.WeatherIntervalTarget);
    Bool("AirWeatherRandom", a.WeatherRandom);
    Int("AirWeatherRandomStart", a.WeatherRandomStart);
    Int("AirWeatherRandomEnd", a.WeatherRandomEnd);
    Bool("AirWindRandom", a.WindRandom);
    Vector("AirWindVector", a.WindVector);
    Vector("AirWindVectorTarget", a.WindVectorTarget);
    Int("AirWindIntervalTarget", a.WindIntervalTarget);
  }
};

// Blending: integers to the nearest integer of the lerp, booleans True when that of 0 and 1 is 1
// (halfway goes to the even integer, 0).
int32_t LerpInt(int32_t A, int32_t B, float T) { return int32_t(Round(Lerp(float(A), float(B), T))); }
// With T at 0.5 the result is False whichever side is True: a switch going off has already
// changed, one going on changes just after halfway.
bool LerpBool(bool A, bool B, float T) { return Round(Lerp(A ? 1.0f : 0.0f, B ? 1.0f : 0.0f, T)) == 1; }

// The values are matched to the struct's fields by position. Reordering the fields of
// TXSkyBandValues without reordering this list would compile and silently swap angles or colours.
TXSkyBandValues LerpBand(const TXSkyBandValues& A, const TXSkyBandValues& B, float T) {
  return {Lerp(A.StartAngle, B.StartAngle, T), Lerp(A.StopAngle, B.StopAngle, T),
          VectorLerp(A.StartColor, B.StartColor, T), VectorLerp(A.StopColor, B.StopColor, T),
          LerpInt(A.Slices, B.Slices, T), LerpInt(A.Stacks, B.Stacks, T),
          Lerp(A.StartAngleUV, B.StartAngleUV, T), Lerp(A.StopAngleUV, B.StopAngleUV, T)};
}

// Fields are assigned by name, so a field added to the struct but forgotten here would show the
// struct's default during a blend, belonging to neither side.
TXSkyDomeValues LerpSky(const TXSkyDomeValues& A, const TXSkyDomeValues& B, float T) {
  TXSkyDomeValues r;
  r.Visible = LerpBool(A.Visible, B.Visible, T);
  r.Active = LerpBool(A.Active, B.Active, T);
  r.Up = LerpBand(A.Up, B.Up, T);
  r.Down = LerpBand(A.Down, B.Down, T);
  r.StarsVisible = LerpBool(A.StarsVisible, B.StarsVisible, T);
  r.StarsActive = LerpBool(A.StarsActive, B.StarsActive, T);
  r.StarsTwinkle = LerpBool(A.StarsTwinkle, B.StarsTwinkle, T);
  r.StarsRadius = Lerp(A.StarsRadius, B.StarsRadius, T);
  r.StarsMaxStarsCount = LerpInt(A.StarsMaxStarsCount, B.StarsMaxStarsCount, T);
  r.StarsStartHour = LerpInt(A.StarsStartHour, B.StarsStartHour, T);
  r.StarsEndHour = LerpInt(A.StarsEndHour, B.StarsEndHour, T);
  r.ScaleFactor = AffineVectorLerp(A.ScaleFactor, B.ScaleFactor, T);
  r.FocalLength = Lerp(A.FocalLength, B.FocalLength, T);
  r.SceneScaleX = Lerp(A.SceneScaleX, B.SceneScaleX, T);
  r.SceneScaleY = Lerp(A.SceneScaleY, B.SceneScaleY, T);
  return r;
}

// Positional like LerpBand: four floats, then the two booleans, in the declaration order of
// TXCloudsBlockValues.
TXCloudsBlockValues LerpClouds(const TXCloudsBlockValues& A, const TXCloudsBlockValues& B, float T) {
  return {Lerp(A.Horizon, B.Horizon, T), Lerp(A.Height, B.Height, T), Lerp(A.SpeedFactor, B.SpeedFactor, T),
          Lerp(A.FogDensity, B.FogDensity, T), LerpBool(A.Visible, B.Visible, T), LerpBool(A.Active, B.Active, T)};
}

// Integer fields pass through the numbers between the two sides. Weather going from 1 to 4 is 2 at
// T 0.5, since 2.5 rounds to the even integer, and reaches 3 soon after.
TXAirValues LerpAir(const TXAirValues& A, const TXAirValues& B, float T) {
  TXAirValues r;
  r.Active = LerpBool(A.Active, B.Active, T);
  r.Weather = LerpInt(A.Weather, B.Weather, T);
  r.WeatherTarget = LerpInt(A.WeatherTarget, B.WeatherTarget, T);
  r.WeatherIntervalTarget = LerpInt(A.WeatherIntervalTarget, B.WeatherIntervalTarget, T);
  r.WeatherRandom = LerpBool(A.WeatherRandom, B.WeatherRandom, T);
  r.WeatherRandomStart = LerpInt(A.WeatherRandomStart, B.WeatherRandomStart, T);
  r.WeatherRandomEnd = LerpInt(A.WeatherRandomEnd, B.WeatherRandomEnd, T);
  r.WindRandom = LerpBool(A.WindRandom, B.WindRandom, T);
  r.WindVector = VectorLerp(A.WindVector, B.WindVector, T);
  r.WindVectorTarget = VectorLerp(A.WindVectorTarget, B.WindVectorTarget, T);
  r.WindIntervalTarget = LerpInt(A.WindIntervalTarget, B.WindIntervalTarget, T);
  return r;
}

TXLightSourceData LerpLight(const TXLightSourceData& A, const TXLightSourceData& B, float T) {
  TXLightSourceData r;
  r.Position = VectorLerp(A.Position, B.Position, T);
  r.SpotDirection = VectorLerp(A.SpotDirection, B.SpotDirection, T);
  r.SpotExponent = Lerp(A.SpotExponent, B.SpotExponent, T);
  r.SpotCutOff = Lerp(A.SpotCutOff, B.SpotCutOff, T);
  r.ConstAttenuation = Lerp(A.ConstAttenuation, B.ConstAttenuation, T);
  r.LinearAttenuation = Lerp(A.LinearAttenuation, B.LinearAttenuation, T);
  r.QuadraticAttenuation = Lerp(A.QuadraticAttenuation, B.QuadraticAttenuation, T);
  r.Shining = LerpBool(A.Shining, B.Shining, T);
  r.Ambient = VectorLerp(A.Ambient, B.Ambient, T);
  r.Diffuse = VectorLerp(A.Diffuse, B.Diffuse, T);
  r.Specular = VectorLerp(A.Specular, B.Specular, T);
  // A style has no in-between value, so it switches whole. Side A holds up to and including 0.5,
  // the same boundary at which BlendLights changes its source list.
  r.LightStyle = T <= 0.5f ? A.LightStyle : B.LightStyle;
  return r;
}

// The light of a role; nil when the role's index names no light of the list.
const TXLightSourceData* RoleLight(const TXLightSourceDataList& AList, int32_t TXLightRoles::*ARole) {
  // Taking the role as a pointer to member lets BlendLights treat the four roles in one loop.
  // GetItem does the range check, so an index of -1 gives nil.
  return AList.GetItem(AList.Roles.*ARole);
}

// The look the target shows now.
TXLightLook CaptureLook(const TXLightPatternTarget& ATarget) {
  // Shared by pattern capture and by the start of a blend, so both record the same four parts. The
  // lights are not part of a look and have to be captured separately.
  TXLightLook look;
  look.Sky = ATarget.GetSkyDome();
  look.Clock = ATarget.GetClock();
  look.Clouds = ATarget.GetCloudsBlock();
  look.Air = ATarget.GetAir();
  return look;
}

}  // namespace

// ---- TXLightSourceDataList ----

TXLightSourceData* TXLightSourceDataList::Add() { return FItems.emplace_back(std::make_unique<TXLightSourceData>()).get(); }

// The negative test must come before the cast to size_t, which would turn -1 into a huge index.
// The list owns the light; the pointer survives later additions but not Clear.
TXLightSourceData* TXLightSourceDataList::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FItems[size_t(AIndex)].get() : nullptr;
}

void TXLightSourceDataList::LoadFromStruct(const TKVRParserStruct* ANode) {
  if (!ANode) return;
  // Reached only with a node present. If that node has no "lights" child the list stays empty, yet
  // the role indices below are still read.
  Clear();
  if (const TKVRParserStruct* lights = ANode->FindChild("lights")) {
    for (const TKVRParserStruct* n : lights->Children()) {
      TXLightSourceData& l = *Add();
      l.Position = ReadXYZW(*n, "Position", l.Position);
      l.SpotDirection = ReadXYZW(*n, "SpotDirection", l.SpotDirection);
      l.SpotExponent = n->ReadSingle("SpotExponent", l.SpotExponent);
      l.SpotCutOff = n->ReadSingle("SpotCutOff", l.SpotCutOff);
      l.ConstAttenuation = n->ReadSingle("ConstAttenuation", l.ConstAttenuation);
      l.LinearAttenuation = n->ReadSingle("LinearAttenuation", l.LinearAttenuation);
      l.QuadraticAttenuation = n->ReadSingle("QuadraticAttenuation", l.QuadraticAttenuation);
      l.Shining = n->ReadBoolean("Shining", l.Shining);
      l.Ambient = ReadXYZW(*n, "Ambient", l.Ambient);
      l.Diffuse = ReadXYZW(*n, "Diffuse", l.Diffuse);
      l.Specular = ReadXYZW(*n, "Specular", l.Specular);
      const std::string style = n->ReadString("LightStyle");
      // A name that matches none of the three leaves the style the new light was created with.
      for (int i = 0; i < 3; ++i)
        if (SameText(style, KVRLightStyleNames[i])) l.LightStyle = TLightStyle(i);
    }
  }
  // Clear empties the lights but not Roles, so a role key missing from the node keeps the value
  // the list had before loading.
  Roles.MainIndex = ANode->ReadInteger("MainIndex", Roles.MainIndex);
  Roles.ShadowIndex = ANode->ReadInteger("ShadowIndex", Roles.ShadowIndex);
  Roles.LensFlareIndex = ANode->ReadInteger("LensFlareIndex", Roles.LensFlareIndex);
  Roles.MoonIndex = ANode->ReadInteger("MoonIndex", Roles.MoonIndex);
  Roles.Attached = ANode->ReadBoolean("Attached", Roles.Attached);
}

void TXLightSourceDataList::SaveToStruct(TKVRParserStruct& ANode) const {
  TKVRParserStruct* lights = ANode.ForceChild("lights");
  for (const auto& item : FItems) {
    const TXLightSourceData& l = *item;
    // Loading goes through the children in sequence and ignores their names. The role indices
    // count positions in this sequence, so lights must be written in list order.
    TKVRParserStruct& n = *lights->ForceChild("*");
    WriteXYZW(n, "Position", l.Position);
    WriteXYZW(n, "SpotDirection", l.SpotDirection);
    n.WriteSingle("SpotExponent", l.SpotExponent);
    n.WriteSingle("SpotCutOff", l.SpotCutOff);
    n.WriteSingle("ConstAttenuation", l.ConstAttenuation);
    n.WriteSingle("LinearAttenuation", l.LinearAttenuation);
    n.WriteSingle("QuadraticAttenuation", l.QuadraticAttenuation);
    n.WriteBoolean("Shining", l.Shining);
    WriteXYZW(n, "Ambient", l.Ambient);
    WriteXYZW(n, "Diffuse", l.Diffuse);
    WriteXYZW(n, "Specular", l.Specular);
    // The clamp keeps the lookup inside the three names; a style of 5, for example, is written as
    // the last name.
    n.WriteString("LightStyle", KVRLightStyleNames[std::clamp<int>(l.LightStyle, 0, 2)]);
  }
  ANode.WriteInteger("MainIndex", Roles.MainIndex);
  ANode.WriteInteger("ShadowIndex", Roles.ShadowIndex);
  ANode.WriteInteger("LensFlareIndex", Roles.LensFlareIndex);
  ANode.WriteInteger("MoonIndex", Roles.MoonIndex);
  ANode.WriteBoolean("Attached", Roles.Attached);
}

void TXLightSourceDataList::CaptureFromEnvironment(const TXLightPatternTarget& ATarget) {
  Clear();
  for (int32_t i = 0; i < ATarget.LightCount(); ++i) *Add() = ATarget.GetLight(i);
  // The roles are indices into the lights just copied, so the two must be taken from the target
  // together.
  Roles = ATarget.GetLightRoles();
}

void TXLightSourceDataList::ApplyToEnvironment(TXLightPatternTarget& ATarget) const {
  // With equal counts the existing lights are overwritten in place. Otherwise the target's lights
  // are replaced first, because SetLight below needs a light at each index it is given.
  if (ATarget.LightCount() != Count()) {
    ATarget.RemoveAllLights();
    for (int32_t i = 0; i < Count(); ++i) ATarget.AddLight();
  }
  for (int32_t i = 0; i < Count(); ++i) ATarget.SetLight(i, *FItems[size_t(i)]);
  ATarget.SetLightRoles(Roles);
}

// ---- Lens flare snapshots ----

void TXLensFlareData::LoadFromFile(TXLightPatternTarget& ATarget, const std::string& AFileName) {
  std::string resolved;
  // Each of these refusals leaves an earlier snapshot and its file name as they were.
  if (AFileName.empty() || !ConfineFileName(AFileName, resolved) || !FileStreamExists(resolved)) return;
  // The target creates the snapshot object and this entry owns it from then on. When the target
  // gives none, Snapshot() stays nil and the next blend that uses the name tries again.
  if (!FSnapshot) FSnapshot = ATarget.NewLensFlareSnapshot();
  if (!FSnapshot) return;
  FSnapshot->LoadFromFile(resolved);
  // Keeps the name as given and not the resolved path, because Find compares it with the names
  // that patterns and the target use.
  FFileName = AFileName;
}

TXLensFlareData* TXLensFlareDataList::Find(const std::string& AFileName) const {
  for (const auto& d : FItems)
    if (SameText(d->FileName(), AFileName)) return d.get();
  return nullptr;
}

// A new entry has just its name; the caller must load the snapshot. The returned pointer stays
// valid as the list grows, since the entries are held through unique_ptr.
TXLensFlareData* TXLensFlareDataList::FindOrAdd(const std::string& AFileName) {
  if (TXLensFlareData* d = Find(AFileName)) return d;
  return FItems.emplace_back(std::make_unique<TXLensFlareData>(AFileName)).get();
}

// ---- TXLightPattern ----

void TXLightPattern::LoadFromStruct(const TKVRParserStruct& ANode, const TXLightPatternTarget* ATarget) {
  ID = ANode.ReadString("ID");
  // A missing index loads as 0, unlike the -1 that a pattern fresh from Add starts with.
  HDRIndex = ANode.ReadInteger("HDRIndex", 0);
  ColorTableIndex = ANode.ReadInteger("ColorTableIndex", 0);
  SkyDome = ANode.ReadString("SkyDome");
  LensFlareFile = ANode.ReadString("LensFlareFile");
  // Without this child the lights stay as they are, which for a new pattern means none, and
  // ApplyPattern then leaves the scene's lights alone.
  Lights.LoadFromStruct(ANode.FindChild("LightSourceManager"));
  // The sky values default to what the environment shows; the clock, clouds and air to zero.
  TXLightLook look;
  // Because of this, a file with missing sky keys can load differently depending on what the
  // target shows at that moment. The target has to be set before loading for these defaults to
  // take effect.
  if (ATarget) look.Sky = ATarget->GetSkyDome();
  TLookExchange x;
  x.Read = &ANode;
  x.Look(look);
  Look = look;
}

void TXLightPattern::SaveToStruct(TKVRParserStruct& ANode) const {
  ANode.WriteString("ID", ID);
  ANode.WriteInteger("HDRIndex", HDRIndex);
  ANode.WriteInteger("ColorTableIndex", ColorTableIndex);
  ANode.WriteString("SkyDome", SkyDome);
  ANode.WriteString("LensFlareFile", LensFlareFile);
  Lights.SaveToStruct(*ANode.ForceChild("LightSourceManager"));
  TLookExchange x;
  x.Write = &ANode;
  // The exchange takes a non-const reference because it also reads; the copy lets this const
  // method use it. The write direction does not alter the values.
  TXLightLook look = Look;
  x.Look(look);
}

void TXLightPattern::CaptureFromEnvironment(const TXLightPatternTarget& ATarget) {
  // ID is deliberately absent from this capture: the target has no pattern name to give, so a new
  // pattern's ID must be set by the caller.
  HDRIndex = ATarget.CurrentHDRIndex();
  ColorTableIndex = ATarget.CurrentColorTableIndex();
  SkyDome = ATarget.SkyDomeMaterialName();
  LensFlareFile = ATarget.LensFlareFileName();
  Lights.CaptureFromEnvironment(ATarget);
  Look = CaptureLook(ATarget);
}

// ---- TXLightPatterns ----

TXLightPatterns::TXLightPatterns() : TCollection(ItemClassOf<TXLightPattern>()) {}
TXLightPatterns::~TXLightPatterns() { Clear(); }

// The cast holds because the constructor hands TCollection the class TXLightPattern to create;
// GetPattern relies on the same.
TXLightPattern* TXLightPatterns::Add() { return static_cast<TXLightPattern*>(TCollection::Add()); }

TXLightPattern* TXLightPatterns::GetPattern(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? static_cast<TXLightPattern*>(Items(AIndex)) : nullptr;
}

int32_t TXLightPatterns::IndexOfID(const std::string& AID) const {
  // The first match wins, so of two patterns whose IDs differ only in case the later one cannot be
  // reached by ID.
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(GetPattern(i)->ID, AID)) return i;
  return -1;
}

// An unknown ID becomes -1, which GetPattern turns into nil, and ApplyPattern ignores nil.
TXLightPattern* TXLightPatterns::FindByID(const std::string& AID) const { return GetPattern(IndexOfID(AID)); }

void TXLightPatterns::LoadFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName);
  if (!stream) return;
  LoadFromStream(*stream);
  // Set after the stream has been read; a file that is missing or cannot be opened leaves the
  // former name. SaveToFile does not change it.
  FileName = AFileName;
}

bool TXLightPatterns::SaveToFile(const std::string& AFileName) {
  return SaveFile(AFileName, [this](TStream& AStream) { SaveToStream(AStream); });
}

void TXLightPatterns::LoadFromStream(TStream& AStream) {
  TKVRParserEx doc;
  doc.LoadFromStream(&AStream);
  const TKVRParserStruct* section = doc.GetCount() > 0 ? doc.GetSection(0) : nullptr;
  const TKVRParserStruct* list = section ? section->FindChild("LightPatterns") : nullptr;
  // Leaves before anything is cleared, so a document without the list does not cost the patterns
  // already loaded.
  if (!list) return;
  // The index refers to the list about to be cleared. Left in place it could name an unrelated new
  // pattern, and the next progress step would blend toward that.
  FBlendToPatternIndex = -1;
  Clear();
  for (const TKVRParserStruct* child : list->Children()) Add()->LoadFromStruct(*child, FTarget);
}

void TXLightPatterns::SaveToStream(TStream& AStream) const {
  TKVRParserEx doc;
  // The list goes into the document's first section, which is where LoadFromStream looks for it.
  TKVRParserStruct* list = doc.AddSection(nullptr)->ForceChild("LightPatterns");
  for (int32_t i = 0; i < Count(); ++i) GetPattern(i)->SaveToStruct(*list->ForceChild("*"));
  doc.SaveToStream(&AStream);
}

void TXLightPatterns::ApplyPattern(const TXLightPattern* APattern) {
  if (!APattern || !FTarget) return;
  TXLightPatternTarget& t = *FTarget;
  t.SetCurrentHDRIndex(APattern->HDRIndex);
  t.SetCurrentColorTableIndex(APattern->ColorTableIndex);
  t.SetSkyDomeMaterialName(APattern->SkyDome);
  // A finished blend comes through here too. The pattern's material has just become the main one,
  // so the second material and the blend mode of 1 set by BlendToPatternByID are taken back.
  t.SetSkyDomeBlendMaterial("");
  t.SetSkyDomeBlendMode(0);
  // The flare is left alone when the name already matches without regard to case. Otherwise a
  // snapshot kept from a blend is preferred, which avoids reading the file again.
  if (!SameText(t.LensFlareFileName(), APattern->LensFlareFile)) {
    const TXLensFlareData* snapshot = FLensFlareDataList.Find(APattern->LensFlareFile);
    std::string resolved;
    if (snapshot && snapshot->Snapshot()) t.SetLensFlareData(*snapshot->Snapshot());
    else if (APattern->LensFlareFile.empty() || ConfineFileName(APattern->LensFlareFile, resolved))
      t.LoadLensFlareFromFile(APattern->LensFlareFile);
  }
  // A pattern without lights leaves both the target's lights and its role indices unchanged.
  if (APattern->Lights.Count() > 0) APattern->Lights.ApplyToEnvironment(t);
  t.SetSkyDome(APattern->Look.Sky);
  const TXClockValues& c = APattern->Look.Clock;
  // The date and time are set here and not during the blend steps, so a blend's clock jumps to the
  // pattern's time at the end.
  t.SetClockDateTime(uint16_t(c.Year), uint16_t(c.Month), uint16_t(c.Day), uint16_t(c.Hour), uint16_t(c.Minute),
                     uint16_t(c.Second));
  t.SetClockEnabled(c.Enable);
  t.SetCloudsBlock(APattern->Look.Clouds);
  t.SetAir(APattern->Look.Air);
}

// There is no separate flag: a valid index with a positive interval counts as blending. Start a
// blend through BlendToPatternByID, which also records the origin that ProgressBlend interpolates
// from.
bool TXLightPatterns::IsBlending() const { return BlendToPatternInterval > 0 && BlendToPattern() != nullptr; }

void TXLightPatterns::SetBlendToPatternIndex(int32_t AIndex) {
  // An invalid index keeps the former one and does not reset it, so passing -1 does not cancel a
  // blend. SetBlendToPatternID with an unknown ID behaves the same way.
  if (AIndex >= 0 && AIndex < Count()) FBlendToPatternIndex = AIndex;
}

std::string TXLightPatterns::BlendToPatternID() const {
  const TXLightPattern* p = BlendToPattern();
  return p ? p->ID : std::string();
}

void TXLightPatterns::SetBlendToPatternID(const std::string& AID) { SetBlendToPatternIndex(IndexOfID(AID)); }

std::optional<int32_t> TXLightPatterns::GetBlendToPattern() const {
  if (!IsBlending()) return std::nullopt;
  // The value handed out is the pattern's HDRIndex, not its position in the list.
  return BlendToPattern()->HDRIndex;
}

void TXLightPatterns::BlendToPatternByID(const std::string& AID) {
  if (IsBlending() || !FTarget) return;
  SetBlendToPatternID(AID);
  FBlendToPatternLerp = 0;
  const TXLightPattern* target = BlendToPattern();
  if (!target) return;
  TXLightPatternTarget& t = *FTarget;
  // The origin stays fixed for the whole blend. Interpolating from the target's current state at
  // each step would compound the steps and bend the linear course.
  FOriginLights.CaptureFromEnvironment(t);
  FOrigin = CaptureLook(t);
  t.SetSkyDomeBlendMaterial(target->SkyDome);
  // Alpha goes to 0 before the mode is switched on, so that a value left by an earlier blend does
  // not come into play.
  t.SetSkyDomeBlendAlpha(0);
  t.SetSkyDomeBlendMode(1);
  // Both flares, the one shown now and the pattern's, are read at the start so that later steps
  // need no file access. Names that already have a snapshot are skipped, and an empty name gets an
  // entry without one.
  for (const std::string& name : {t.LensFlareFileName(), target->LensFlareFile}) {
    TXLensFlareData* data = FLensFlareDataList.FindOrAdd(name);
    if (!data->Snapshot()) data->LoadFromFile(t, name);
  }
}

// Needs a target and a valid blend index; ProgressBlend checks both before calling.
void TXLightPatterns::BlendLights(float AT) {
  const TXLightPattern* pattern = BlendToPattern();
  const TXLightSourceDataList& target = pattern->Lights;
  const TXLightSourceDataList& origin = FOriginLights;
  // One list dictates the number of lights and the role indices: the origin up to 0.5, the pattern
  // after it. With 2 lights at the origin and 3 in the pattern, AT 0.4 shows 2 and AT 0.6 shows 3.
  // An origin without lights hands over to the pattern at once.
  const TXLightSourceDataList& source = AT > 0.5f || origin.Count() == 0 ? target : origin;
  TXLightPatternTarget& t = *FTarget;
  if (t.LightCount() != source.Count()) source.ApplyToEnvironment(t);
  // ApplyToEnvironment runs only when the counts differ, so with equal counts this line is what
  // switches the roles at halfway.
  t.SetLightRoles(source.Roles);
  // Only lights that hold a role are interpolated. The others keep their values until the pattern
  // is applied at the end.
  for (int32_t TXLightRoles::*role : {&TXLightRoles::MainIndex, &TXLightRoles::ShadowIndex,
                                      &TXLightRoles::LensFlareIndex, &TXLightRoles::MoonIndex}) {
    // A role whose index names no light of its list counts as absent on that side.
    const TXLightSourceData* from = RoleLight(origin, role);
    const TXLightSourceData* to = RoleLight(target, role);
    // With one side absent both ends become the same light, so it does not change with AT. If only
    // the pattern has a moon light, the origin's index of -1 skips it up to 0.5, and afterwards it
    // appears with the pattern's values.
    if (!from) from = to;
    if (!to) to = from;
    const int32_t index = source.Roles.*role;
    // The two ends may sit at different positions in their lists; the result goes to the source's
    // index. When two roles share an index, the later one in the loop determines the light.
    if (!from || index < 0 || index >= t.LightCount()) continue;
    t.SetLight(index, LerpLight(*from, *to, AT));
  }
}

void TXLightPatterns::ProgressBlend(double ADeltaTime) {
  if (BlendToPatternInterval < 1 || !BlendToPattern() || !FTarget) return;
  const float before = FBlendToPatternLerp;
  // ADeltaTime is in seconds and the interval in milliseconds, hence the 1000. With a factor of 1
  // and an interval of 10000, a step of 0.02 adds 0.002, so the blend takes about 500 steps; a
  // factor of 2 halves that.
  const float t = float(before + TXDateTimeManager::GlobalIntervalFactor() * ADeltaTime * 1000.0 / BlendToPatternInterval);
  TXLightPatternTarget& env = *FTarget;
  const TXLightPattern& target = *BlendToPattern();
  env.SetSkyDome(LerpSky(FOrigin.Sky, target.Look.Sky, t));
  // Only the enabled state is blended, so the clock's date and time are not disturbed at each
  // step.
  env.SetClockEnabled(LerpBool(FOrigin.Clock.Enable, target.Look.Clock.Enable, t));
  env.SetCloudsBlock(LerpClouds(FOrigin.Clouds, target.Look.Clouds, t));
  env.SetAir(LerpAir(FOrigin.Air, target.Look.Air, t));
  BlendLights(t);
  // Tells which half of the blend a value lies in. The clamp matters because t may pass 1: going
  // from 0.6 to 1.6 would otherwise round to 1 and 2 and look like a crossing.
  auto side = [](float v) { return Round(std::clamp(v, 0.0f, 1.0f)); };
  // True just for the step that crosses halfway, for example from 0.498 to 0.502.
  env.BlendLensFlare(side(t) != side(before));
  env.SetSkyDomeBlendAlpha(t);
  FBlendToPatternLerp = t;
  // The last step can overshoot, say to 1.2, so the pattern is applied outright to replace the
  // interpolated values with its exact ones. The index is cleared afterwards because the call
  // still needs it.
  if (t >= 1) {
    ApplyPatternByIndex(FBlendToPatternIndex);
    FBlendToPatternLerp = 0;
    FBlendToPatternIndex = -1;
  }
}

void TXLightPatterns::FinishBlend() {
  if (!IsBlending()) return;
  // Anything that reads BlendToPatternLerp while the pattern is being applied sees a completed
  // blend. The progress and the index are reset only after that, in the same order as in
  // ProgressBlend.
  FBlendToPatternLerp = 1;
  ApplyPatternByIndex(FBlendToPatternIndex);
  FBlendToPatternLerp = 0;
  FBlendToPatternIndex = -1;
}

}  // namespace kvr
