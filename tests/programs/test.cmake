set(KVR_TEST_LABELS display)
# The game and the editor share a single-instance lock; tests that start them never overlap.
set(KVR_TEST_RESOURCE_LOCK VintoroStartup)
# The game's main window, built from the game's own source for the tests that run it in-process.
if(NOT TARGET kvr_test_gamewindow)
  add_library(kvr_test_gamewindow STATIC "${CMAKE_SOURCE_DIR}/programs/engine/KVRGameWindow.cpp"
                                         "${CMAKE_SOURCE_DIR}/programs/engine/KVRGameWindow.h")
  target_link_libraries(kvr_test_gamewindow PUBLIC kvr_settings)
endif()
set(KVR_TEST_LIBS kvr_test_gamewindow)
# The game window's test reads the window's pixels from the X server.
pkg_check_modules(KVR_XCB REQUIRED IMPORTED_TARGET xcb)
list(APPEND KVR_TEST_LIBS PkgConfig::KVR_XCB)
