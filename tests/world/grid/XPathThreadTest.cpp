/*
 * Drives the path worker of a real TXWorld and checks what its queue does with repeated, urgent,
 * cancelled, forgotten and orphaned requests. A request enters through Enqueue, is searched on the
 * worker's thread, and its result waits until the test's own thread calls DeliverResults, which
 * hands it to the requester's client. A client's Status is 100 while it waits and 1 once a path
 * has arrived. Because two threads run, a test that depends on the queue's state first holds the
 * worker still, with a TPathThreadPause or by keeping the grid's write lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "XGridFixtures.h"
#include "world/grid/XCollisionMaskThread.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// Delivers results until the condition holds; false when it did not within a minute.
bool DeliverUntil(TXWorld& world, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Delivering comes before the check, and the check before the deadline, so a condition met on
    // the last pass still counts.
    world.PathThread().DeliverResults();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Interface and client hold each other's raw addresses, so a requester must stay where it was
// built: the tests keep it as a local or behind a unique_ptr.
struct TRequester {
  TTestClient Client;
  // Declared after Client and so destroyed first: the interface never outlives the client it
  // points to.
  std::unique_ptr<TTestMover> Mover;
  TRequester(TXWorld& world, int32_t side) : Mover(std::make_unique<TTestMover>(world, side, side, 1)) {
    Mover->Interface.GameObject = &Client;
    Client.Owner = &Mover->Interface;
  }
  TXCollisionInterface& Intf() { return Mover->Interface; }
};

struct TThreadWorld {
  TXWorld World{32, 32};
  TPathDataThread& Thread() { return World.PathThread(); }
  TThreadWorld() { Thread().SetSleepLength(0); }
  // Every request starts at cell (1, 1). CellToWorld takes the row first, but a TXCellPoint takes
  // the column first: {20, 5} is column 20, row 5.
  void Ask(TRequester& r, TXCellPoint end, bool asap = false, const std::string& state = "") {
    Thread().Enqueue(&r.Intf(), World.CellToWorld(1, 1), World.CellPointToWorld(end), true, 0, 0, 10, state, asap);
  }
};

TEST(PathThread, ARepeatedRequestReusesTheQueuedOne) {
  TThreadWorld w;
  TRequester a(w.World, 1);
  {
    // Without the pause the worker could take the first request before the second arrives, and
    // there would be nothing queued to reuse.
    TPathThreadPause pause(w.Thread());
    w.Ask(a, {20, 5});
    w.Ask(a, {25, 9}, false, "Arrived");
    EXPECT_EQ(w.Thread().GetCount(), 1);
    EXPECT_EQ(a.Client.Status, 100);
  }
  ASSERT_TRUE(DeliverUntil(w.World, [&] { return a.Client.Status != 100; }));
  EXPECT_EQ(a.Client.Deliveries, 1);
  EXPECT_EQ(a.Client.Status, 1);
  ASSERT_EQ(a.Client.Track.Count(), 2);
  // The track ends at the second request's cell, so the reused entry took over the new end as well
  // as the new state.
  EXPECT_EQ(w.World.WorldToCell(a.Client.Track[1]), (TXCellPoint{25, 9}));
  EXPECT_EQ(a.Client.States, std::vector<std::string>{"Arrived"});
}

TEST(PathThread, CalcAsapSwapsWithTheFirstRequest) {
  TThreadWorld w;
  std::vector<std::unique_ptr<TRequester>> r;
  for (int32_t i = 0; i < 5; ++i) r.push_back(std::make_unique<TRequester>(w.World, 1));
  TPathThreadPause pause(w.Thread());
  w.Ask(*r[0], {5, 5}, true);  // already first: nothing changes
  for (int32_t i = 1; i < 4; ++i) w.Ask(*r[size_t(i)], {5, 5});
  EXPECT_EQ(w.Thread().IndexOf(&r[0]->Intf()), 0);
  // The new request lands at index 4 and trades places with index 0: r0 r1 r2 r3 r4 becomes r4 r1
  // r2 r3 r0. The ones between do not shift, so r1 stays at 1.
  w.Ask(*r[4], {5, 5}, true);
  EXPECT_EQ(w.Thread().IndexOf(&r[4]->Intf()), 0);
  EXPECT_EQ(w.Thread().IndexOf(&r[0]->Intf()), 4);
  EXPECT_EQ(w.Thread().IndexOf(&r[1]->Intf()), 1);
  w.Thread().Cancel(&r[1]->Intf());
  EXPECT_EQ(w.Thread().IndexOf(&r[1]->Intf()), -1);
  EXPECT_EQ(r[1]->Client.Status, 100);  // a cancelled request leaves its object waiting
  EXPECT_EQ(w.Thread().GetCount(), 4);
  w.Thread().SafeClean();
  EXPECT_EQ(w.Thread().GetCount(), 0);
}

TEST(PathThread, ARequestTakenWhileANewOneArrivesIsSearchedTwice) {
  TThreadWorld w;
  TRequester a(w.World, 1);
  {
    TXWorld::TWriteLock hold(w.World);  // the worker takes the request and waits for the grid
    w.Ask(a, {20, 20});
    ASSERT_TRUE(DeliverUntil(w.World, [&] { return w.Thread().GetCount() == 0; }));
    EXPECT_TRUE(w.Thread().Searching());  // taken off the queue, not yet searched
    // The first request has left the queue, so there is no entry to reuse and this one gets its
    // own.
    w.Ask(a, {22, 20});
    EXPECT_EQ(w.Thread().GetCount(), 1);
  }
  // One pass may deliver one result or both, depending on how far the worker got, hence the
  // condition on the next check.
  ASSERT_TRUE(DeliverUntil(w.World, [&] { return a.Client.Deliveries >= 1; }));
  if (a.Client.Deliveries == 1) {
    EXPECT_EQ(a.Client.Status, 100);  // the second is on its way
  }
  ASSERT_TRUE(DeliverUntil(w.World, [&] { return a.Client.Deliveries == 2; }));
  EXPECT_FALSE(w.Thread().Searching());
  EXPECT_EQ(a.Client.Status, 1);
  EXPECT_EQ(w.World.WorldToCell(a.Client.Track[a.Client.Track.Count() - 1]), (TXCellPoint{22, 20}));
}

TEST(PathThread, ARequesterDestroyedWhileSearchedGetsNothing) {
  TThreadWorld w;
  TRequester a(w.World, 1), b(w.World, 1);
  {
    TXWorld::TWriteLock hold(w.World);
    w.Ask(a, {20, 20});
    w.Ask(b, {21, 20});
    ASSERT_TRUE(DeliverUntil(w.World, [&] { return w.Thread().GetCount() == 1; }));
    // Both movers go while the lock still keeps the worker from searching, so neither request can
    // finish first. The clients live on and can be asked for their counts.
    a.Mover.reset();  // being searched
    b.Mover.reset();  // queued
  }
  // Asked after the other two, so its answer shows the worker has moved past them; without it,
  // zero deliveries could just mean too early.
  TRequester c(w.World, 1);
  w.Ask(c, {5, 5});
  ASSERT_TRUE(DeliverUntil(w.World, [&] { return c.Client.Status != 100; }));
  EXPECT_EQ(a.Client.Deliveries, 0);
  EXPECT_EQ(b.Client.Deliveries, 0);
}

// Forgetting an interface takes its queued and its finished requests, and only its own, whatever
// came before: nothing at all, requests all delivered, a finished one waiting for delivery.
TEST(PathThread, ForgettingDropsTheInterfacesQueuedAndFinishedRequests) {
  TThreadWorld w;
  TRequester a(w.World, 1), b(w.World, 1), c(w.World, 1);
  w.Thread().Forget(&a.Intf());  // nothing was ever asked: harmless
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Deliveries add up over both rounds, so each round compares with its own starting count.
    const int32_t deliveredB = b.Client.Deliveries;
    {
      // The first requests since none were left (in round 1: since all were delivered).
      TPathThreadPause pause(w.Thread());
      w.Ask(a, {20, 5});
      w.Ask(b, {21, 5});
      ASSERT_EQ(w.Thread().GetCount(), 2);
      w.Thread().Forget(&a.Intf());
      EXPECT_EQ(w.Thread().IndexOf(&a.Intf()), -1);
      EXPECT_EQ(w.Thread().IndexOf(&b.Intf()), 0);
      EXPECT_EQ(w.Thread().GetCount(), 1);
    }
    // c's request is searched and waits, finished, for delivery when it is forgotten.
    w.Ask(c, {6, 6});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls without DeliverUntil, which would hand c its result before Forget could drop it.
    while (w.Thread().Searching() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(w.Thread().Searching());
    w.Thread().Forget(&c.Intf());
    ASSERT_TRUE(DeliverUntil(w.World, [&] { return b.Client.Deliveries == deliveredB + 1; }));
    EXPECT_EQ(w.World.PathThread().DeliverResults(), 0);
    EXPECT_EQ(a.Client.Deliveries, 0);
    EXPECT_EQ(c.Client.Deliveries, 0);
    EXPECT_EQ(b.Client.Status, 1);
  }
}

TEST(PathThread, WithSleepStepZeroTheWorkerSleepsOnlyWhenIdle) {
  TThreadWorld w;
  // With so long a sleep, a worker that slept between two of the ten requests would leave the
  // later ones unanswered when DeliverUntil gives up.
  w.Thread().SetSleepLength(600000);
  w.Thread().SetSleepStep(0);
  std::vector<std::unique_ptr<TRequester>> r;
  for (int32_t i = 0; i < 10; ++i) r.push_back(std::make_unique<TRequester>(w.World, 1));
  {
    TPathThreadPause pause(w.Thread());
    for (auto& q : r) w.Ask(*q, {10, 10});
  }
  EXPECT_TRUE(DeliverUntil(w.World, [&] {
    return std::all_of(r.begin(), r.end(), [](const auto& q) { return q->Client.Status == 1; });
  }));
}

TEST(PathThread, PriorityFollowsTheQueueOrStaysStatic) {
  TThreadWorld w;
  std::vector<std::unique_ptr<TRequester>> r;
  for (int32_t i = 0; i < 8; ++i) r.push_back(std::make_unique<TRequester>(w.World, 1));
  TPathThreadPause pause(w.Thread());
  w.Thread().UpdatePriority();
  EXPECT_EQ(w.Thread().GetPriority(), 2);  // an empty queue: below normal
  w.Thread().SetMinPriority(1);
  w.Thread().SetMaxPriority(5);
  w.Thread().SetDeltaPriority(2);
  w.Thread().UpdatePriority();
  // 0 div 2 is 0, raised to the minimum of 1.
  EXPECT_EQ(w.Thread().GetPriority(), 1);
  for (int32_t i = 0; i < 7; ++i) w.Ask(*r[size_t(i)], {10, 10});
  // No UpdatePriority call comes before this check: queuing a request adjusts the priority by
  // itself.
  EXPECT_EQ(w.Thread().GetPriority(), 3);  // 7 div 2
  w.Thread().SetDeltaPriority(0);          // a zero divisor counts as 1
  w.Thread().UpdatePriority();
  // 7 div 1 is 7, cut to the maximum of 5.
  EXPECT_EQ(w.Thread().GetPriority(), 5);
  w.Thread().SetDynamicPriority(false);
  w.Thread().SetStaticPriority(4);
  w.Thread().UpdatePriority();
  EXPECT_EQ(w.Thread().GetPriority(), 4);
  w.Ask(*r[7], {10, 10});
  w.Thread().SafeClean();
  w.Thread().UpdatePriority();
  // The queue is empty again, which would give 1 if the priority still followed it.
  EXPECT_EQ(w.Thread().GetPriority(), 4);
  EXPECT_EQ(TPathDataThread::NiceOfPriority(0), 19);
  EXPECT_EQ(TPathDataThread::NiceOfPriority(6), -15);
}

TEST(PathThread, StoppingASuspendedThreadReturnsAndRefusesRequests) {
  TThreadWorld w;
  TRequester a(w.World, 1);
  w.Thread().Suspend();
  w.Thread().Suspend();
  EXPECT_EQ(w.Thread().SuspendCount(), 2);
  // Two suspensions are still outstanding, and Stop must return without a matching Resume.
  w.Thread().Stop();
  EXPECT_TRUE(w.Thread().Stopped());
  w.Ask(a, {5, 5});
  EXPECT_EQ(w.Thread().GetCount(), 0);
  // Still 0 and not 100: a refused request does not leave its client waiting for an answer that
  // cannot come.
  EXPECT_EQ(a.Client.Status, 0);
}

// Many requesters on a real worker thread while the main thread changes the grid, pauses the
// worker, resizes the world under a pause, cancels and destroys requesters.
TEST(PathThread, StressDeliversEveryLiveRequestOnce) {
  TXWorld world(64, 64);
  world.PathThread().SetSleepLength(0);
  // The fixed seed repeats the sequence of operations, not the timing between the threads.
  std::mt19937 rng(2024);
  auto paint = [&] {
    for (int32_t i = 0; i < 500; ++i) world.SetCellCode(int32_t(rng() % 64), int32_t(rng() % 64), 2);
  };
  paint();
  struct TSlot {
    std::unique_ptr<TRequester> R;
    // An upper bound on deliveries, not an exact count, since a repeated request may reuse the
    // queued one.
    int32_t Asked = 0;
    bool Waiting = false;  // asked since its last cancel
  };
  std::vector<TSlot> slots(200);
  for (size_t i = 0; i < slots.size(); ++i) slots[i].R = std::make_unique<TRequester>(world, 1 + int32_t(i % 2));
  auto point = [&] { return world.CellToWorld(int32_t(rng() % 64), int32_t(rng() % 64)); };
  // Held by pointer so that a pause can last over many operations until a later draw ends it.
  std::unique_ptr<TPathThreadPause> pause;
  for (int32_t request = 0; request < 5000; ++request) {
    TSlot& s = slots[rng() % slots.size()];
    const uint32_t op = rng() % 100;
    if (op < 80) {
      world.PathThread().Enqueue(&s.R->Intf(), point(), point(), rng() % 2 == 0, 0, 0, 8, "", rng() % 10 == 0);
      ++s.Asked;
      s.Waiting = true;
    } else if (op < 84) {
      // Only a request still queued can be cancelled; one already taken will be delivered, so its
      // slot keeps waiting. If the worker takes it between this check and Cancel, the slot merely
      // escapes the final check.
      if (world.PathThread().IndexOf(&s.R->Intf()) >= 0 && s.R->Client.Status == 100) s.Waiting = false;
      world.PathThread().Cancel(&s.R->Intf());
    } else if (op < 88) {
      s.R = std::make_unique<TRequester>(world, 1);  // the old requester goes away
      // The new client counts its deliveries from zero, so the bound starts again too.
      s.Asked = 0;
      s.Waiting = false;
    } else if (op < 91) {
      if (pause) pause.reset(); else pause = std::make_unique<TPathThreadPause>(world.PathThread());
    } else if (op < 92) {
      // May come on top of the pause held above; suspensions are counted, so ending this one
      // leaves the other in force.
      TPathThreadPause guard(world.PathThread());
      world.SetSize(64, 64);
      // SetSize clears every code, so the obstacles are painted again.
      paint();
    } else if (op < 96) {
      for (int32_t i = 0; i < 20; ++i) world.SetCellCode(int32_t(rng() % 64), int32_t(rng() % 64), int32_t(rng() % 3));
    } else {
      s.R->Intf().Stand(int32_t(rng() % 64), int32_t(rng() % 64));
    }
    if (request % 7 == 0) world.PathThread().DeliverResults();
  }
  // A pause left over from the loop would keep the queue from ever draining.
  pause.reset();
  ASSERT_TRUE(DeliverUntil(world, [&] { return world.PathThread().GetCount() == 0; }));
  // An empty queue may still mean a last request in the worker's hands, so the worker is parked
  // once before its results are collected.
  ASSERT_TRUE(DeliverUntil(world, [&] {
    world.PathThread().Suspend();  // parks the worker: nothing is being searched
    world.PathThread().Resume();
    world.PathThread().DeliverResults();
    return world.PathThread().GetCount() == 0;
  }));
  world.PathThread().DeliverResults();
  int32_t delivered = 0;
  for (const TSlot& s : slots) {
    const TTestClient& c = s.R->Client;
    EXPECT_LE(c.Deliveries, s.Asked);
    delivered += c.Deliveries;
    // An object that asked and was not cancelled since has its answer.
    if (s.Waiting) {
      EXPECT_GE(c.Deliveries, 1);
      // The range leaves out 100, so the latest request has been answered and not just an earlier
      // one.
      EXPECT_TRUE(c.Status >= -2 && c.Status <= 1) << c.Status;
    }
  }
  // Keeps the test from passing with hardly anything delivered, as the upper bound alone would
  // allow.
  EXPECT_GT(delivered, 100);
}

}  // namespace
