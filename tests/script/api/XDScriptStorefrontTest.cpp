// The store natives over our two store libraries: the registration table, the achievement lists
// of the achievements library, the neutral results without a library, a script that works with
// statistics, achievements and leaderboards through slot handlers and polling, the callbacks
// manager's slots and progress function, and arguments that point outside the script's memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "render/scene/KVRCadencer.h"
#include "script/api/XDScriptStorefront.h"
#include "script/api/XStorefront.h"
#include "script/api/XStorelinkCallbacks.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/api/RecordingManager.h"
#include "tests/script/api/ScriptProjectStub.h"
#include "store/StoreFile.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// A project that only has a cadencer; nothing else of it is asked for by the store natives.
class TStoreProject final : public test::TScriptProjectStub {
public:
  // Manual mode leaves the calls to Progress to the test, so slot handlers fire at a known place:
  // the registration count is checked just before such a call and again just after it.
  TStoreProject() {
    Cadencer.SetMode(cmManual);
    Cadencer.FPS = 10;
  }
  TKVRCadencer* GetCadencer() override { return &Cadencer; }
  TKVRCadencer Cadencer;
};

using test::ReadLines;
using test::TRecordingManager;

class ScriptStore : public ::testing::Test {
protected:
  // The environment variable has to be set before StoreFolder is asked, because the folder is
  // derived from it. gtest builds a new fixture for each test, so Data is a fresh directory and no
  // stored statistics or achievements carry over from another test.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", Data.Path().c_str(), 1);
    // Points the loader at the build's own output, so that plain names such as 'storefront.dll'
    // resolve there.
    SetStoreLibraryFolder(KVR_BIN_DIR);
    Folder = storelocal::StoreFolder();
  }
  void TearDown() override {
    // The script manager and the loaded libraries outlive a fixture, so they are put back by hand.
    // If a library stayed loaded, WithoutTheLibraryEveryNativeIsNeutral would get real answers in
    // place of the neutral ones, depending on the order in which the tests run.
    GetDMScript()->EvaluateCode("StorelinkFree; StorefrontUnload;");
    GetDMScript()->SetProject(nullptr);
    GetDMScript()->UnloadFramework(true);
  }
  // Runs code and gives what it wrote to the console.
  std::string Run(const std::string& ACode) {
    // Handlers can also write while no Run is active, as when the cadencer is progressed directly.
    // Clearing first keeps such text out of this call's result.
    ClearConsoleTranscript();
    GetDMScript()->EvaluateCode(ACode);
    std::string errors;
    // The errors are joined so that a failure shows the code together with its messages. The check
    // is not fatal and the transcript is still returned. A handler that faults inside the pump
    // does not set HasErrors: those tests pass through here and look for the fault in the log.
    for (const std::string& e : GetDMScript()->Errors) errors += e + "\n";
    EXPECT_FALSE(GetDMScript()->HasErrors) << ACode << "\n" << errors;
    return ConsoleTranscript();
  }
  // Compiles the framework; the stand-in project is set aside meanwhile (it has no players).
  void Framework(const std::string& ACode) {
    // The project is put back before the assertion, so a failed compile leaves the manager with
    // the project it had. ASSERT_FALSE returns from this helper alone; the calling test carries on
    // after it.
    TXDMScript* m = GetDMScript();
    TXScriptProject* p = m->Project();
    m->SetProject(nullptr);
    m->SetFrameworkCode(ACode);
    m->CompileFramework(true, true, false, false);
    m->SetProject(p);
    std::string errors;
    for (const std::string& e : m->Errors) errors += e + "\n";
    ASSERT_FALSE(m->HasErrors) << ACode << "\n" << errors;
  }
  test::TempDir Data;
  std::string Folder;
};

// A recording manager collects the declarations as RegisterStoreNatives makes them, and the whole
// list is compared with the fixture text, so a changed order fails just as a changed signature
// does. The loop then asks the real script manager for each name, which shows that the natives are
// registered there too.
TEST_F(ScriptStore, RegistersEveryDeclarationInOrder) {
  const std::vector<std::string> want = ReadLines(std::string(KVR_TEST_DIR) + "/fixtures/store_declarations.txt");
  // Stops the test at once when the fixture could not be read or lost a line. A declaration added
  // to the natives has to be added to the fixture text and to this number.
  ASSERT_EQ(want.size(), 135u);
  TRecordingManager recorder;
  RegisterStoreNatives(recorder);
  EXPECT_EQ(recorder.Declarations, want);
  for (const std::string& d : want) {
    // The name starts after the first space and ends at a space, parenthesis or colon: "function
    // StorelinkIsLoaded: Boolean" gives "StorelinkIsLoaded". Where none of these follows,
    // find_first_of gives npos, the length becomes huge, and substr takes the rest of the text.
    const size_t name = d.find(' ') + 1;
    EXPECT_NE(GetDMScript()->FindFunction(d.substr(name, d.find_first_of(" (:", name) - name)), nullptr) << d;
  }
}

// The ids each list hands to the library, read back from the library's store file.
TEST_F(ScriptStore, AchievementListsReachTheLibraryAsIds) {
  // Result is the value the native returns, and Ids is what must be in the store afterwards. The
  // two are kept apart because an item that is not a number still counts and arrives as id 0.
  struct TCase {
    const char* List;
    int32_t Result;
    std::set<int32_t> Ids;
  };
  // "3, 7, \"9\"" shows that a space after the separator and quotes around an item are dropped.
  // "3,x" and "3," both give 2 items, the second of them stored as id 0. " 5" gives 0 and stores
  // nothing, so a leading space is not treated like one after a separator.
  const TCase cases[] = {
      {"12", 1, {12}},       {"3, 7, \"9\"", 3, {3, 7, 9}}, {"3,x", 2, {0, 3}},
      {"3,", 2, {0, 3}},     {" 5", 0, {}},                 {"", 1, {0}},
  };
  // Fatal, because without the library each row below would fail for the same reason.
  ASSERT_TRUE(LoadStorefrontLibrary("storefront.dll"));
  for (const TCase& c : cases) {
    // The file is removed and the library initialised again for each row; otherwise the ids of
    // earlier rows would still be in the set that is read back.
    std::filesystem::remove(Folder + "storefront.txt");
    ASSERT_EQ(StorefrontInit(), 1);
    EXPECT_EQ(StorefrontSendAchievementList(c.List, ',', '"', true), c.Result) << c.List;
    storelocal::TStoreData d;
    storelocal::LoadStoreFile(Folder + "storefront.txt", d, nullptr);
    std::set<int32_t> got;
    // NumberedAchievements is keyed by id. Just the keys matter here, and collecting them in a set
    // makes the comparison independent of the order in which the ids were sent.
    for (const auto& [id, t] : d.NumberedAchievements) got.insert(id);
    EXPECT_EQ(got, c.Ids) << c.List;
  }
  // Clearing removes them again; the second clear changes nothing.
  EXPECT_EQ(StorefrontSendAchievementList("0", ',', '"', false), 1);
  // Both clears depend on the last row of the table having left id 0 in the store. The first finds
  // it and gives 1, this one finds nothing left and gives 0. A new last row without id 0 would
  // break the pair.
  EXPECT_EQ(StorefrontSendAchievementList("0", ',', '"', false), 0);
}

// Each statement depends on the state the one before it left, so their order matters.
TEST_F(ScriptStore, OnlyTheShippedLibrariesLoad) {
  // A path is refused even though it leads to the folder the libraries come from, and
  // IsStorefrontLoaded is False right after it: a refused load also drops the library that was
  // loaded before. 'storelink.dll' is refused here because it belongs to the other set of natives.
  // Once unloaded, both calls give -1, which makes the "-1-1" in the expected text.
  EXPECT_EQ(Run("ConsoleWrite(BoolToStr(StorefrontLoad('storefront.dll')) + ';');"
                "ConsoleWrite(BoolToStr(StorefrontLoad('')) + ';');"
                "ConsoleWrite(IntToStr(StorefrontInit) + ';');"
                "ConsoleWrite(BoolToStr(StorefrontLoad('" KVR_BIN_DIR "/libstorefront.so')) + ';');"
                "ConsoleWrite(BoolToStr(IsStorefrontLoaded) + ';');"
                "ConsoleWrite(BoolToStr(StorefrontLoad('storelink.dll')) + ';');"
                "ConsoleWrite(BoolToStr(StorefrontLoad('')) + ';');"
                "StorefrontUnload;"
                "ConsoleWrite(IntToStr(StorefrontInit) + IntToStr(StorefrontTriggerAchievements('1', ',', '\"')) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkInit('libc.so.6')) + BoolToStr(StorelinkIsLoaded) + ';');"),
            "True;True;1;False;False;False;True;-1-1;FalseFalse;");
}

TEST_F(ScriptStore, WithoutTheLibraryEveryNativeIsNeutral) {
  // "-10" is two results, -1 for the application name and 0 for the install folder. The two last
  // zeros come from an id fetched without a library and from p, which was never assigned. The hook
  // call writes nothing; Run checks that it raises no script error.
  EXPECT_EQ(Run("var n: string; var id: pointer; var p: pointer;"
                "ConsoleWrite(StorelinkGetConnectedUniverse + ';');"
                "ConsoleWrite(IntToStr(StorelinkAppListGetAppName(1, n, 10)) + IntToStr(StorelinkGetAppInstallDir(1, n, 10)) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkIsSteamRunning) + BoolToStr(StorelinkInitCallbacksManager) + ';');"
                "StorelinkWarningMessageHookToLog(True);"
                "StorelinkGetSteamID(id); ConsoleWrite(IntToStr(StorelinkGetAccountIDFromSteamID(id)) + ';');"
                "ConsoleWrite(IntToStr(StorelinkGetAccountTypeFromSteamID(p)) + ';');"),
            "UniverseInvalid;-10;FalseFalse;0;0;");
}

// Ids are handed to scripts as pointers to blocks. Fetching the id twice into the same variable
// has to leave the pointer unchanged, which shows that the block is reused and that repeated calls
// do not pile up new ones.
TEST_F(ScriptStore, IdSplitsAndIdBlocks) {
  ASSERT_TRUE(Run("ConsoleWrite(BoolToStr(StorelinkInit('')));") == "True");
  // "11" is the account type and the universe, 1 each; "1111" is the four output parameters of
  // StorelinkGetSteamIDAcc, again 1 each.
  EXPECT_EQ(Run("var id, first: pointer; var a, b, c, d: Integer;"
                "StorelinkGetSteamID(id); first := id; StorelinkGetSteamID(id);"
                "ConsoleWrite(BoolToStr(first = id) + ';');"
                "ConsoleWrite(IntToStr(StorelinkGetAccountTypeFromSteamID(id)) + IntToStr(StorelinkGetUniverseFromSteamID(id)) + ';');"
                "StorelinkGetSteamIDAcc(a, b, c, d); ConsoleWrite(IntToStr(a) + IntToStr(b) + IntToStr(c) + IntToStr(d) + ';');"
                "ConsoleWrite(StorelinkGetConnectedUniverse + ';');"),
            "True;11;1111;UniversePublic;");
}

// Follows one leaderboard through both ways of getting a result. The handler receives it at a
// pump, then polling reads the same call again, so delivery to a handler does not use the result
// up. TRes is four Integers, matching the 16 bytes passed as its size, and "found and 255" keeps
// the lowest byte of that field. The same record then serves as the leaderboard id.
TEST_F(ScriptStore, StatisticsAchievementsAndLeaderboardsThroughHandlersAndPolling) {
  TStoreProject project;
  // Set before StorelinkInit runs, since the handlers are expected to fire from this project's
  // cadencer.
  GetDMScript()->SetProject(&project);
  // Call is a framework variable, so it keeps its value from one Run to the next, while the
  // variables declared inside a Run are gone afterwards. The later polling relies on that.
  Framework("var Call: pointer;"
            "procedure OnFound(var board: Integer; var found: Boolean);"
            "begin ConsoleWrite('found ' + BoolToStr(found) + ';'); end;"
            "procedure OnUploaded(var board: Integer; var success: Integer);"
            "begin ConsoleWrite('uploaded ' + IntToStr(success) + ';'); end;");
  // The expected text has no "found": starting the search does not run the handler, even though
  // slot 83 is already set. The outcome waits for the next pump.
  EXPECT_EQ(Run("var i: Integer; var f: Float; var a: Boolean; var t: Integer;"
                "ConsoleWrite(BoolToStr(StorelinkInit('')) + ';');"
                "StorelinkSetStatInt32('kills', 7); StorelinkSetStatFloat('range', 2.5); StorelinkSetAchievement('WIN');"
                "StorelinkGetStatInt32('kills', i); StorelinkGetStatFloat('range', f);"
                "StorelinkGetAchievementAndUnlockTime('WIN', a, t);"
                "ConsoleWrite(IntToStr(i) + ' ' + FloatToStr(f) + ' ' + BoolToStr(a) + BoolToStr(t > 0) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkStoreStats) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkSetCallbacksFunc(83, 'OnFound')) + ';');"
                "StorelinkFindOrCreateLeaderboard('best', 2, 1, Call);"),
            "True;7 2.5 TrueTrue;True;True;");
  TSteamCallbacksManager* mgr = StoreCallbacksManager();
  ASSERT_NE(mgr, nullptr);
  // Setting a slot does not register it yet. The count stays 0 until the first pump.
  EXPECT_EQ(mgr->RegistrationCount(), 0);
  ClearConsoleTranscript();
  // Progressing the cadencer pumps the callbacks without any script call, which is how handlers
  // run in a game loop.
  project.Cadencer.Progress();
  EXPECT_EQ(ConsoleTranscript(), "found True;");
  EXPECT_EQ(mgr->RegistrationCount(), 1);
  // The same call polled; a second find reuses the call's block; a score goes up through a
  // second slot, registered once more at the next pump.
  EXPECT_EQ(Run("type TRes = record lo, hi, found, pad: Integer; end;"
                "var failed: Boolean; var r: TRes; var p, first, board: pointer; var d: Integer;"
                "ConsoleWrite(BoolToStr(StorelinkIsAPICallCompleted(Call, failed)) + BoolToStr(failed) + ';');"
                "p := r;"
                "ConsoleWrite(BoolToStr(StorelinkGetAPICallResult(Call, p, 16, 83, failed)) + IntToStr(r.found and 255) + ';');"
                "board := r;"
                "ConsoleWrite(StorelinkGetLeaderboardName(board) + IntToStr(StorelinkGetLeaderboardSortMethod(board)) + ';');"
                "first := Call; StorelinkFindLeaderboard('best', Call); ConsoleWrite(BoolToStr(first = Call) + ';');"
                "StorelinkSetCallbacksFunc(84, 'OnUploaded');"
                "d := 5; StorelinkUploadLeaderboardScore(board, 2, 1234, d, 1, Call);"
                "StorelinkProgressCallbacks;"
                "ConsoleWrite(IntToStr(StorelinkGetLeaderboardEntryCount(board)) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkStoreStats) + ';');"),
            "TrueFalse;True1;best2;True;found True;uploaded 1;1;True;");
  // Slot 83 registered at the cadencer's pump and slot 84 at StorelinkProgressCallbacks, which
  // makes 2. Slot 83 is not counted again although its handler ran a second time.
  EXPECT_EQ(mgr->RegistrationCount(), 2);
  // The store survives unloading the library.
  EXPECT_EQ(Run("var i: Integer; var a: Boolean; var c: pointer; var first: pointer;"
                "StorelinkFree; ConsoleWrite(BoolToStr(StorelinkIsLoaded) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkInit('storelink.dll')) + ';');"
                "StorelinkGetStatInt32('kills', i); StorelinkGetAchievement('WIN', a);"
                "ConsoleWrite(IntToStr(i) + BoolToStr(a) + ';');"),
            "False;True;7True;");
}

// A compiled script function of the framework with its entry, for address-based slots.
TEST_F(ScriptStore, SlotsTakeOnlyScriptFunctionsAndSurviveRecompiles) {
  TStoreProject project;
  GetDMScript()->SetProject(&project);
  // X is never assigned, so it is 0 and Bad compiles but faults on the division when it is called.
  // The text is kept in a variable so that the recompile below has the same functions plus one
  // more.
  const std::string code = "var X: Integer;"
                           "procedure Good(var a: Integer); begin ConsoleWrite('good;'); end;"
                           "procedure Bad(var a: Integer); begin a := a div X; end;"
                           "procedure Tick; begin ConsoleWrite('tick;'); end;";
  Framework(code);
  // Slots 145 and -1 are out of range and read back as 0. 'NoSuch' gives False and leaves 'Good'
  // in slot 130, as the comparison after it shows. 12345 is not the address of a script function,
  // so slot 133 stays 0 until it gets a real one.
  EXPECT_EQ(Run("ConsoleWrite(BoolToStr(StorelinkInit('')) + ';');"
                "StorelinkSetCallbacksFunc(145, 'Good'); StorelinkSetCallbacksFunc(-1, 'Good');"
                "ConsoleWrite(IntToStr(StorelinkGetCallbacksAddr(145)) + IntToStr(StorelinkGetCallbacksAddr(-1)) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkSetCallbacksFunc(130, 'Good')) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkSetCallbacksFunc(130, 'NoSuch')) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkGetCallbacksAddr(130) = GetAddrFunction('Good')) + ';');"
                "StorelinkSetCallbacksAddr(133, 12345);"
                "ConsoleWrite(IntToStr(StorelinkGetCallbacksAddr(133)) + ';');"
                "StorelinkSetCallbacksAddr(133, GetAddrFunction('Good'));"
                "ConsoleWrite(BoolToStr(StorelinkGetCallbacksAddr(133) <> 0) + ';');"
                "StorelinkSetProgressCallbacks('Tick');"
                "ConsoleWrite(StorelinkGetProgressCallbacks + ';');"),
            "True;00;True;False;True;0;True;Tick;");
  // A recompile keeps the progress function and the slot handlers, bound again by name.
  Framework(code + "procedure Extra; begin end;");
  // The address is compared with what GetAddrFunction gives now, after the recompile, so a slot
  // still holding an outdated address would fail. "good;tick;" also fixes the order: slot handlers
  // run before the progress function.
  EXPECT_EQ(Run("ConsoleWrite(StorelinkGetProgressCallbacks + ';');"
                "ConsoleWrite(BoolToStr(StorelinkGetCallbacksAddr(130) = GetAddrFunction('Good')) + ';');"
                "StorelinkRequestCurrentStats; StorelinkProgressCallbacks;"),
            "Tick;True;good;tick;");
  // A faulting handler clears every slot and logs the pump's line; the progress function stays.
  kvrtest::TLogCapture log;
  // Bad writes nothing before it faults, and "tick;" still appears, so the progress function runs
  // after a failed pump. Slot 133 held the harmless Good and is cleared along with slot 130.
  EXPECT_EQ(Run("StorelinkSetCallbacksFunc(130, 'Bad'); StorelinkRequestCurrentStats; StorelinkProgressCallbacks;"
                "ConsoleWrite(IntToStr(StorelinkGetCallbacksAddr(130)) + IntToStr(StorelinkGetCallbacksAddr(133)) + ';');"),
            "tick;00;");
  EXPECT_EQ(log.Count("[Storelink - Error] UpdateCallbacks"), 1);
  // A function that no longer exists after a recompile leaves its slot empty.
  EXPECT_EQ(Run("StorelinkSetCallbacksFunc(130, 'Good');"), "");
  // Slot 130 was filled again just above, because the fault had emptied it. This code has no Good
  // but does have a Tick with another body, so "tick2;" shows that the progress function was bound
  // to the new one.
  Framework("procedure Tick; begin ConsoleWrite('tick2;'); end;");
  EXPECT_EQ(Run("StorelinkRequestCurrentStats; StorelinkProgressCallbacks;"
                "ConsoleWrite(IntToStr(StorelinkGetCallbacksAddr(130)) + ';');"),
            "tick2;0;");
}

// A progress function that faults logs its own line; the slots and the function stay.
TEST_F(ScriptStore, AFaultingProgressFunctionLogsItsLineAndKeepsTheSlots) {
  TStoreProject project;
  GetDMScript()->SetProject(&project);
  // X starts at 0, so Tick faults on its first call. The assignment does not complete, X stays 0,
  // and the second pump faults in the same way.
  Framework("var X: Integer;"
            "procedure Good(var a: Integer); begin ConsoleWrite('good;'); end;"
            "procedure Tick; begin X := 1 div X; end;");
  kvrtest::TLogCapture log;
  EXPECT_EQ(Run("ConsoleWrite(BoolToStr(StorelinkInit('')) + ';');"
                "StorelinkSetCallbacksFunc(130, 'Good'); StorelinkSetProgressCallbacks('Tick');"
                "StorelinkRequestCurrentStats; StorelinkProgressCallbacks;"
                "StorelinkRequestCurrentStats; StorelinkProgressCallbacks;"
                "ConsoleWrite(BoolToStr(StorelinkGetCallbacksAddr(130) <> 0) + StorelinkGetProgressCallbacks + ';');"),
            "True;good;good;TrueTick;");
  // Two pumps give two lines, so the function is called again after a fault and not dropped. A
  // faulting slot handler is treated differently: it empties the slots and logs under
  // UpdateCallbacks.
  EXPECT_EQ(log.Count("[Storelink - Error] DoProgfunc"), 2);
  EXPECT_EQ(log.Count("[Storelink - Error] UpdateCallbacks"), 0);
}

// Buffers and arrays outside the script's memory, negative sizes and nil ids give the neutral
// result and write nothing; a native-made block takes at most its own 8 bytes.
TEST_F(ScriptStore, BadArgumentsGiveTheNeutralResult) {
  // bad is the address of a native, which lies outside the script's memory. With size -1 the
  // string keeps "keep"; with 260 it comes back 260 characters long. An Integer cannot hold 100000
  // entries, so that call gives 0. For the history, 4096 bytes are claimed for an 8-byte block, so
  // one 64-bit value is taken and the result is 1.
  EXPECT_EQ(Run("var s: string; var bad, p, id: pointer; var i: Integer; var failed: Boolean; var r: array[0..1] of Integer;"
                "ConsoleWrite(BoolToStr(StorelinkInit('')) + ';');"
                "bad := GetPtrFunction('StorelinkInit'); s := 'keep';"
                "ConsoleWrite(BoolToStr(StorelinkGetUserDataFolder(s, -1)) + s + ';');"
                "ConsoleWrite(BoolToStr(StorelinkGetUserDataFolder(s, 260)) + IntToStr(StrLength(s)) + ';');"
                "ConsoleWrite(IntToStr(StorelinkGetInstalledDepots(1, i, -3)) + IntToStr(StorelinkAppListGetInstalledApps(i, 100000)) + ';');"
                "StorelinkGetNumberOfCurrentPlayers(id);"
                "ConsoleWrite(BoolToStr(StorelinkGetAPICallResult(id, bad, 16, 136, failed)) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkGetImageRGBA(1, bad, 64)) + ';');"
                ""
                "ConsoleWrite(BoolToStr(StorelinkGetDownloadedLeaderboardEntry(p, 0, p, i, 1)) + BoolToStr(p = StorelinkGetCallbacksPtr(-1)) + ';');"
                "StorelinkAttachLeaderboardUGC(id, p, p); ConsoleWrite(BoolToStr(p = StorelinkGetCallbacksPtr(-1)) + ';');"
                "StorelinkSetStatInt32('n', 3); p := StorelinkGetCallbacksPtr(-1);"
                "ConsoleWrite(IntToStr(StorelinkGetGlobalStatHistoryInt64('n', p, 4096)) + ';');"
                "ConsoleWrite(BoolToStr(StorelinkFriendsGetFriendGamePlayed(bad, id)) + ';');"
                "StorelinkSetWarningMessageHook(bad);"),
            "True;Falsekeep;True260;00;False;False;FalseTrue;True;1;False;");
}

TEST_F(ScriptStore, DamagedStoreFileLoadsWhatReadsAndWarns) {
  // A NUL inside a number is damage too, not the number's end.
  const char raw[] = "int kills 9\nint broken\nfloat x nan\nach WIN 77\n\x01\x02garbage\nint cut 5\0""7\n";
  // The length is passed explicitly because building the string from the pointer alone would stop
  // at the NUL; the 1 taken off is the literal's own terminator. The literal is split after \0
  // because \07 would be read as a single character. The temporary stream closes at the end of the
  // statement, so the file is complete before StorelinkInit.
  std::ofstream(Folder + "storelink.txt") << std::string(raw, sizeof raw - 1);
  kvrtest::TLogCapture log;
  // The readable lines around the damaged ones still count: kills is 9 and WIN has unlock time 77.
  // 'cut' is rejected as a whole, so the call gives False and i keeps its -1 instead of becoming
  // 5.
  EXPECT_EQ(Run("var i, t: Integer; var a: Boolean;"
                "ConsoleWrite(BoolToStr(StorelinkInit('')) + ';');"
                "StorelinkWarningMessageHookToLog(True);"
                "StorelinkGetStatInt32('kills', i); StorelinkGetAchievementAndUnlockTime('WIN', a, t);"
                "ConsoleWrite(IntToStr(i) + BoolToStr(a) + IntToStr(t) + ';');"
                "i := -1; ConsoleWrite(BoolToStr(StorelinkGetStatInt32('cut', i)) + IntToStr(i) + ';');"),
            "True;9True77;False-1;");
  // One warning for each damaged line: "int broken" without a value, the nan, the garbage, and the
  // number with the NUL. They reach the log although the hook is switched on after StorelinkInit.
  EXPECT_EQ(log.Count("[Storelin - Warning] store file: line"), 4);
}

}  // namespace
}  // namespace kvr
