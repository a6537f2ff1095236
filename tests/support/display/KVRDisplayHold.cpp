// Linked into every test executable that needs an X display: the process holds a connection to the
// display from before its first test until after its last one.
//
// An X server that resets when its last client leaves (Xvfb started without -noreset) closes every
// connection that reaches it while the reset runs. The test runner starts one process per test, so
// on a busy machine one process often connects just as another one's last window goes away, and Qt
// aborts when its connection is refused. While a connection of the test's own stays open the server
// cannot reset, so the Qt application in the test and the programs the test starts always reach it.
// The hold itself is made with retries: the server takes connections again once a reset is over.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

class TDisplayHold : public ::testing::Environment {
public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FConnection) {
      xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
      // A reply shows that the server has taken the connection in (it is not in a reset).
      if (!xcb_connection_has_error(connection)) {
        if (auto* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)) {
          std::free(reply);
          FConnection = connection;
          break;
        }
      }
      xcb_disconnect(connection);
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the X display %s takes no connections\n", display);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    if (FConnection) xcb_disconnect(FConnection);
    FConnection = nullptr;
  }

private:
  xcb_connection_t* FConnection = nullptr;
};

[[maybe_unused]] const ::testing::Environment* const GDisplayHold = ::testing::AddGlobalTestEnvironment(new TDisplayHold);

}  // namespace
