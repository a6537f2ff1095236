// Pattern frequencies: weighted lists of pattern names from which the map generator picks
// patterns at random; bridge entries add a bridge size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TKVRParserStruct;
class TXPattern;

class TXPatternFreq {
public:
  TXPatternFreq() = default;
  virtual ~TXPatternFreq() = default;
  // "Pattern" and "Frequency"; a missing key keeps the current value.
  virtual void LoadFromStruct(const TKVRParserStruct& ANode);
  virtual void SaveToStruct(TKVRParserStruct& ANode) const;
  std::string PatternName;
  TXPattern* Pattern = nullptr;  // set by the map generator by name; not owned
  float Frequency = 0;
  int32_t UserValue = 0;         // kept for the user of the list
};

class TXBridgePatternFreq : public TXPatternFreq {
public:
  void LoadFromStruct(const TKVRParserStruct& ANode) override;
  void SaveToStruct(TKVRParserStruct& ANode) const override;
  float Size = 0;
};

class TXPatternFreqs {
public:
  TXPatternFreqs() = default;
  virtual ~TXPatternFreqs() = default;
  TXPatternFreqs(const TXPatternFreqs&) = delete;
  TXPatternFreqs& operator=(const TXPatternFreqs&) = delete;
  // Nothing for nil; otherwise the entries are replaced by one per child of the node.
  void LoadFromStruct(const TKVRParserStruct* ANode);
  TXPatternFreq* GetItem(int32_t AIndex) const;  // nil out of range
  TXPatternFreq* Add();
  int32_t Count() const { return int32_t(FItems.size()); }
  void Clear() { FItems.clear(); }
  // An entry drawn in proportion to its frequency with the process random generator; the first
  // entry when all frequencies are 0, nil for an empty list.
  TXPatternFreq* PickRandom() const;

protected:
  virtual std::unique_ptr<TXPatternFreq> NewEntry() const { return std::make_unique<TXPatternFreq>(); }

private:
  std::vector<std::unique_ptr<TXPatternFreq>> FItems;
};

class TXBridgePatternFreqs : public TXPatternFreqs {
public:
  TXBridgePatternFreq* GetItem(int32_t AIndex) const { return static_cast<TXBridgePatternFreq*>(TXPatternFreqs::GetItem(AIndex)); }
  TXBridgePatternFreq* Add() { return static_cast<TXBridgePatternFreq*>(TXPatternFreqs::Add()); }
  TXBridgePatternFreq* PickRandom() const { return static_cast<TXBridgePatternFreq*>(TXPatternFreqs::PickRandom()); }

protected:
  std::unique_ptr<TXPatternFreq> NewEntry() const override { return std::make_unique<TXBridgePatternFreq>(); }
};

}  // namespace kvr
