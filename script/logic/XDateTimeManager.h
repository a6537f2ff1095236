// The game clock: the calendar date and time of the game world and the speed at which it runs.
// Dates are day numbers since 1899-12-30 with the time of day as the fraction of a day. The clock
// advances in whole game seconds, SpeedFactor game seconds per real second, and carries the rest
// of a frame to the next one.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TStream;

// The date-time value of a Gregorian date and time: 0 for an invalid date, the date alone for a
// valid date with an invalid time. The low 16 bits of each argument are used, unsigned. Exported
// by the programs under this name.
extern "C" double SFEncodeDT(uint32_t AYear, uint32_t AMonth, uint32_t ADay, uint32_t AHour, uint32_t AMinute,
                             uint32_t ASecond, uint32_t AMillisecond);

struct TXDateTimeParts {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// The calendar parts of a date-time value (a value outside years 1..9999 gives all zeros).
TXDateTimeParts DecodeXDateTime(double AValue);

class TXDateTimeManager {
public:
  // The speed a stored 0 factor reads as.
  static constexpr float DefaultSpeedFactor = 200.0f;
  // Size of the binary form.
  static constexpr int BinarySize = 21;

  TXDateTimeManager();
  // Empties the process-wide slot when it holds this clock.
  ~TXDateTimeManager();
  TXDateTimeManager(const TXDateTimeManager&) = delete;
  TXDateTimeManager& operator=(const TXDateTimeManager&) = delete;

  // Makes this the process-wide clock (DateTimeManager()); sprites follow its
  // CurrentIntervalFactor through the rate hook the script manager installs.
  void MakeGlobal();
  // Enabled, 2000-01-01 12:00:00, no carried time, both factors 200.
  void Reset();
  // Advances by the frame's real seconds (nothing while disabled or with a factor not above 0).
  void DoProgress(double ADeltaTime);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  double CurrentDateTime() const { return FCurrentDateTime; }
  void SetCurrentDateTime(double AValue) { FCurrentDateTime = AValue; }
  float DeltaTime() const { return FDeltaTime; }

  uint16_t GetYear() const { return DecodeXDateTime(FCurrentDateTime).Year; }
  uint16_t GetMonth() const { return DecodeXDateTime(FCurrentDateTime).Month; }
  uint16_t GetDay() const { return DecodeXDateTime(FCurrentDateTime).Day; }
  uint16_t GetHour() const { return DecodeXDateTime(FCurrentDateTime).Hour; }
  uint16_t GetMinute() const { return DecodeXDateTime(FCurrentDateTime).Minute; }
  uint16_t GetSecond() const { return DecodeXDateTime(FCurrentDateTime).Second; }
  // Each replaces one component and keeps the result only when it is a valid date and time
  // (milliseconds kept); otherwise nothing changes.
  void SetYear(uint16_t AValue);
  void SetMonth(uint16_t AValue);
  void SetDay(uint16_t AValue);
  void SetHour(uint16_t AValue);
  void SetMinute(uint16_t AValue);
  void SetSecond(uint16_t AValue);

  // A stored 0 reads as 200; writing 0 is ignored, a negative factor is kept (and stops progress).
  float SpeedFactor() const { return FSpeedFactor == 0 ? DefaultSpeedFactor : FSpeedFactor; }
  void SetSpeedFactor(float AValue);
  float NormalSpeedFactor() const { return FNormalSpeedFactor == 0 ? DefaultSpeedFactor : FNormalSpeedFactor; }
  void SetNormalSpeedFactor(float AValue);
  // SpeedFactor / NormalSpeedFactor, both as read: how much faster than normal the game runs.
  float CurrentIntervalFactor() const { return SpeedFactor() / NormalSpeedFactor(); }
  // The process-wide clock's CurrentIntervalFactor; 1 (normal speed) while there is no clock.
  static float GlobalIntervalFactor();

  const std::string& FileName() const { return FFileName; }

  // The keyed text settings file: nothing when it does not exist; FileName becomes the name read.
  void LoadFromFile(const std::string& AFileName);
  // One unnamed section with year, month, day, hour, minute, second, speedfactor and
  // normalspeedfactor; reading applies them through the setters in that order (Enabled is not
  // part of it). A stream that is no structured text changes nothing.
  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;
  // An atomic save of the keyed text form; false when it cannot begin (FileName unchanged).
  bool SaveToFile(const std::string& AFileName) const;

  // The 21-byte binary form: six 16-bit components, the two stored factors, Enabled. A short
  // record raises EReadError and changes nothing. A nil stream does nothing.
  void ReadBinary(TStream* AStream);
  void WriteBinary(TStream* AStream) const;

private:
  void SetPart(uint16_t TXDateTimeParts::*APart, uint16_t AValue);
  // Year to second through the setters in that order, each checked against those in place.
  void ApplyParts(const uint16_t AParts[6]);

  bool FEnabled = true;
  double FCurrentDateTime = 0;
  float FDeltaTime = 0;
  float FSpeedFactor = DefaultSpeedFactor;
  float FNormalSpeedFactor = DefaultSpeedFactor;
  std::string FFileName;
};

}  // namespace kvr
