// The record manager of the two record targets: one process-wide manager over the test world of
// the record manager tests (two players with two groups each, three objects), made once.
#pragma once

#include <QCoreApplication>

#include "tests/project/net/RecordTestSupport.h"

namespace kvrfuzz {

// The transport's sockets need the Qt core application before the manager is made.
struct TQtCore {
  TQtCore() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
};

struct TRecordFixture : TQtCore {
  TRecordFixture() {
    World.Bind(Manager);
    for (int i = 0; i < 2; ++i) {
      kvr::TXPlayer* p = World.Players->AddPlayer();
      p->Name = i == 0 ? "north" : "south";
      kvrtest::AddNoteState(p->GlobalStateMachine(), "global", kvr::TXStateFlags::LanServerRecord);
      for (int g = 0; g < 2; ++g) {
        kvrtest::TTestGroup* group = World.AddGroup(p);
        kvrtest::AddNoteState(group->Machine, "group", kvr::TXStateFlags::LanClientExecute);
        group->Machine.SetVarsCount(2);
      }
    }
    for (int i = 0; i < 3; ++i) World.AddObject(World.Players->GetPlayer(i % 2), 10 + i);
    World.GetObjectAt(0)->Group = World.Players->GetPlayer(0)->Groups().GetGroup(0);
    kvrtest::AddNoteState(World.GuiMachine, "gui", 0);
    kvrtest::AddNoteState(World.MapMachine, "map", 0);
  }
  ~TRecordFixture() {
    for (kvr::TXGameObject* o : World.Slots)
      if (o) o->Group = nullptr;
  }
  kvrtest::TTestRecordWorld World;
  kvr::TXRecordManager Manager{nullptr, &World};
};

inline TRecordFixture& RecordFixture() {
  static TRecordFixture* fixture = new TRecordFixture();
  return *fixture;
}

}  // namespace kvrfuzz
