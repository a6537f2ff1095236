#pragma once
// Pak archives: one file holding many named entries of the data folder, read only.
//
// Format (little-endian): a 24-byte header ("PACK" or "PACZ", directory scramble flag int32,
// directory offset int64, entry count int64 of which the low 32 bits count), and at the directory
// offset one record per entry: data offset int64, data size int64, name length uint32, flags
// uint32 (bit 0: data scrambled), then the name in the lookup form (".\folder\file.ext").
// Scrambled bytes are combined by exclusive-or with the scramble table at their position modulo
// 16; the directory position runs from 0 over every record header and name, an entry's position
// is the offset within its data.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

class TKVRPak;
class TKVRPakCollection;
class TKVRPakFileStream;

using TPakScrambleTable = std::array<uint8_t, 16>;

// Our own documented default table: 4B 56 52 2D 70 61 6B 2D 73 63 72 61 6D 62 6C 65
// (the text "KVR-pak-scramble").
inline constexpr TPakScrambleTable DefaultPakScrambleTable = {0x4B, 0x56, 0x52, 0x2D, 0x70, 0x61, 0x6B, 0x2D,
                                                              0x73, 0x63, 0x72, 0x61, 0x6D, 0x62, 0x6C, 0x65};
// The settings key that overrides the table: 32 hexadecimal digits.
inline constexpr const char* PakScrambleKeySetting = "PakScrambleKey";

const TPakScrambleTable& PakScrambleTable();
void SetPakScrambleTable(const TPakScrambleTable& Table);
// Parses 32 hexadecimal digits (blanks and a leading "#" or "$" allowed); false leaves the table.
bool SetPakScrambleTableFromText(const std::string& Hex);
// Reads the "PakScrambleKey" line ("PakScrambleKey = 0123...", quotes optional) of a settings
// file, when there is one; returns whether the table was set. Called before MountPaks.
bool LoadPakScrambleTableSetting(const std::string& SettingsFileName);
void UnscramblePakBytes(void* Bytes, size_t Count, uint64_t Position);

inline constexpr size_t PakHeaderSize = 24;
inline constexpr size_t PakRecordHeaderSize = 24;

struct TKVRPakHeader {
  char Magic[4] = {'P', 'A', 'C', 'K'};
  int32_t DirectoryScrambleFlag = 0;
  int64_t DirectoryOffset = 24;
  int64_t EntryCount = 0;
};

struct TKVRPakFileTable {
  std::string Name;
  int64_t DataOffset = 0;
  int64_t DataSize = 0;
  TStream* Stream = nullptr;  // the pak's file stream, shared
  uint32_t Flags = 0;
};

class TKVRPak : public TObject {
public:
  TKVRPak(TKVRPakCollection* Collection, const std::string& FileName);
  ~TKVRPak() override;

  // Raises "<path> - This is not Pak file" for a wrong magic and "<path> - damaged pak directory"
  // for a directory that does not fit the file; the pak is then closed. A file that cannot be
  // opened leaves the pak empty without a message.
  void Open();
  void Close();
  int EntryCount() const { return static_cast<int>(FEntries.size()); }
  const std::string& GetEntryName(int Index) const { return FEntries.at(static_cast<size_t>(Index)).Name; }
  const TKVRPakFileTable& Entry(int Index) const { return FEntries.at(static_cast<size_t>(Index)); }
  int32_t DirectoryScrambleFlag() const { return FHeader.DirectoryScrambleFlag; }
  const std::string& FileName() const { return FFileName; }
  const std::string& Folder() const { return FFolder; }
  std::string NormalizeName(const std::string& FileName) const;
  int IndexOfEntry(const std::string& FileName);
  std::unique_ptr<TKVRPakFileStream> CreateEntryStream(int Index, bool Buffered);
  void FindFiles(const std::string& Mask, std::vector<std::string>& List) const;

  TStream* FileStream() const { return FStream.get(); }
  TKVRPakFileStream* CurrentReader() const { return FCurrentReader; }
  void SetCurrentReader(TKVRPakFileStream* Reader) { FCurrentReader = Reader; }

private:
  void ReadDirectory();
  TKVRPakCollection* FCollection;
  TKVRPakHeader FHeader;
  std::string FFileName;
  std::string FFolder;
  std::unique_ptr<TStream> FStream;
  TKVRPakFileStream* FCurrentReader = nullptr;
  std::vector<TKVRPakFileTable> FEntries;
  std::vector<std::pair<std::string, int>> FNameIndex;  // sorted without regard to case
};

class TKVRPakCollection {
public:
  TKVRPakCollection();
  ~TKVRPakCollection();
  void Clean();
  int Count() const { return FPaks.Count(); }
  TKVRPak* GetPak(int Index) const { return static_cast<TKVRPak*>(FPaks.GetItem(Index)); }
  // The pak is in the list before it is opened, so a pak that fails to open stays mounted.
  TKVRPak* Mount(const std::string& FileName);
  TKVRPak* FindPak(const std::string& FileName) const;
  std::unique_ptr<TStream> OpenEntry(const std::string& FileName, bool Buffered);
  TKVRPak* FindPakOfEntry(const std::string& FileName) const;
  void FindFiles(const std::string& Mask, std::vector<std::string>& List) const;
  void RemovePak(TKVRPak* Pak);

private:
  TPersistentObjectList FPaks;
};

// A read-only stream over one entry. Entry streams of one pak share its file stream and must be
// freed before the pak is closed.
class TKVRPakFileStream : public TStream {
public:
  TKVRPakFileStream(TKVRPak* Pak, bool Buffered, const TKVRPakFileTable& Entry);
  ~TKVRPakFileStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return FEntry.DataSize; }

private:
  TKVRPak* FPak;
  TKVRPakFileTable FEntry;
  std::unique_ptr<TStream> FOwnSource;
  TStream* FSource;
  int64_t FPosition = 0;
};

}  // namespace kvr
