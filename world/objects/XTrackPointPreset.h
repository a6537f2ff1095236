#pragma once
// Movement presets: how a kind of unit walks and runs. A preset holds its speed limits, strafing and
// turn-in-place settings, idle and strafe animations and a list of speed steps sorted by their
// lowest speed, each with its accelerations, turn radius, animation speed bounds and the animations
// of starting, running, speeding up, slowing down, turning and stopping. The track point library
// holds the presets of a resource set, read from and written to one structured text file.
//
// Presets and steps are components: track points and animation cycle items hold them by weak
// reference, so one that the editor deletes while objects use it reads as none.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlComponent.h"

namespace kvr {

class TKVRParserStruct;
class TXTrackPointOwner;
class TXTrackPointPreset;

// The index of an animation name in the animations of the object that asks; -1 for an empty name
// or one that the object's actor lacks. Names are resolved per asking object, so that objects with
// different animation lists that share a preset each get their own animations.
int32_t ResolvePresetAnimation(const TXTrackPointOwner* asker, const std::string& name);

// One speed step of a preset.
class TXTrackPointMoveInfo : public TComponent {
 public:
  explicit TXTrackPointMoveInfo(TXTrackPointPreset* preset) : Preset(preset) {}

  // Reads (each key with the present value as default) or writes every key; nothing with nil.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;
  // The step after (before) this one in its preset, or the step itself at the end (start).
  TXTrackPointMoveInfo* GetNext() const;
  TXTrackPointMoveInfo* GetPrev() const;

  TXTrackPointPreset* Preset;  // not owned
  int32_t Index = -1;          // position in the preset after sorting
  float MoveStep = 0;          // lowest speed of the step, world units per move interval
  float TurnRadius = 0;
  float IntervalMin = 0.5f, IntervalMax = 1.5f;
  float AccelStart = 0, AccelStop = 0;
  float MaxTurnAngle = 70;
  float UpperBound = 0;  // MoveStep of the next step; +infinity for the last
  std::string AnimCycle, AnimStart, AnimStop, AnimInc, AnimDec, AnimTLeft, AnimTRight;
};

class TXTrackPointPreset : public TComponent {
 public:
  TXTrackPointPreset();
  ~TXTrackPointPreset() override;

  TXTrackPointMoveInfo* AddItem();
  // Nothing outside 0..count-1.
  void DeleteItem(int32_t index);
  // Nil outside the range.
  TXTrackPointMoveInfo* GetItem(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  bool HasItems() const { return !FItems.empty(); }
  int32_t IndexOfItem(const TXTrackPointMoveInfo* item) const;
  void Clear();
  // Sorts the steps by MoveStep and sets their Index and UpperBound.
  void SortItems();

  // Reading frees the steps first; keys missing from the node keep the present values.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

  float MaxTurnAngle = 0;
  float MaxStrafeDist = 0;
  float StrafeMoveStep = 0;
  float MinMoveStep = 0, MaxMoveStep = 0;
  bool ZeroStart = false;
  float SlowSpeedDist = 0;
  std::string AnimIdleTurnLeft, AnimIdleTurnRight, AnimIdle, AnimIdleStop;
  std::string AnimForward, AnimBackward, AnimLeft, AnimRight;

 private:
  std::vector<std::unique_ptr<TXTrackPointMoveInfo>> FItems;
};

class TXTrackPointLibrary {
 public:
  // A new preset named "noname", appended.
  TXTrackPointPreset* Add();
  void Delete(int32_t index);
  void Clear() { FPresets.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(FPresets.size()); }
  TXTrackPointPreset* GetPreset(int32_t index) const;
  int32_t IndexOf(const TXTrackPointPreset* preset) const;
  // The last preset whose name equals the name without regard to case; nil when none.
  TXTrackPointPreset* FindPreset(const std::string& name) const;

  // Reads every child of the document's first section as a preset; a file that cannot be read
  // leaves the library empty. The name is a resource-set entry and goes through the file layer's
  // confinement.
  void LoadFromFile(const std::string& name);
  void LoadFromText(const std::string& text);
  // Atomic save; false when it could not begin.
  bool SaveToFile(const std::string& name);
  std::string SaveToText() const;
  const std::string& FileName() const { return FFileName; }

 private:
  void LoadFromSection(const TKVRParserStruct* section);
  void SaveToSection(TKVRParserStruct* section) const;
  std::vector<std::unique_ptr<TXTrackPointPreset>> FPresets;
  std::string FFileName;
};

}  // namespace kvr
