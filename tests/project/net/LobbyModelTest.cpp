// The lobby model: users, sessions and their membership rules, and the parser forms.
#include <gtest/gtest.h>

#include <memory>

#include "support/KVRLogCapture.h"
#include "core/text/KVRParser.h"
#include "project/net/XLanPublicServer.h"

namespace kvr {
namespace {

// Checks that the lobby model keeps its users and sessions consistent and writes both to parser
// nodes. Each test starts with a fresh model that holds users 1, 2 and 3 at indexes 0, 1 and 2.
// Membership is visible from two sides, the session's member count and the user's Session pointer,
// and the tests compare both after each change. The model is declared before the three pointers
// because their initialisers call it.
class LobbyModelTest : public ::testing::Test {
protected:
  TXLanPublicServer Model;
  TXLanPublicServerClient* A = Model.FindOrAddClient(1);
  TXLanPublicServerClient* B = Model.FindOrAddClient(2);
  TXLanPublicServerClient* C = Model.FindOrAddClient(3);
};

TEST_F(LobbyModelTest, MasterLeavingDeletesTheSession) {
  TXLanPublicServerSession* s = Model.CreateSession(A);
  s->AddSessionMember(B);
  s->AddSessionMember(C);
  ASSERT_EQ(s->GetSessionMemberCount(), 3);
  // The master counts as a member itself, hence three above. Once it leaves, the session is gone,
  // so only the users are examined and s is no longer used.
  Model.LeaveSession(A);
  EXPECT_EQ(Model.GetSessionCount(), 0);
  EXPECT_EQ(A->Session, nullptr);
  EXPECT_EQ(B->Session, nullptr);
  EXPECT_EQ(C->Session, nullptr);
}

TEST_F(LobbyModelTest, LastMemberLeavingKeepsTheMaster) {
  TXLanPublicServerSession* s = Model.CreateSession(A);
  s->AddSessionMember(B);
  Model.LeaveSession(B);
  ASSERT_EQ(Model.GetSessionCount(), 1);
  EXPECT_EQ(s->GetMaster(), A);
  EXPECT_EQ(s->GetSessionMemberCount(), 1);
  EXPECT_EQ(B->Session, nullptr);
  // The argument is a user's ID and not an index: user 1 is in the session at index 0. A user
  // without a session and an unknown ID both give -1.
  EXPECT_EQ(Model.IndexOfSessionOfClient(1), 0);
  EXPECT_EQ(Model.IndexOfSessionOfClient(2), -1);
  EXPECT_EQ(Model.IndexOfSessionOfClient(99), -1);
}

TEST_F(LobbyModelTest, CreatingASecondSessionDeletesTheFirst) {
  TXLanPublicServerSession* first = Model.CreateSession(A);
  first->AddSessionMember(B);
  // A master has one session at a time, so the first goes as if A had left it, and B loses its
  // membership with it.
  TXLanPublicServerSession* second = Model.CreateSession(A);
  ASSERT_EQ(Model.GetSessionCount(), 1);
  EXPECT_EQ(Model.GetSession(0), second);
  EXPECT_EQ(B->Session, nullptr);
  EXPECT_EQ(second->GetMaster(), A);
  EXPECT_EQ(Model.CreateSession(nullptr), nullptr);
}

TEST_F(LobbyModelTest, MovingAMemberAndRemovingAUser) {
  TXLanPublicServerSession* s1 = Model.CreateSession(A);
  TXLanPublicServerSession* s2 = Model.CreateSession(B);
  s1->AddSessionMember(C);
  s2->AddSessionMember(C);  // leaves s1's members, s1 stays
  EXPECT_EQ(C->Session, s2);
  // s1 held A and C; after the move only its master A is left.
  EXPECT_EQ(s1->GetSessionMemberCount(), 1);
  s2->AddSessionMember(C);  // already a member
  EXPECT_EQ(s2->GetSessionMemberCount(), 2);
  s1->RemoveSessionMember(C);  // not its session: nothing
  EXPECT_EQ(C->Session, s2);
  Model.RemoveClient(B);  // the master goes: its session with it
  EXPECT_EQ(Model.GetSessionCount(), 1);
  EXPECT_EQ(C->Session, nullptr);
  EXPECT_EQ(Model.GetClientCount(), 2);
  EXPECT_EQ(Model.FindClient(2), nullptr);
  // Null must be accepted and do nothing; merely returning from the call is the check.
  Model.RemoveClient(nullptr);
}

TEST_F(LobbyModelTest, LookUps) {
  A->Nick = "Rider";
  C->Nick = "rIDER";
  EXPECT_EQ(Model.IndexOfClientByNick("RIDER"), 2) << "case-blind, the later one wins";
  EXPECT_EQ(Model.IndexOfClientByNick("nobody"), -1);
  Model.AddClient()->ID = 2;
  // Two users now have ID 2, at indexes 1 and 3, and the later one is found, as with the nicks.
  EXPECT_EQ(Model.IndexOfClient(2), 3);
  EXPECT_EQ(Model.FindOrAddClient(3), C);
  EXPECT_EQ(Model.GetClient(-1), nullptr);
  // With four users the valid indexes are 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(Model.GetClient(4), nullptr);
  EXPECT_EQ(Model.GetSession(0), nullptr);
}

TEST_F(LobbyModelTest, ParserForms) {
  kvrtest::TLogCapture log;
  auto rootNode = std::make_unique<TKVRParserStruct>();
  TKVRParserStruct* root = rootNode.get();
  // Made outside the model and so without a master, which WriteToParser reports in the log.
  TXLanPublicServerSession empty;
  empty.WriteToParser(root);
  EXPECT_EQ(root->GetCount(), 0) << "a session without members writes nothing";
  EXPECT_EQ(log.Count("Master = nil"), 1);

  TXLanPublicServerSession* s = Model.CreateSession(B);
  s->AddSessionMember(A);
  s->GameName = "g";
  s->Locked = true;
  s->FogOfWar = true;
  s->BattleField = 2;
  s->WriteToParser(root);
  EXPECT_EQ(root->ReadString("GameName"), "g");
  // The map name was never set, and a placeholder is written in its stead.
  EXPECT_EQ(root->ReadString("MapName"), "<noname>");
  EXPECT_EQ(root->ReadInteger("Master"), 2);
  EXPECT_EQ(root->ReadInteger("Clients"), 2);
  EXPECT_TRUE(root->ReadBoolean("Locked"));
  EXPECT_FALSE(root->ReadBoolean("Closed"));
  EXPECT_EQ(root->ReadInteger("BattleField"), 2);
  TKVRParserStruct* list = root->FindChild("ClientsList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 2);
  // The entries share the name "*", so only their order tells them apart: the master B first, then
  // A.
  EXPECT_EQ(list->GetChild(0)->Name(), "*");
  EXPECT_EQ(list->GetChild(0)->Value(), "2");
  EXPECT_EQ(list->GetChild(1)->Value(), "1");

  auto userNode = std::make_unique<TKVRParserStruct>();
  TKVRParserStruct* user = userNode.get();
  // Sets bits 0 and 2, and exactly two of the four flags, online and master, read back as true.
  A->States = 0x05;
  A->Score = 7;
  A->LastGame = 45000.75;  // 18:00
  A->WriteToParser(user);
  EXPECT_TRUE(user->ReadBoolean("States.scsOnline"));
  EXPECT_FALSE(user->ReadBoolean("States.scsSession"));
  EXPECT_TRUE(user->ReadBoolean("States.scsMaster"));
  EXPECT_FALSE(user->ReadBoolean("States.scsPlayed"));
  EXPECT_EQ(user->ReadInteger("Score"), 7);
  // Only the time of day is written: 0.75 of a day is 18 hours, and the date part 45000 is left
  // out.
  EXPECT_EQ(user->ReadString("LastGame"), "18:00:00");
}

}  // namespace
}  // namespace kvr
