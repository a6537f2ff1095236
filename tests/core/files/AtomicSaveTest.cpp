// Every save of the file layer, on a full disk, into a place that cannot be written and over a
// target that cannot be replaced: the caller is told and the old file stays as it was.
#include "core/files/KVRAtomicFileStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRFileStream.h"
#include "core/files/KVRZipFile.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"
#include "support/KVRTestSupport.h"
#include "support/KVRLogCapture.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Bytes that no compression shrinks much, well above the file-size limit below.
std::string Noise(size_t N) {
  std::string s(N, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}
const std::string cNew = Noise(200000);
constexpr rlim_t cFileSizeLimit = 65536;

class TBigDataFile : public TDataFile {
  KVR_DATA_FILE_CLASS(TBigDataFile)
public:
  using TDataFile::TDataFile;
  void LoadFromStream(TStream*) override {}
  void LoadSecondaryFromStream(TStream*) override {}
  void SaveToStream(TStream* Stream) override { Stream->WriteBuffer(cNew.data(), static_cast<int64_t>(cNew.size())); }
};

// Writes cNew (or a form holding it) to the file; true when the caller learnt that it failed: a
// false result, an exception, or for the saves that answer nothing, the file layer's log line.
struct TSave {
  const char* Kind;
  std::function<bool(const std::string&)> Run;
};

bool Raises(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception&) {
    return true;
  }
  return false;
}

bool LoggedOrRaises(const std::string& Name, const std::function<void()>& F) {
  kvrtest::TLogCapture log;
  return Raises(F) || log.Contains("CreateFileStream: " + Name);
}

bool CommitStream(std::unique_ptr<TStream> S) {
  if (!S) return true;
  return Raises([&] {
    S->WriteBuffer(cNew.data(), static_cast<int64_t>(cNew.size()));
    CommitFileStream(S.get());
  });
}

const TSave cSaves[] = {
    {"structured text",
     [](const std::string& Name) {
       bool Saved = false;
       const bool Raised = Raises([&] {
         TKVRParserEx Doc;
         Doc.AddSection(nullptr, "S")->WriteString("Big", cNew);
         Saved = Doc.SaveToFile(Name);
       });
       return Raised || !Saved;
     }},
    {"text file", [](const std::string& Name) {
       bool Saved = false;
       return Raises([&] { Saved = SaveStringToFile(Name, cNew); }) || !Saved;
     }},
    {"data file", [](const std::string& Name) { return LoggedOrRaises(Name, [&] { TBigDataFile(nullptr).SaveToFile(Name); }); }},
    {"zip file",
     [](const std::string& Name) {
       return LoggedOrRaises(Name, [&] {
         TZipFile Zip;
         Zip.AddFile("entry", 0);
         Zip.SetData(0, cNew);
         Zip.SaveToFile(Name);
       });
     }},
    {"zip stream", [](const std::string& Name) { return CommitStream(CreateFileZipStream(Name, fmCreate)); }},
    {"write-behind stream", [](const std::string& Name) { return CommitStream(CreateFileStream(Name, fmCreate, true)); }},
    {"memory stream", [](const std::string& Name) {
       return Raises([&] {
         TKVRMemoryStream S(Name, fmCreate);
         S.WriteBuffer(cNew.data(), static_cast<int64_t>(cNew.size()));
         S.Commit();
       });
     }},
    {"runtime memory stream", [](const std::string& Name) {
       return Raises([&] {
         TMemoryStream S;
         S.WriteBuffer(cNew.data(), static_cast<int64_t>(cNew.size()));
         S.SaveToFile(Name);
       });
     }},
    {"string list", [](const std::string& Name) {
       return Raises([&] {
         TStringList L;
         for (size_t i = 0; i < cNew.size(); i += 1000) L.Add(std::to_string(i) + std::string(1000, 'x'));
         L.SaveToFile(Name);
       });
     }},
};

// The folder's entries other than the target: a save leaves no temporary file behind.
std::vector<std::string> Others(const fs::path& Folder, const std::string& Target) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(Folder))
    if (e.path().filename() != Target) r.push_back(e.path().filename().string());
  return r;
}

// Runs the save in a child process whose files may not grow beyond the limit (the signal of an
// oversized write ignored, so the write itself fails); the exit code is 10 when it was told.
int SaveOnFullDisk(const TSave& S, const std::string& Name) {
  const pid_t Pid = fork();
  if (Pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit Limit{cFileSizeLimit, cFileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) _exit(2);
    _exit(S.Run(Name) ? 10 : 11);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(AtomicSave, EverySaveReplacesTheFileOnlyWhenComplete) {
  const std::string Old = "the old contents";
  for (const TSave& S : cSaves) {
    test::TempDir Dir;
    const fs::path Target = Dir.Write("saved.bin", Old);
    const std::string Name = Target.string();

    // A full disk: told, the old file intact, no temporary file left.
    EXPECT_EQ(SaveOnFullDisk(S, Name), 10) << S.Kind;
    EXPECT_EQ(test::ReadFileBytes(Target), Old) << S.Kind;
    EXPECT_TRUE(Others(Dir.Path(), "saved.bin").empty()) << S.Kind;

    // A target that cannot be replaced (a folder of that name): told, the folder still there.
    const fs::path Folder = Dir.Path() / "folder.bin";
    fs::create_directories(Folder / "inside");
    EXPECT_TRUE(S.Run(Folder.string())) << S.Kind;
    EXPECT_TRUE(fs::is_directory(Folder / "inside")) << S.Kind;

    // A place that cannot be written (below a file): told.
    EXPECT_TRUE(S.Run((Target / "below.bin").string())) << S.Kind;
    EXPECT_EQ(test::ReadFileBytes(Target), Old) << S.Kind;

    // With room, the save replaces the old file and leaves nothing else.
    EXPECT_FALSE(S.Run(Name)) << S.Kind;
    EXPECT_NE(test::ReadFileBytes(Target), Old) << S.Kind;
    EXPECT_GT(fs::file_size(Target), cFileSizeLimit) << S.Kind;
    EXPECT_EQ(Others(Dir.Path(), "saved.bin"), std::vector<std::string>{"folder.bin"}) << S.Kind;
  }
}

TEST(AtomicSave, NothingReachesTheTargetBeforeCommit) {
  test::TempDir Dir;
  const fs::path Target = Dir.Write("t.txt", "old");
  {
    TKVRAtomicFileStream S(Target.string());
    S.WriteBuffer("new", 3);
    EXPECT_EQ(test::ReadFileBytes(Target), "old");
    EXPECT_EQ(test::ReadFileBytes(S.TempFileName()), "new");
  }  // freed without Commit
  EXPECT_EQ(test::ReadFileBytes(Target), "old");
  EXPECT_EQ(Others(Dir.Path(), "t.txt"), std::vector<std::string>{});
  fs::permissions(Target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    TKVRAtomicFileStream S(Target.string());
    S.WriteBuffer("new", 3);
    S.Commit();
    EXPECT_TRUE(S.Committed());
    S.Commit();  // a second call does nothing
  }
  EXPECT_EQ(test::ReadFileBytes(Target), "new");
  EXPECT_EQ(fs::status(Target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Writers whose last bytes used to go out in the destructor save nothing without Commit.
  { auto Zip = CreateFileZipStream(Target.string(), fmCreate); ASSERT_TRUE(Zip); Zip->WriteBuffer("z", 1); }
  { auto Buffered = CreateFileStream(Target.string(), fmCreate, true); ASSERT_TRUE(Buffered); Buffered->WriteBuffer("b", 1); }
  EXPECT_EQ(test::ReadFileBytes(Target), "new");
  EXPECT_EQ(Others(Dir.Path(), "t.txt"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvr
