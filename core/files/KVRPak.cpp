/*
 * Mounts pak archives and serves their entries as read-only streams. Opening a pak reads the
 * header, then the directory, and checks each record's range against the file size, so that entry
 * streams can seek without checking again. Unbuffered streams of one pak share its file stream;
 * the pak's current reader marks whose position that stream holds, and any other stream seeks
 * before it reads. The collection searches paks from the newest mount to the oldest. A single
 * scramble table serves all paks and has to be set before a scrambled directory is read.
 */
#include "core/files/KVRPak.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRFileStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"

namespace kvr {

// ---- Scrambling ---------------------------------------------------------------------------------

namespace {
// Replacing the table affects later unscrambling only; directories already read keep the names
// they were given.
TPakScrambleTable GScrambleTable = DefaultPakScrambleTable;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

const TPakScrambleTable& PakScrambleTable() { return GScrambleTable; }
void SetPakScrambleTable(const TPakScrambleTable& Table) { GScrambleTable = Table; }

bool SetPakScrambleTableFromText(const std::string& Hex) {
  std::string digits;
  // Blanks and control characters are dropped, so the digits may be grouped. The unsigned cast
  // keeps bytes above 127 in the text, where HexValue then rejects them.
  for (char c : StripHexPrefix(Hex))
    if (static_cast<unsigned char>(c) > ' ') digits += c;
  if (digits.size() != 32) return false;
  TPakScrambleTable t{};
  for (size_t i = 0; i < 16; ++i) {
    const int hi = HexValue(digits[2 * i]), lo = HexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte, so "1F" becomes 1 * 16 + 15 = 31.
    t[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // Assigned only once all 16 bytes have parsed, so rejected text leaves the table in use
  // unchanged.
  GScrambleTable = t;
  return true;
}

bool LoadPakScrambleTableSetting(const std::string& SettingsFileName) {
  std::ifstream in(ResolveDiskFileName(SettingsFileName), std::ios::binary);
  std::string line;
  const std::string key = PakScrambleKeySetting;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    // The key matches as a prefix in any letter case, and something must follow it.
    if (t.size() <= key.size() || !SameText(t.substr(0, key.size()), key)) continue;
    t = Trim(t.substr(key.size()));
    // Requiring a separator right after the key rejects longer setting names that merely begin
    // with it.
    if (t.empty() || (t[0] != '=' && t[0] != ':')) continue;
    t = Trim(t.substr(1));
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
    // The first matching line decides: if its value is malformed the result is false and later
    // lines are not tried.
    return SetPakScrambleTableFromText(t);
  }
  return false;
}

// XOR is its own inverse, so the same call scrambles and unscrambles. Position fixes the phase,
// which lets a run be handled in pieces: Position 14 with Count 4 uses table bytes 14, 15, 0 and
// 1.
void UnscramblePakBytes(void* Bytes, size_t Count, uint64_t Position) {
  uint8_t* p = static_cast<uint8_t*>(Bytes);
  for (size_t i = 0; i < Count; ++i) p[i] ^= GScrambleTable[(Position + i) & 15];
}

// ---- TKVRPak ------------------------------------------------------------------------------------

namespace {

std::string CollapseBackslashes(std::string S) {
  // Slashes are converted first, so that a mixed pair such as "/\" collapses as well. Three
  // separators in a row come out as two, because the result is not scanned again.
  std::replace(S.begin(), S.end(), '/', '\\');
  std::string out;
  for (size_t i = 0; i < S.size(); ++i) {
    // One pass: each "\\" pair becomes one backslash.
    if (S[i] == '\\' && i + 1 < S.size() && S[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      out += S[i];
    }
  }
  return out;
}

}  // namespace

TKVRPak::TKVRPak(TKVRPakCollection* Collection, const std::string& FileName)
    : FCollection(Collection), FFileName(CollapseBackslashes(FileName)), FFolder(ExtractFolderPart(FFileName)) {}

TKVRPak::~TKVRPak() {
  Close();
  if (FCollection) FCollection->RemovePak(this);
}

// Frees the file stream that unbuffered entry streams read through, so none of them may be read
// afterwards. The name index has to go with the entries, since IndexOfEntry rebuilds it only when
// it is empty.
void TKVRPak::Close() {
  FCurrentReader = nullptr;
  FEntries.clear();
  FHeader = TKVRPakHeader();
  FStream.reset();
  FNameIndex.clear();
}

// A file that cannot be opened leaves the pak closed and empty without an exception. A file that
// opens but has a bad header or directory is closed again and the exception passes on.
void TKVRPak::Open() {
  Close();
  try {
    FStream = OpenDiskFileStream(FFileName, fmFileLoad);
  } catch (const std::exception&) {
    FStream.reset();
    return;
  }
  try {
    TKVRBoundedReader h(*FStream, PakHeaderSize);
    const std::string_view magic = h.Bytes(4);
    FHeader.DirectoryScrambleFlag = h.I32();
    FHeader.DirectoryOffset = h.I64();
    FHeader.EntryCount = h.I64();
    // Checked before the signature, so a truncated header is reported as a read error and magic is
    // known to hold four bytes below.
    h.Check("");
    if (magic != "PACK" && magic != "PACZ") throw Exception(FFileName + " - This is not Pak file");
    std::memcpy(FHeader.Magic, magic.data(), 4);
    ReadDirectory();
  } catch (...) {
    Close();
    throw;
  }
}

void TKVRPak::ReadDirectory() {
  const int64_t fileSize = FStream->Size();
  const uint32_t count = static_cast<uint32_t>(FHeader.EntryCount);
  auto damaged = [this]() { return Exception(FFileName + " - damaged pak directory"); };
  // Tested before the subtraction that sizes the buffer, which would otherwise go negative. An
  // offset equal to the file size is accepted and means an empty directory.
  if (FHeader.DirectoryOffset < 0 || FHeader.DirectoryOffset > fileSize) throw damaged();
  // The directory runs from its offset to the end of the file (the writer puts it last); the
  // scramble depends only on the position within it, so it is undone in one pass.
  std::string directory(static_cast<size_t>(fileSize - FHeader.DirectoryOffset), '\0');
  FStream->SetPosition(FHeader.DirectoryOffset);
  const int64_t length = static_cast<int64_t>(directory.size());
  if (length > 0 && FStream->Read(directory.data(), length) != length) throw damaged();
  if (FHeader.DirectoryScrambleFlag > 0) UnscramblePakBytes(directory.data(), directory.size(), 0);
  TKVRBoundedReader r(directory);
  // Every record takes at least its 24-byte header, so the count is bounded by the bytes there.
  if (!r.Need(count, PakRecordHeaderSize)) throw damaged();
  // Reserved only after Need has passed: a directory of 100 bytes allows at most 100 / 24 = 4
  // records, whatever the header claims.
  FEntries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TKVRPakFileTable e;
    e.DataOffset = r.I64();
    e.DataSize = r.I64();
    const uint32_t nameLength = r.U32();
    e.Flags = r.U32();
    e.Stream = FStream.get();
    e.Name = r.String(nameLength);
    // The size is compared with what lies after the offset, which avoids overflow in a sum. In a
    // file of 1000 bytes, offset 900 with size 200 fails because 200 exceeds 100. A name length
    // beyond the directory's end shows up through Failed().
    if (r.Failed() || e.DataOffset < 0 || e.DataSize < 0 || e.DataOffset > fileSize ||
        e.DataSize > fileSize - e.DataOffset)
      throw damaged();
    FEntries.push_back(std::move(e));
  }
}

// Brings a requested name to the form used for lookup: "Maps/a.txt" becomes ".\Maps\a.txt". The
// pak's own folder is removed first, by an exact, case-sensitive comparison; a drive path outside
// that folder keeps its form.
std::string TKVRPak::NormalizeName(const std::string& FileName) const {
  std::string name = CollapseBackslashes(FileName);
  if (!FFolder.empty() && name.compare(0, FFolder.size(), FFolder) == 0) name.erase(0, FFolder.size());
  if (name.compare(0, 2, ".\\") != 0 && name.find(":\\") == std::string::npos) name = ".\\" + name;
  return name;
}

int TKVRPak::IndexOfEntry(const std::string& FileName) {
  const std::string name = NormalizeName(FileName);
  // The sorted index is built at the first lookup after Open, so paks that are never searched do
  // not pay for the sort.
  if (FNameIndex.empty() && !FEntries.empty()) {
    FNameIndex.reserve(FEntries.size());
    for (size_t i = 0; i < FEntries.size(); ++i) FNameIndex.emplace_back(FEntries[i].Name, static_cast<int>(i));
    // Stable, so of two equal names the earlier directory record comes first.
    std::stable_sort(FNameIndex.begin(), FNameIndex.end(),
                     [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
  }
  // The search must order names by CompareText just as the sort did. It stops at the first name
  // not less than the wanted one, so equality still has to be confirmed.
  const auto it = std::lower_bound(FNameIndex.begin(), FNameIndex.end(), name,
                                   [](const auto& a, const std::string& n) { return CompareText(a.first, n) < 0; });
  if (it == FNameIndex.end() || CompareText(it->first, name) != 0) return -1;
  // The result indexes FEntries in directory order, not the sorted index.
  return it->second;
}

std::unique_ptr<TKVRPakFileStream> TKVRPak::CreateEntryStream(int Index, bool Buffered) {
  // A closed pak or an index out of range gives nullptr rather than an exception.
  if (Index < 0 || Index >= EntryCount() || !FStream) return nullptr;
  return std::make_unique<TKVRPakFileStream>(this, Buffered, FEntries[static_cast<size_t>(Index)]);
}

void TKVRPak::FindFiles(const std::string& Mask, std::vector<std::string>& List) const {
  const std::string maskFolder = LowerCase(ExtractFolderPart(Mask));
  const std::string maskExt = LowerCase(ExtractFileExt(ExtractNamePart(Mask)));
  const std::string maskName = LowerCase(ExtractFileNameWithoutExt(Mask));
  for (const TKVRPakFileTable& e : FEntries) {
    const std::string name = LowerCase(e.Name);
    // The folder is matched as a prefix, so entries in its subfolders are found too.
    if (name.compare(0, maskFolder.size(), maskFolder) != 0) continue;
    if (maskExt != ".*" && maskExt != LowerCase(ExtractFileExt(ExtractNamePart(name)))) continue;
    // Only a whole "*" acts as a wildcard; a name such as "map*" is compared literally.
    if (maskName != "*" && maskName != ExtractFileNameWithoutExt(name)) continue;
    const std::string filePart = ExtractNamePart(e.Name);
    // List may already hold names from other paks or folders. A file name is added once, ignoring
    // case, and the spelling found first stays.
    if (std::none_of(List.begin(), List.end(), [&](const std::string& n) { return SameText(n, filePart); }))
      List.push_back(filePart);
  }
}

// ---- TKVRPakCollection --------------------------------------------------------------------------

TKVRPakCollection::TKVRPakCollection() = default;

TKVRPakCollection::~TKVRPakCollection() { Clean(); }

void TKVRPakCollection::Clean() {
  // Each pak removes itself from the list as it is freed, the newest first.
  FPaks.Clean();
}

TKVRPak* TKVRPakCollection::Mount(const std::string& FileName) {
  // A pak already mounted under this name is returned without being reopened.
  if (TKVRPak* pak = FindPak(FileName)) return pak;
  auto* pak = new TKVRPak(this, FileName);
  FPaks.Add(pak);
  // When the file cannot be opened, the pak stays mounted with no entries.
  pak->Open();
  return pak;
}

TKVRPak* TKVRPakCollection::FindPak(const std::string& FileName) const {
  // Pak names were collapsed when stored, so the request takes the same form before the
  // comparison.
  const std::string name = CollapseBackslashes(FileName);
  for (int i = Count() - 1; i >= 0; --i)
    if (SameText(GetPak(i)->FileName(), name)) return GetPak(i);
  return nullptr;
}

std::unique_ptr<TStream> TKVRPakCollection::OpenEntry(const std::string& FileName, bool Buffered) {
  // A file on disk takes precedence over a packed one; nullptr leaves the caller to open it.
  if (FileExistsOnDisk(FileName)) return nullptr;
  for (int i = Count() - 1; i >= 0; --i) {
    TKVRPak* pak = GetPak(i);
    const int index = pak->IndexOfEntry(FileName);
    // The newest pak that has the name wins, so a later mount overrides entries of earlier ones.
    if (index >= 0) return pak->CreateEntryStream(index, Buffered);
  }
  return nullptr;
}

TKVRPak* TKVRPakCollection::FindPakOfEntry(const std::string& FileName) const {
  // The same order as OpenEntry, but without looking at the disk first.
  for (int i = Count() - 1; i >= 0; --i)
    if (GetPak(i)->IndexOfEntry(FileName) >= 0) return GetPak(i);
  return nullptr;
}

void TKVRPakCollection::FindFiles(const std::string& Mask, std::vector<std::string>& List) const {
  for (int i = Count() - 1; i >= 0; --i) GetPak(i)->FindFiles(Mask, List);
}

void TKVRPakCollection::RemovePak(TKVRPak* Pak) { FPaks.Remove(Pak); }

// ---- TKVRPakFileStream --------------------------------------------------------------------------

TKVRPakFileStream::TKVRPakFileStream(TKVRPak* Pak, bool Buffered, const TKVRPakFileTable& Entry)
    : FPak(Pak), FEntry(Entry), FSource(Entry.Stream) {
  if (Buffered) {
    auto memory = std::make_unique<TMemoryStream>();
    memory->SetSize(FEntry.DataSize);
    // Loading the entry moves the shared file stream, so whichever stream was current must seek
    // again before its next read.
    FPak->SetCurrentReader(nullptr);
    FSource->SetPosition(FEntry.DataOffset);
    FSource->ReadBuffer(memory->Memory(), FEntry.DataSize);
    // The memory copy starts at the entry's first byte. It still holds the bytes as stored; Read
    // undoes the scramble when the entry's flag asks for it.
    FEntry.DataOffset = 0;
    FOwnSource = std::move(memory);
    FSource = FOwnSource.get();
  }
}

TKVRPakFileStream::~TKVRPakFileStream() {
  // Without this the pak would keep a pointer to a freed stream, and a new stream at the same
  // address could pass for the current reader and skip its seek.
  if (FPak && FPak->CurrentReader() == this) FPak->SetCurrentReader(nullptr);
}

int64_t TKVRPakFileStream::Read(void* Buffer, int64_t Count) {
  const bool shared = !FOwnSource;
  // A private copy is positioned at each read. The shared stream is positioned only when another
  // reader or a Seek came in between, so consecutive reads run on without seeking.
  if (!shared || FPak->CurrentReader() != this) {
    FSource->SetPosition(FEntry.DataOffset + FPosition);
    if (shared) FPak->SetCurrentReader(this);
  }
  // Keeps the read inside the entry: at position 90 of 100 bytes, a request for 20 is cut to 10.
  if (FPosition + Count > FEntry.DataSize) Count = FEntry.DataSize - FPosition;
  if (Count <= 0) return 0;
  const int64_t n = FSource->Read(Buffer, Count);
  // FPosition must still be the offset of the first byte read, so this comes before the position
  // advances.
  if (n > 0 && (FEntry.Flags & 1)) UnscramblePakBytes(Buffer, static_cast<size_t>(n), static_cast<uint64_t>(FPosition));
  if (n > 0) FPosition += n;
  return std::max<int64_t>(n, 0);
}

// Entries are read-only, so a write reports 0 bytes taken.
int64_t TKVRPakFileStream::Write(const void*, int64_t) { return 0; }

int64_t TKVRPakFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The source itself is not moved here; giving up the current-reader mark makes the next Read
  // position it.
  if (FPak && FPak->CurrentReader() == this) FPak->SetCurrentReader(nullptr);
  int64_t p = FPosition;
  switch (Origin) {
    case TSeekOrigin::soBeginning: p = Offset; break;
    case TSeekOrigin::soCurrent: p = FPosition + Offset; break;
    case TSeekOrigin::soEnd: p = FEntry.DataSize + Offset; break;
  }
  // A target outside the entry is clamped rather than refused: with 100 bytes, an offset of -120
  // from the end gives 0.
  FPosition = std::clamp<int64_t>(p, 0, FEntry.DataSize);
  return FPosition;
}

// An entry's size is fixed by its directory record, so resizing is ignored.
void TKVRPakFileStream::SetSize(int64_t) {}

}  // namespace kvr
