/*
 * Turns the store data into lines of text and back, and moves that text to and from disk. Loading
 * runs from LoadStoreFile through LoadText to ReadLine, one line at a time; saving runs from
 * SaveStoreFile through SaveText. ReadLine and SaveText must agree on the line format, so a change
 * to one needs the matching change in the other. Words are split at blanks, and SaveText does not
 * check names, so callers must test them with ValidName before storing them.
 */
#include "store/StoreFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr::storelocal {

namespace {

// Splits a line at blanks.
std::vector<std::string_view> Words(std::string_view ALine) {
  // The words are views into ALine, valid while its text lives. A run of blanks counts as one
  // separator, so no word is empty.
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < ALine.size()) {
    while (i < ALine.size() && (ALine[i] == ' ' || ALine[i] == '\t')) ++i;
    const size_t s = i;
    while (i < ALine.size() && ALine[i] != ' ' && ALine[i] != '\t') ++i;
    if (i > s) w.push_back(ALine.substr(s, i - s));
  }
  return w;
}

// Twenty characters hold the longest 64-bit value, sign included. AValue stays untouched on
// failure.
bool ReadInt(std::string_view AText, int64_t ALow, int64_t AHigh, int64_t& AValue) {
  if (AText.empty() || AText.size() > 20) return false;
  const std::string s(AText);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so an old error would reject
  // a good number.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // The whole word must be the number (a NUL inside it is damage, not its end).
  if (errno || end != s.c_str() + s.size() || v < ALow || v > AHigh) return false;
  AValue = v;
  return true;
}

// Overflow needs no errno test here: strtof then returns infinity, which isfinite refuses along
// with a written "inf" or "nan".
bool ReadFloat(std::string_view AText, float& AValue) {
  if (AText.empty() || AText.size() > 40) return false;
  const std::string s(AText);
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}

// One line into the data; false when it does not read.
bool ReadLine(std::string_view ALine, TStoreData& AData) {
  const std::vector<std::string_view> w = Words(ALine);
  // A blank line counts as read, so it raises no warning.
  if (w.empty()) return true;
  int64_t a = 0, b = 0;
  if (w[0] == "int" && w.size() == 3 && TStoreData::ValidName(w[1]) && ReadInt(w[2], INT32_MIN, INT32_MAX, a)) {
    AData.Ints[std::string(w[1])] = int32_t(a);
    return true;
  }
  float f = 0;
  if (w[0] == "float" && w.size() == 3 && TStoreData::ValidName(w[1]) && ReadFloat(w[2], f)) {
    AData.Floats[std::string(w[1])] = f;
    return true;
  }
  if (w[0] == "ach" && w.size() == 3 && TStoreData::ValidName(w[1]) && ReadInt(w[2], 0, UINT32_MAX, a)) {
    AData.Achievements[std::string(w[1])] = uint32_t(a);
    return true;
  }
  if (w[0] == "id" && w.size() == 3 && ReadInt(w[1], INT32_MIN, INT32_MAX, a) && ReadInt(w[2], 0, UINT32_MAX, b)) {
    AData.NumberedAchievements[int32_t(a)] = uint32_t(b);
    return true;
  }
  // Four words make a board without a score, five add the score, and up to 69 add details: "board
  // b 1 0 50 7" gives sort 1, display 0, score 50 and one detail, 7.
  if (w[0] == "board" && (w.size() == 4 || (w.size() >= 5 && w.size() <= 5 + MaxScoreDetails)) &&
      TStoreData::ValidName(w[1]) && ReadInt(w[2], 0, 255, a) && ReadInt(w[3], 0, 255, b)) {
    // Filled aside and stored last, so a bad score or detail leaves neither a half-read board nor
    // an entry in BoardOrder.
    TStoreBoard board;
    board.Sort = int32_t(a);
    board.Display = int32_t(b);
    if (w.size() >= 5) {
      int64_t v = 0;
      if (!ReadInt(w[4], INT32_MIN, INT32_MAX, v)) return false;
      board.HasScore = true;
      board.Score = int32_t(v);
      for (size_t i = 5; i < w.size(); ++i) {
        if (!ReadInt(w[i], INT32_MIN, INT32_MAX, v)) return false;
        board.Details.push_back(int32_t(v));
      }
    }
    AData.Board(std::string(w[1])) = board;
    return true;
  }
  return false;
}

std::string FloatText(float AValue) {
  char buf[64];
  // Nine significant digits bring back the same float when read again.
  std::snprintf(buf, sizeof buf, "%.9g", double(AValue));
  return buf;
}

}  // namespace

bool TStoreData::ValidName(std::string_view AName) {
  if (AName.empty() || AName.size() > 255) return false;
  // Unsigned, so that UTF-8 bytes above 127 pass; as negative chars they would compare below the
  // blank.
  for (unsigned char c : AName)
    if (c <= ' ' || c == 127) return false;
  return true;
}

// Adds to Boards and BoardOrder together. SaveText walks BoardOrder and looks each name up with
// at(), which throws if the map lacks it.
TStoreBoard& TStoreData::Board(const std::string& AName) {
  auto it = Boards.find(AName);
  if (it == Boards.end()) {
    BoardOrder.push_back(AName);
    it = Boards.emplace(AName, TStoreBoard()).first;
  }
  return it->second;
}

void TStoreData::Clear() { *this = TStoreData(); }

void TStoreData::LoadText(std::string_view AText, const std::function<void(const std::string&)>& AWarn) {
  Clear();
  size_t pos = 0;
  int line = 0;
  while (pos < AText.size()) {
    size_t end = AText.find('\n', pos);
    // A last line without a newline still counts; pos then passes the end and the loop stops.
    if (end == std::string_view::npos) end = AText.size();
    std::string_view l = AText.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++line;
    if (!ReadLine(l, *this) && AWarn) AWarn("store file: line " + std::to_string(line) + " ignored");
    pos = end + 1;
  }
}

std::string TStoreData::SaveText() const {
  std::string s;
  for (const auto& [name, v] : Ints) s += "int " + name + " " + std::to_string(v) + "\n";
  for (const auto& [name, v] : Floats) s += "float " + name + " " + FloatText(v) + "\n";
  for (const auto& [name, t] : Achievements) s += "ach " + name + " " + std::to_string(t) + "\n";
  for (const auto& [id, t] : NumberedAchievements) s += "id " + std::to_string(id) + " " + std::to_string(t) + "\n";
  for (const std::string& name : BoardOrder) {
    const TStoreBoard& b = Boards.at(name);
    s += "board " + name + " " + std::to_string(b.Sort) + " " + std::to_string(b.Display);
    if (b.HasScore) {
      s += " " + std::to_string(b.Score);
      // ReadLine refuses a board line with more details, which would lose the whole board, so the
      // surplus is dropped here.
      for (size_t i = 0; i < b.Details.size() && i < MaxScoreDetails; ++i) s += " " + std::to_string(b.Details[i]);
    }
    s += "\n";
  }
  return s;
}

void LoadStoreFile(const std::string& AFileName, TStoreData& AData, const TStoreWarn& AWarn) {
  AData.Clear();
  FILE* f = std::fopen(AFileName.c_str(), "rb");
  if (!f) return;
  std::string text;
  char buf[4096];
  size_t n;
  // A store file is small; a huge one is damaged and only its first megabyte is read.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  std::fclose(f);
  AData.LoadText(text, AWarn);
}

bool SaveStoreFile(const std::string& AFileName, const TStoreData& AData) {
  // In the same folder, so the rename stays within one file system.
  const std::string tmp = AFileName + ".tmp";
  const std::string text = AData.SaveText();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    // write may take part of the text; done marks where the next call resumes. A result of 0
    // counts as failure, which keeps the loop from spinning.
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += size_t(w);
  }
  // Flushed before the rename, so the final name does not come to stand for data not yet on disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), AFileName.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string StoreFolder() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') base = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/') base = std::string(h) + "/.local/share";
  else base = "/tmp";
  ::mkdir(base.c_str(), 0755);
  std::string folder = base;
  // mkdir makes one level per call, hence the walk; on a folder that exists it fails without
  // effect.
  for (const char* part : {"/kelvaros", "/store"}) {
    folder += part;
    ::mkdir(folder.c_str(), 0755);
  }
  return folder + "/";
}

}  // namespace kvr::storelocal
