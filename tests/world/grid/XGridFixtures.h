#pragma once
// Small helpers of the world grid tests: worlds painted from text rows, interfaces with a mask,
// a path client that records what it is given.
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"

namespace kvr::test {

// Rows of text, one character per cell: '.' code 0, '#' code 2, '1' code 1, digits their value.
inline void Paint(TXWorld& world, const std::vector<std::string>& rows) {
  for (int32_t r = 0; r < int32_t(rows.size()); ++r)
    for (int32_t c = 0; c < int32_t(rows[size_t(r)].size()); ++c) {
      const char ch = rows[size_t(r)][size_t(c)];
      world.SetCellCode(r, c, ch == '#' ? 2 : (ch >= '0' && ch <= '9') ? ch - '0' : 0);
    }
}

// A wall down the left, a closed ring with a free cell inside it (7, 2) and a wall below the ring.
inline const std::vector<std::string>& RingMap() {
  static const std::vector<std::string> rows = {
      "...#........", "...#..###...", "...#..#.#...", "...#..###...",
      "......#.....", "......#.....", "......#.....", "......#.....",
  };
  return rows;
}

inline std::vector<std::string> Codes(const TXWorld& world) {
  std::vector<std::string> rows;
  for (int32_t r = 0; r < world.Height(); ++r) {
    std::string row;
    for (int32_t c = 0; c < world.Width(); ++c) {
      const int32_t code = world.GetCellCode(r, c);
      row += code == 0 ? '.' : code == 2 ? '#' : code < 10 ? char('0' + code) : '+';
    }
    rows.push_back(row);
  }
  return rows;
}

// An interface on a world with its own mask, testing by priority.
struct TTestMover {
  TXCollisionMask Mask;
  TXCollisionInterface Interface;
  TTestMover(TXWorld& world, int32_t rows, int32_t columns, int32_t priority,
             uint8_t option = ctpoGreater, uint8_t options = coTest | coWrite)
      : Mask(rows, columns) {
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) Mask.SetItem(r, c, 1);
    Interface.SetWorld(&world);
    Interface.SetMask(&Mask);
    Interface.SetPriority(priority);
    Interface.Options = options;
    Interface.TestTypeOption = cttoPriority;
    Interface.TestPriorityOption = option;
  }
};

// A requester that records its results.
class TTestClient : public TXPathClient {
 public:
  int32_t Status = 0;
  int32_t Deliveries = 0;
  std::vector<std::string> States;
  TAffineVectorList Track;
  TXCollisionInterface* Owner = nullptr;
  int32_t GetPathStatus() const override { return Status; }
  void SetPathStatus(int32_t status) override { Status = status; }
  void ApplyPathResult(const TXPathResult& result) override {
    ++Deliveries;
    if (result.Status != 1) return;
    if (result.UseClear) Track.Clear();
    if (Owner) TXPath::AppendAndThin(*Owner, result.Points, Track);
  }
  void SwitchToStateAndRun(const std::string& state) override { States.push_back(state); }
};

}  // namespace kvr::test
