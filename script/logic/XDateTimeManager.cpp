/*
 * Converts between calendar parts and day-number values, and keeps, advances and stores a clock in
 * that form. FCurrentDateTime is the one record of the date: a part setter decodes it, replaces a
 * part, checks the whole and encodes it again. DoProgress adds whole game seconds to the same
 * value and leaves the rest in FDeltaTime. The text and binary loaders read all six parts before
 * ApplyParts hands them to the setters, and they differ in how they treat the speed factors.
 */
#include "script/logic/XDateTimeManager.h"

#include <cmath>
#include <memory>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

namespace {

constexpr double cMsPerDay = 86400000.0;
// Day number of 0001-01-01 counted from 1899-12-30, minus one (the offset of the encoding).
constexpr int32_t cDateDelta = 693594;

bool IsLeapYear(uint32_t AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

uint32_t DaysInMonth(uint32_t AYear, uint32_t AMonth) {
  static constexpr uint8_t cDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : cDays[AMonth - 1];
}

// The order of the tests matters: DaysInMonth indexes its table with the month minus one, so the
// month has to be proved 1..12 first.
bool ValidDate(uint32_t AYear, uint32_t AMonth, uint32_t ADay) {
  return AYear >= 1 && AYear <= 9999 && AMonth >= 1 && AMonth <= 12 && ADay >= 1 && ADay <= DaysInMonth(AYear, AMonth);
}

bool ValidTime(uint32_t AHour, uint32_t AMinute, uint32_t ASecond, uint32_t AMillisecond) {
  return AHour <= 23 && AMinute <= 59 && ASecond <= 59 && AMillisecond <= 999;
}

// Whole years contribute 365 days plus their leap days, then come the days within the year. For
// 2000-01-01, y is 1999: 729635 + 499 - 19 + 4 + 1 - 693594 = 36526.
int32_t DayNumber(uint32_t AYear, uint32_t AMonth, uint32_t ADay) {
  int32_t dayOfYear = int32_t(ADay);
  for (uint32_t m = 1; m < AMonth; ++m) dayOfYear += int32_t(DaysInMonth(AYear, m));
  const int32_t y = int32_t(AYear) - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - cDateDelta;
}

// Index i means the same component here, in cKeyDefaults, in the parts arrays of loading and
// saving, and in ApplyParts, so a change of order has to be made in all of them.
const char* const cKeys[6] = {"year", "month", "day", "hour", "minute", "second"};
constexpr uint16_t cKeyDefaults[6] = {2003, 7, 15, 15, 30, 18};

}  // namespace

extern "C" double SFEncodeDT(uint32_t AYear, uint32_t AMonth, uint32_t ADay, uint32_t AHour, uint32_t AMinute,
                             uint32_t ASecond, uint32_t AMillisecond) {
  const uint32_t year = AYear & 0xFFFF, month = AMonth & 0xFFFF, day = ADay & 0xFFFF;
  const uint32_t hour = AHour & 0xFFFF, minute = AMinute & 0xFFFF, second = ASecond & 0xFFFF;
  const uint32_t ms = AMillisecond & 0xFFFF;
  if (!ValidDate(year, month, day)) return 0;
  double result = DayNumber(year, month, day);
  if (ValidTime(hour, minute, second, ms))
    result += double(hour * 3600000u + minute * 60000u + second * 1000u + ms) / cMsPerDay;
  return result;
}

TXDateTimeParts DecodeXDateTime(double AValue) {
  TXDateTimeParts p;
  if (!std::isfinite(AValue)) return p;
  // Whole milliseconds since 1899-12-30, rounded; the fraction of a negative value counts as
  // the time of that day as well (a value's sign applies to the day part only).
  double days = std::trunc(AValue);
  double msOfDay = std::round(std::fabs(AValue - days) * cMsPerDay);
  // Rounding can fill up the whole day: 1.999999999999 gives 86400000 ms, which becomes midnight
  // of day 2. For a negative value the carry goes away from zero, so that -1.999999999999 becomes
  // day -2.
  if (msOfDay >= cMsPerDay) {
    msOfDay -= cMsPerDay;
    days += AValue < 0 ? -1 : 1;
  }
  const double dayCount = days + cDateDelta;  // days since 0001-01-01 (day 1 = 0001-01-01)
  // 3652059 is 9999-12-31 in this count; the test also keeps the cast to int32_t in range.
  if (dayCount < 1 || dayCount > 3652059) return p;
  int32_t d = int32_t(dayCount) - 1;  // days since 0001-01-01, zero based
  uint32_t year = 1;
  const int32_t n400 = d / 146097;
  d %= 146097;
  int32_t n100 = d / 36524;
  // A century here has 36524 days, but the last one of a 400-year cycle has one more. On the final
  // day d is 146096, and 146096 / 36524 gives 4, which would name the following year; the clamp to
  // 3 leaves that day in year 400 of the cycle.
  if (n100 == 4) n100 = 3;
  d -= n100 * 36524;
  const int32_t n4 = d / 1461;
  d %= 1461;
  int32_t n1 = d / 365;
  // The same clamp for 31 December of a leap year, where d is 1460 and 1460 / 365 gives 4.
  if (n1 == 4) n1 = 3;
  d -= n1 * 365;
  year += uint32_t(n400 * 400 + n100 * 100 + n4 * 4 + n1);
  uint32_t month = 1;
  while (d >= int32_t(DaysInMonth(year, month))) d -= int32_t(DaysInMonth(year, month++));
  const uint32_t ms = uint32_t(msOfDay);
  p.Year = uint16_t(year);
  p.Month = uint16_t(month);
  p.Day = uint16_t(d + 1);
  p.Hour = uint16_t(ms / 3600000u);
  p.Minute = uint16_t(ms / 60000u % 60u);
  p.Second = uint16_t(ms / 1000u % 60u);
  p.Millisecond = uint16_t(ms % 1000u);
  return p;
}

TXDateTimeManager::TXDateTimeManager() { Reset(); }

TXDateTimeManager::~TXDateTimeManager() {
  if (DateTimeManager() == this) SetDateTimeManager(nullptr);
}

void TXDateTimeManager::MakeGlobal() { SetDateTimeManager(this); }

float TXDateTimeManager::GlobalIntervalFactor() {
  const TXDateTimeManager* clock = DateTimeManager();
  return clock ? clock->CurrentIntervalFactor() : 1.0f;
}

void TXDateTimeManager::Reset() {
  FEnabled = true;
  FCurrentDateTime = SFEncodeDT(2000, 1, 1, 12, 0, 0, 0);
  FDeltaTime = 0;
  FSpeedFactor = DefaultSpeedFactor;
  FNormalSpeedFactor = DefaultSpeedFactor;
}

void TXDateTimeManager::DoProgress(double ADeltaTime) {
  // The stored field is tested, not SpeedFactor(), so a stored 0 halts the clock although it reads
  // as 200. The negated comparison stops a NaN factor too.
  if (!FEnabled || !(FSpeedFactor > 0)) return;
  FDeltaTime = float(FDeltaTime + ADeltaTime);
  const float gameSeconds = FDeltaTime * FSpeedFactor;
  const float whole = std::trunc(gameSeconds);
  FCurrentDateTime = (FCurrentDateTime * 86400.0 + double(whole)) / 86400.0;
  // The rest is carried in real seconds, hence the division. With factor 200 a frame of 0.016 s
  // makes 3.2 game seconds: the clock moves by 3 and 0.001 s is kept for the next frame.
  FDeltaTime = (gameSeconds - whole) / FSpeedFactor;
}

// If the current value decodes to all zeros, replacing one part cannot make a valid date, so the
// setters have no effect until SetCurrentDateTime or Reset supplies a usable value.
void TXDateTimeManager::SetPart(uint16_t TXDateTimeParts::*APart, uint16_t AValue) {
  TXDateTimeParts p = DecodeXDateTime(FCurrentDateTime);
  p.*APart = AValue;
  if (!ValidDate(p.Year, p.Month, p.Day) || !ValidTime(p.Hour, p.Minute, p.Second, p.Millisecond)) return;
  FCurrentDateTime = SFEncodeDT(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
}

void TXDateTimeManager::ApplyParts(const uint16_t AParts[6]) {
  SetYear(AParts[0]);
  SetMonth(AParts[1]);
  SetDay(AParts[2]);
  SetHour(AParts[3]);
  SetMinute(AParts[4]);
  SetSecond(AParts[5]);
}

void TXDateTimeManager::SetYear(uint16_t AValue) { SetPart(&TXDateTimeParts::Year, AValue); }
void TXDateTimeManager::SetMonth(uint16_t AValue) { SetPart(&TXDateTimeParts::Month, AValue); }
void TXDateTimeManager::SetDay(uint16_t AValue) { SetPart(&TXDateTimeParts::Day, AValue); }
void TXDateTimeManager::SetHour(uint16_t AValue) { SetPart(&TXDateTimeParts::Hour, AValue); }
void TXDateTimeManager::SetMinute(uint16_t AValue) { SetPart(&TXDateTimeParts::Minute, AValue); }
void TXDateTimeManager::SetSecond(uint16_t AValue) { SetPart(&TXDateTimeParts::Second, AValue); }

void TXDateTimeManager::SetSpeedFactor(float AValue) {
  if (AValue != 0) FSpeedFactor = AValue;
}

void TXDateTimeManager::SetNormalSpeedFactor(float AValue) {
  if (AValue != 0) FNormalSpeedFactor = AValue;
}

void TXDateTimeManager::LoadFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> s = CreateFileStream(AFileName, fmFileLoad);
  if (!s) return;
  LoadFromStream(*s);
  // Reached even when the stream held no structured text; a missing file or a null stream keeps
  // the former name.
  FFileName = AFileName;
}

void TXDateTimeManager::LoadFromStream(TStream& AStream) {
  TKVRParserEx doc;
  if (!doc.LoadFromStream(&AStream) || doc.GetCount() == 0) return;
  const TKVRParserStruct* section = doc.GetSection(0);
  uint16_t parts[6];
  for (int i = 0; i < 6; ++i) parts[i] = section->ReadWord(cKeys[i], cKeyDefaults[i]);
  ApplyParts(parts);
  SetSpeedFactor(section->ReadSingle("speedfactor", DefaultSpeedFactor));
  SetNormalSpeedFactor(section->ReadSingle("normalspeedfactor", DefaultSpeedFactor));
}

void TXDateTimeManager::SaveToStream(TStream& AStream) const {
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  const TXDateTimeParts p = DecodeXDateTime(FCurrentDateTime);
  // Milliseconds and the carried FDeltaTime are not written, so a loaded clock keeps the
  // milliseconds it had before.
  const uint16_t parts[6] = {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
  for (int i = 0; i < 6; ++i) section->WriteWord(cKeys[i], parts[i]);
  // Written as read, so a stored 0 goes out as 200, whereas WriteBinary writes the raw fields.
  section->WriteSingle("speedfactor", SpeedFactor());
  section->WriteSingle("normalspeedfactor", NormalSpeedFactor());
  doc.SaveToStream(&AStream);
}

bool TXDateTimeManager::SaveToFile(const std::string& AFileName) const {
  return SaveFile(AFileName, [this](TStream& s) { SaveToStream(s); });
}

void TXDateTimeManager::ReadBinary(TStream* AStream) {
  if (!AStream) return;
  // Six 16-bit parts, two 4-byte floats and one flag byte: 12 + 8 + 1 = 21. WriteBinary has to
  // keep the same order and widths.
  TKVRBoundedReader r(*AStream, BinarySize);
  uint16_t parts[6];
  for (uint16_t& part : parts) part = r.U16();
  const float speed = r.Single();
  const float normal = r.Single();
  const bool enabled = r.Bool();
  r.Check("game clock");
  r.SeekStreamToCursor();
  ApplyParts(parts);
  // Assigned directly because SetSpeedFactor ignores 0; this way a stored 0 survives a write and a
  // read.
  FSpeedFactor = speed;
  FNormalSpeedFactor = normal;
  FEnabled = enabled;
}

void TXDateTimeManager::WriteBinary(TStream* AStream) const {
  if (!AStream) return;
  const TXDateTimeParts p = DecodeXDateTime(FCurrentDateTime);
  const uint16_t parts[6] = {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
  for (uint16_t part : parts) AStream->WriteValue(part);
  AStream->WriteValue(FSpeedFactor);
  AStream->WriteValue(FNormalSpeedFactor);
  AStream->WriteValue(uint8_t(FEnabled ? 1 : 0));
}

}  // namespace kvr
