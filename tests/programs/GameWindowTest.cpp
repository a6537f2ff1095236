// Runs the game's main window in the program frame under the test command's X display on the bundled
// demo world and reads back what the window shows on the screen: the start map loads, the view shows
// the terrain's textured ground (not the background), the interface's script shows the interface
// (a top bar, the minimap in its corner with its frame and the units' markers, which follow the
// units), the loading screen, the lake's water surface when the strategy camera is scrolled over it
// by the keyboard's input, the plateau's cliffs from the map's "Cliffs" camera setup, the ground lit
// by the sun according to its slope and shadowed beside the buildings, and a map that is missing or
// damaged is said in a message while the window stays. The screenshots
// "kelvaros-window-first.png" (and a half-size copy, "kelvaros-window-first-small.png"),
// "kelvaros-window-view.png" (without the interface),
// "kelvaros-window-minimap.png", "kelvaros-window-loading.png", "kelvaros-window-lake.png" (and a
// half-size copy, "kelvaros-window-lake-small.png"), "kelvaros-window-later.png",
// "kelvaros-window-cliffs.png", "kelvaros-window-shadows.png" (and "-shadows-small.png"),
// "kelvaros-window-unshadowed.png" and "kelvaros-window-hills.png" are saved in the test's working
// folder. A second run of the program frame in the same process draws the same picture
// ("kelvaros-window-second.png").
//
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "core/files/KVRApplicationFileIO.h"
#include "platform/KVRProgramFrame.h"
#include "programs/engine/KVRGameWindow.h"
#include "gui/XBaseControl.h"
#include "gui/XProgressBar.h"
#include "gui/camera/XCamera.h"
#include "gui/hud/XMiniMap.h"
#include "gui/camera/XCameraList.h"
#include "render/game/XRender.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "render/gl/KVRContext.h"
#include "support/KVRTestSupport.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRLightSource.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"

namespace kvr {
namespace {

// Generous: a loaded machine with a software renderer may draw only a few frames a second.
constexpr std::chrono::seconds WaitLimit{90};

// Lets the event loop run (the cadencer's ticks, repaints) until the condition holds or the limit
// passes.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

struct TRGB {
  int R = 0, G = 0, B = 0;
  int Brightness() const { return R + G + B; }
  int DistanceTo(const TRGB& o) const { return std::abs(R - o.R) + std::abs(G - o.G) + std::abs(B - o.B); }
};

TRGB PixelAt(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return TRGB{qRed(p), qGreen(p), qBlue(p)};
}

// The pixels of a top-level window and its child windows (the GL window among them) as the X server
// holds them. The window is redirected off screen through the composite extension (automatically:
// the screen still shows it), so another window on the display, such as one of a test running
// beside this one, cannot cover what is read. The requests are built here by hand: the core X
// library is all the build has.
class TWindowPixels {
public:
  // Returns an empty string when the window's pixels can be read, otherwise why not.
  std::string Redirect(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    FConnection = x11 ? x11->connection() : nullptr;
    if (!FConnection) return "the application does not run on X11";
    FWindow = static_cast<uint32_t>(window.winId());
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(FConnection, &Composite);
    if (!extension || !extension->present) return "the X server has no composite extension";
    const uint32_t version[3] = {0, 0, 4};  // QueryVersion: client version 0.4
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_wait_for_reply(FConnection, Send(0, version, sizeof(version), 0), &error));
    if (error) return Failed("QueryVersion", error);
    const uint32_t redirect[3] = {0, FWindow, 0};  // RedirectWindow, automatic update
    if (std::string e = Check(1, redirect, sizeof(redirect), "RedirectWindow"); !e.empty()) return e;
    const xcb_setup_t* setup = xcb_get_setup(FConnection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return "the X server sends images most significant byte first";
    return {};
  }

  // The window's pixels now; a null image when they cannot be read.
  QImage Grab() {
    const uint32_t pixmap = xcb_generate_id(FConnection);
    const uint32_t name[3] = {0, FWindow, pixmap};  // NameWindowPixmap
    if (!Check(6, name, sizeof(name), "NameWindowPixmap").empty()) return {};
    QImage image;
    xcb_generic_error_t* error = nullptr;
    if (auto* geometry = xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, pixmap), &error)) {
      if (auto* reply = xcb_get_image_reply(FConnection,
                                            xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0,
                                                          geometry->width, geometry->height, ~0u),
                                            &error)) {
        // A 24-bit TrueColor pixmap arrives as 32 bits a pixel, blue first: Qt's RGB32 layout.
        const int w = geometry->width, h = geometry->height;
        if (reply->depth == 24 && xcb_get_image_data_length(reply) == w * h * 4)
          image = QImage(xcb_get_image_data(reply), w, h, w * 4, QImage::Format_RGB32).copy();
        std::free(reply);
      }
      std::free(geometry);
    }
    std::free(error);
    xcb_free_pixmap(FConnection, pixmap);
    xcb_flush(FConnection);
    return image;
  }

private:
  static inline xcb_extension_t Composite = {"Composite", 0};

  // Sends the composite request with the given minor opcode; words[0] is the place of the header.
  unsigned int Send(uint8_t opcode, const uint32_t* words, size_t bytes, int flags) {
    std::vector<uint32_t> request(words, words + bytes / 4);
    iovec parts[4];
    parts[2].iov_base = request.data();
    parts[2].iov_len = bytes;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    const xcb_protocol_request_t description = {2, &Composite, opcode, uint8_t(flags & XCB_REQUEST_CHECKED ? 1 : 0)};
    return xcb_send_request(FConnection, flags, parts + 2, &description);
  }

  std::string Check(uint8_t opcode, const uint32_t* words, size_t bytes, const char* what) {
    const xcb_void_cookie_t cookie{Send(opcode, words, bytes, XCB_REQUEST_CHECKED)};
    return Failed(what, xcb_request_check(FConnection, cookie));
  }

  static std::string Failed(const char* what, xcb_generic_error_t* error) {
    if (!error) return {};
    const std::string text = std::string(what) + " failed with X error " + std::to_string(error->error_code);
    std::free(error);
    return text;
  }

  xcb_connection_t* FConnection = nullptr;
  uint32_t FWindow = 0;
};

// The share of the pixels of the rectangle that match the predicate.
double ShareIn(const QImage& image, const QRect& r, const std::function<bool(const TRGB&)>& predicate) {
  const QRect clipped = r.intersected(image.rect());
  long count = 0, total = 0;
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      ++total;
      if (predicate(PixelAt(image, x, y))) ++count;
    }
  return total ? double(count) / double(total) : 0.0;
}

// The share of the image's pixels (a border of the given width left out) that match the predicate.
double ShareOf(const QImage& image, const std::function<bool(const TRGB&)>& predicate, int border = 4) {
  return ShareIn(image, image.rect().adjusted(border, border, -border, -border), predicate);
}

// The share of the pixels of the rectangle in which the two images differ clearly.
double ChangedShare(const QImage& a, const QImage& b, const QRect& r) {
  const QRect clipped = r.intersected(a.rect()).intersected(b.rect());
  long changed = 0, total = 0;
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      ++total;
      if (PixelAt(a, x, y).DistanceTo(PixelAt(b, x, y)) > 24) ++changed;
    }
  return total ? double(changed) / double(total) : 0.0;
}

// The demo's ground against the sky's blue behind it: every ground texture is clearly redder than
// the sky; sand (the shores and the lake's bed) is light and yellow.
bool Sky(const TRGB& p) { return p.B > p.R + 25; }
bool Groundy(const TRGB& p) { return !Sky(p) && p.Brightness() > 60; }
bool Sandy(const TRGB& p) { return p.R > 150 && p.G > 130 && p.B < p.R - 40; }
// The mountain's snow, the view's white outline on the minimap and the loading screen's caption.
bool Whitish(const TRGB& p) { return p.R > 190 && p.G > 190 && p.B > 190; }
// The loading screen's bar and the track it grows along.
bool Golden(const TRGB& p) { return p.R > 190 && p.G > 140 && p.G < 210 && p.B < 100; }
bool TrackGrey(const TRGB& p) { return TRGB{60, 64, 72}.DistanceTo(p) < 30; }
// Rock of the cliffs' faces: grey, neither green, brown, yellow nor blue.
bool Rocky(const TRGB& p) {
  return std::abs(p.R - p.G) < 20 && std::abs(p.G - p.B) < 25 && p.Brightness() > 200 && p.Brightness() < 600;
}
// The lake's surface: a darker blue-green than the sky's background.
bool Watery(const TRGB& p) { return p.R < 90 && p.G > p.R + 30 && p.B > p.R + 50; }

// The program's folder holds the data folder; the user's folders are the test's own.
class GameWindowOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_DOCUMENTS_DIR", User.Path().c_str(), 1);
    SetConfinedUserFolder(User.Path().string() + "/");
    std::filesystem::current_path(KVR_BIN_DIR);
  }
  void TearDown() override {
    SetConfinedUserFolder({});
    std::filesystem::current_path(Old);
  }

  TKVRSceneBuffer* Buffer() { return Window->Viewer().Buffer(); }
  int Frames() { return Buffer() ? Buffer()->FrameCount() : 0; }
  // Two more frames of the scene as it stands, then the window's pixels.
  QImage Shoot() {
    for (int i = 0; i < 2; ++i) {
      const int before = Frames();
      Window->Viewer().Invalidate();
      if (!WaitUntil([&] { return Frames() > before; })) return {};
    }
    return Pixels.Grab();
  }
  void Save(const QImage& image, const char* name) {
    const std::filesystem::path file = Old / name;
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
    std::printf("screenshot: %s\n", file.c_str());
  }
  // Runs the window in the program frame; the checks run inside its event loop.
  int RunWindow(const std::string& startMap, const std::function<void()>& checks) {
    TProgramFrameSettings settings;
    settings.ProgramName = "kelvaros";
    settings.ChangeToProgramFolder = false;
    char program[] = "kelvaros";
    char* argv[] = {program, nullptr};
    const int status = RunProgramFrame(1, argv, settings, [&]() -> std::unique_ptr<QWidget> {
      auto window = std::make_unique<TKVRGameWindow>(startMap);
      Window = window.get();
      QTimer::singleShot(0, [&] {
        checks();
        QCoreApplication::exit(0);
      });
      return window;
    });
    Window = nullptr;
    return status;
  }

  std::filesystem::path Old = std::filesystem::current_path();
  test::TempDir User;
  TKVRGameWindow* Window = nullptr;
  TWindowPixels Pixels;
};

TEST_F(GameWindowOnScreen, ShowsTheDemoMapsGroundAndTheLakeTheCameraScrollsTo) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test command starts Xvfb and sets DISPLAY";
  QImage first, noMarkers, bare, laterBare, later, loading, lake, cliffs;
  QRect miniMapRect;
  bool hudShown = false, miniMapShown = false, miniMapPicture = false;
  float startX = 0, startZ = 0, lakeX = 0, lakeZ = 0;
  std::string failure;
  bool checked = false;
  const int status = RunWindow({}, [&] {
    ASSERT_TRUE(WaitUntil([&] { return Window->MapLoadTried() && Frames() >= 3; })) << "frames " << Frames();
    failure = Window->Failure();
    ASSERT_TRUE(Window->MapLoaded()) << failure;
    ASSERT_EQ(Window->Project().Mode(), pmRun);
    ASSERT_EQ(Window->Cadencer().Mode(), cmASAP);
    ASSERT_EQ(Pixels.Redirect(*Window), "");
    TXCamera* camera = Window->Camera();
    ASSERT_NE(camera, nullptr);
    // In run mode the interface's script has shown the interface: the top bar, the minimap with
    // the units' markers, its frame.
    TXBaseControl* gui = Window->Project().GuiRoot();
    ASSERT_NE(gui, nullptr);
    hudShown = gui->Visible();
    auto* miniMap = dynamic_cast<TXMiniMap*>(Window->Project().RenderTree()->MiniMap());
    ASSERT_NE(miniMap, nullptr);
    miniMapShown = miniMap->Visible();
    miniMapPicture = miniMap->Changed();
    const int w = int(miniMap->Width), h = int(miniMap->Height);
    miniMapRect = QRect(int(std::lround(miniMap->GetAlignX())) - w / 2, int(std::lround(miniMap->GetAlignY())) - h / 2, w, h);
    first = Shoot();
    ASSERT_FALSE(first.isNull());
    const double shot = Window->Cadencer().CurrentTime();
    // The view without the interface, shot right after the first so that the units walk as little
    // as possible between the two; then the same minimap without its markers.
    gui->SetVisible(false);
    bare = Shoot();
    gui->SetVisible(true);
    const auto showMarkers = [&](bool visible) {
      for (int32_t i = 0; i < miniMap->GetPrimitiveCount(); ++i)
        if (TXPrimitive* marker = miniMap->GetPrimitive(i)) marker->Visible = visible;
    };
    showMarkers(false);
    noMarkers = Shoot();
    showMarkers(true);
    gui->SetVisible(false);
    ASSERT_FALSE(noMarkers.isNull());
    ASSERT_FALSE(bare.isNull());
    // The units walk while the view stands: three game seconds on, other pixels show them, and
    // their markers stand at other places on the minimap.
    ASSERT_TRUE(WaitUntil([&] { return Window->Cadencer().CurrentTime() > shot + 3; }));
    laterBare = Shoot();
    gui->SetVisible(true);
    later = Shoot();
    gui->SetVisible(false);
    ASSERT_FALSE(laterBare.isNull());
    ASSERT_FALSE(later.isNull());
    // The loading screen the map was read under, half way through.
    auto* bar = dynamic_cast<TXProgressBar*>(Window->Project().RenderTree()->ProgressBar());
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->IsLoaded());
    bar->ClearStages();
    bar->AddStage(1);
    bar->BeginProgress();
    bar->SetStageProgress(0, 50);
    loading = Shoot();
    bar->EndProgress();
    ASSERT_FALSE(loading.isNull());
    startX = camera->GetTargetX(), startZ = camera->GetTargetY();
    // The lake lies north-east of the first base: the right and up arrows scroll there.
    TKVRStrategyCameraInput& input = Window->CameraInput();
    uint16_t right = 39, up = 38;
    Window->Viewer().Events.OnKeyDown(nullptr, right, 0);
    Window->Viewer().Events.OnKeyDown(nullptr, up, 0);
    bool there = WaitUntil([&] {
      if (camera->GetTargetX() >= 46) input.KeyUp(right);
      if (camera->GetTargetY() <= -33) input.KeyUp(up);
      return camera->GetTargetX() >= 46 && camera->GetTargetY() <= -33;
    });
    input.ReleaseAll();
    ASSERT_TRUE(there) << "the camera's target stopped at " << camera->GetTargetX() << "," << camera->GetTargetY();
    lakeX = camera->GetTargetX(), lakeZ = camera->GetTargetY();
    lake = Shoot();
    ASSERT_FALSE(lake.isNull());
    // Low over the plateau: its cliff faces and the ramp up them.
    auto* cameras = dynamic_cast<TXCameraList*>(Window->Project().RenderTree()->CameraList());
    ASSERT_NE(cameras, nullptr);
    cameras->SmoothingChange = false;
    cameras->ApplyCameraByName("Cliffs");
    cliffs = Shoot();
    ASSERT_FALSE(cliffs.isNull());
    gui->SetVisible(true);
    checked = true;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(checked);
  EXPECT_EQ(failure, "");
  Save(first, "kelvaros-window-first.png");
  Save(first.scaled(512, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "kelvaros-window-first-small.png");
  Save(bare, "kelvaros-window-view.png");
  Save(later, "kelvaros-window-minimap.png");
  Save(loading, "kelvaros-window-loading.png");
  Save(lake, "kelvaros-window-lake.png");
  Save(lake.scaled(512, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "kelvaros-window-lake-small.png");
  Save(laterBare, "kelvaros-window-later.png");
  Save(cliffs, "kelvaros-window-cliffs.png");
  // Between the first frame and a later one only the walking units changed the view: some
  // hundreds of pixels, far from the whole view.
  long changed = 0;
  for (int y = 0; y < bare.height(); ++y)
    for (int x = 0; x < bare.width(); ++x) changed += PixelAt(bare, x, y).DistanceTo(PixelAt(laterBare, x, y)) > 60;
  EXPECT_GT(changed, 200);
  EXPECT_LT(changed, bare.width() * bare.height() / 10);
  // At the start the view looks over the first base: textured ground everywhere, hardly any sand.
  EXPECT_GT(ShareOf(bare, Groundy), 0.9);
  EXPECT_LT(ShareOf(bare, Sandy), 0.1);
  EXPECT_LT(ShareOf(bare, Watery), 0.05);
  EXPECT_TRUE(hudShown) << "the interface's script shows the interface in run mode";
  // The minimap's rectangle, 192 pixels square 8 pixels from the bottom-left corner, shows the map's
  // picture over the view; just beside it (outside its frame) the view is as it was.
  EXPECT_TRUE(miniMapShown) << "the resource set's minimap settings make it visible";
  EXPECT_TRUE(miniMapPicture) << "the map's picture was made after the load";
  EXPECT_EQ(miniMapRect, QRect(8, first.height() - 200, 192, 192));
  const QRect inside = miniMapRect.adjusted(2, 2, -2, -2);
  EXPECT_GT(ChangedShare(first, bare, inside), 0.2);
  // The map's picture shows the snow of the mountain, which the view over the base does not.
  EXPECT_GT(ShareIn(first, inside, Whitish), 0.003);
  EXPECT_LT(ShareIn(bare, inside, Whitish), 0.001);
  EXPECT_LT(ChangedShare(first, bare, QRect(miniMapRect.right() + 8, miniMapRect.top(), 12, miniMapRect.height())), 0.05);
  EXPECT_LT(ChangedShare(first, bare, QRect(miniMapRect.left(), miniMapRect.top() - 16, miniMapRect.width(), 12)), 0.05);
  // The minimap's frame: a gold border 4 pixels wide around it.
  const QRect frame = miniMapRect.adjusted(-4, -4, 4, 4);
  for (const QRect& side : {QRect(frame.left(), frame.top(), frame.width(), 4), QRect(frame.left(), frame.bottom() - 3, frame.width(), 4),
                            QRect(frame.left(), frame.top(), 4, frame.height()), QRect(frame.right() - 3, frame.top(), 4, frame.height())})
    EXPECT_GT(ShareIn(first, side.adjusted(1, 1, -1, -1), Golden), 0.9) << side.x() << "," << side.y();
  // The top bar: 640 x 32 pixels in the middle of the view's top edge, dark, with the sides' names
  // in the font's white letters.
  const QRect topBar(first.width() / 2 - 320, 0, 640, 32);
  EXPECT_GT(ChangedShare(first, bare, topBar.adjusted(2, 2, -2, -2)), 0.5);
  EXPECT_GT(ShareIn(first, topBar, [](const TRGB& p) { return p.Brightness() < 160; }), 0.7);
  const double names = ShareIn(first, topBar, Whitish);
  EXPECT_GT(names, 0.01);
  EXPECT_LT(names, 0.3);
  EXPECT_LT(ChangedShare(first, bare, QRect(topBar.left(), 40, topBar.width(), 12)), 0.05);
  // The units' and buildings' markers on the minimap in both players' colours, drawn over its
  // picture; three game seconds later the units' markers stand at other places.
  const auto red = [](const TRGB& p) { return p.R > 170 && p.G < 110 && p.B < 100; };
  const auto blue = [](const TRGB& p) { return p.B > 190 && p.R < 110 && p.G < 170; };
  const double pixels = double(inside.width() * inside.height());
  EXPECT_GT((ShareIn(first, inside, red) - ShareIn(noMarkers, inside, red)) * pixels, 40);
  EXPECT_GT((ShareIn(first, inside, blue) - ShareIn(noMarkers, inside, blue)) * pixels, 40);
  long moved = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const TRGB a = PixelAt(first, x, y), b = PixelAt(later, x, y);
      moved += (red(a) || blue(a)) != (red(b) || blue(b));
    }
  EXPECT_GT(moved, 20);
  // The loading screen: a 480 x 96 panel in the middle, its caption in the font's white letters
  // above the track, the bar grown over the track's first half.
  const QRect panel(loading.width() / 2 - 240, loading.height() / 2 - 48, 480, 96);
  const QRect track(panel.left() + 20, panel.top() + 58, 440, 16);
  EXPECT_GT(ShareIn(loading, QRect(track.left(), track.top(), 220, 16).adjusted(2, 2, -2, -2), Golden), 0.9);
  EXPECT_GT(ShareIn(loading, QRect(track.left() + 220, track.top(), 220, 16).adjusted(2, 2, -2, -2), TrackGrey), 0.9);
  const double caption = ShareIn(loading, QRect(panel.left(), panel.top() + 8, 480, 44), Whitish);
  EXPECT_GT(caption, 0.01);
  EXPECT_LT(caption, 0.3);
  // Over the lake a good part of the view is its water surface, not the sandy bed below it, and
  // the rest is the ground around it.
  EXPECT_GT(ShareOf(lake, Watery), 0.3);
  EXPECT_LT(ShareOf(lake, Sandy), 0.15);
  EXPECT_GT(ShareOf(lake, Watery) + ShareOf(lake, Groundy), 0.9);
  // Low over the plateau a band of the view is its rock faces.
  EXPECT_GT(ShareOf(cliffs, Rocky), 0.06);
  EXPECT_GT(lakeX - startX, 60);
  EXPECT_LT(lakeZ - startZ, -60);
}

// One view point of the ground: its brightness on the screen and how squarely its slope faces the sun.
struct TGroundSample {
  int Brightness = 0;
  float FacingSun = 0;
};

// Grass on the screen: clearly greener than red and blue.
bool Grassy(const TRGB& p) { return p.G > p.R + 15 && p.G > p.B + 15; }

TEST_F(GameWindowOnScreen, LightsTheGroundBySlopeAndShadowsItBesideTheBuildings) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  QImage shadowed, unshadowed, hills;
  std::vector<TGroundSample> samples;
  bool checked = false;
  const int status = RunWindow({}, [&] {
    ASSERT_TRUE(WaitUntil([&] { return Window->MapLoadTried() && Frames() >= 3; }));
    ASSERT_TRUE(Window->MapLoaded()) << Window->Failure();
    ASSERT_EQ(Pixels.Redirect(*Window), "");
    TXRenderTree& tree = *Window->Project().RenderTree();
    ASSERT_NE(tree.StandInLights, nullptr);
    TKVRLightSource* sun = tree.StandInLights->GetMainLight();
    ASSERT_NE(sun, nullptr);
    // Over the first base, with and without the shadow map's shadows (the light stays).
    shadowed = Shoot();
    // The profile's shader level drew the frame through the demo's programs, every one of which
    // compiled and linked.
    auto* shadowMap = dynamic_cast<TXShadowMap*>(tree.ShadowMap());
    ASSERT_NE(shadowMap, nullptr);
    TXLightShader& lightShader = *shadowMap->GetLightShader();
    EXPECT_EQ(lightShader.ShaderLevel(), stSM20);
    for (TXShaderTarget target : {stHF, stDef, stNon, stGrass, stDecal, stDecalCubeMap})
      EXPECT_TRUE(lightShader.FixedShader(stSM20, target)->Linked()) << "target " << int(target);
    tree.SetShadowEnable(false);
    unshadowed = Shoot();
    // Over the lake's hills, without shadows: the ground's brightness against its slopes.
    auto* cameras = dynamic_cast<TXCameraList*>(tree.CameraList());
    ASSERT_NE(cameras, nullptr);
    cameras->SmoothingChange = false;
    cameras->ApplyCameraByName("Lake");
    hills = Shoot();
    // The lake was drawn through the demo's water programs, linked: only they look up the shadows.
    auto* map = dynamic_cast<TXMap*>(&Window->Project().Map());
    ASSERT_NE(map, nullptr);
    TKVRProgramHandle* water = map->WaterManager().Shader().Program();
    ASSERT_NE(water, nullptr);
    EXPECT_GE(water->GetUniformLocation("shadowMap"), 0);
    tree.SetShadowEnable(true);
    ASSERT_FALSE(shadowed.isNull() || unshadowed.isNull() || hills.isNull());
    TKVRSceneBuffer* buffer = Buffer();
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->GetViewportWidth(), hills.width());
    ASSERT_EQ(buffer->GetViewportHeight(), hills.height());
    const TVector4f toSun = sun->SpotDirection()->AsVector();
    const float sunLength = std::sqrt(toSun.X * toSun.X + toSun.Y * toSun.Y + toSun.Z * toSun.Z);
    const TXTerrainPart& terrain = *tree.Terrain();
    auto height = [&](float x, float z) { return terrain.HeightAt(x, -z); };
    TXCamera* camera = Window->Camera();
    const float cx = camera->GetTargetX(), cz = camera->GetTargetY();
    // Points of the ground around the view's target, each with the slope's normal from its
    // neighbours' heights; steps of a cliff are left out.
    for (float z = cz - 40; z <= cz + 40; z += 1.5f)
      for (float x = cx - 40; x <= cx + 40; x += 1.5f) {
        const float dx = (height(x + 1, z) - height(x - 1, z)) / 2, dz = (height(x, z + 1) - height(x, z - 1)) / 2;
        if (std::fabs(dx) > 1.2f || std::fabs(dz) > 1.2f) continue;
        const float n = std::sqrt(dx * dx + 1 + dz * dz);
        const float facing = (-dx * toSun.X + toSun.Y - dz * toSun.Z) / (n * sunLength);
        const TAffineVector screen = buffer->WorldToScreen(TAffineVector{x, height(x, z), z});
        const int px = int(screen.X), py = hills.height() - 1 - int(screen.Y);
        if (px < 8 || py < 8 || px >= hills.width() - 8 || py >= hills.height() - 8 || screen.Z > 1) continue;
        const TRGB pixel = PixelAt(hills, px, py);
        if (Grassy(pixel)) samples.push_back({pixel.Brightness(), facing});
      }
    checked = true;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(checked);
  Save(shadowed, "kelvaros-window-shadows.png");
  Save(shadowed.scaled(512, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "kelvaros-window-shadows-small.png");
  Save(unshadowed, "kelvaros-window-unshadowed.png");
  Save(hills, "kelvaros-window-hills.png");
  // The grass that faces the sun most squarely is brighter than the grass on the slopes turned
  // away from it.
  ASSERT_GT(samples.size(), 300u);
  std::sort(samples.begin(), samples.end(), [](const TGroundSample& a, const TGroundSample& b) { return a.FacingSun < b.FacingSun; });
  const size_t part = samples.size() / 5;
  double away = 0, towards = 0;
  for (size_t i = 0; i < part; ++i) {
    away += samples[i].Brightness;
    towards += samples[samples.size() - 1 - i].Brightness;
  }
  away /= double(part), towards /= double(part);
  EXPECT_GT(samples.back().FacingSun - samples.front().FacingSun, 0.15f) << "the view shows slopes";
  EXPECT_GT(towards, away * 1.12) << "facing the sun " << towards << ", turned away " << away;
  // The buildings and units throw their shadows on the ground around them: ground that the shadow
  // map darkens clearly, a small part of the view.
  long darkened = 0;
  for (int y = 4; y < shadowed.height() - 4; ++y)
    for (int x = 4; x < shadowed.width() - 4; ++x) {
      const TRGB lit = PixelAt(unshadowed, x, y), shade = PixelAt(shadowed, x, y);
      if (Groundy(lit) && shade.Brightness() < lit.Brightness() * 0.8) ++darkened;
    }
  const double share = double(darkened) / double(shadowed.width() * shadowed.height());
  EXPECT_GT(share, 0.008);
  EXPECT_LT(share, 0.25);
}

TEST_F(GameWindowOnScreen, AMissingOrDamagedMapIsSaidAndTheWindowStays) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // A damaged map in the user's folder: the name resolves there when the game's folder lacks it.
  User.Write("data/maps/damaged.map", std::string("PK\x03\x04 not a map at all", 26));
  const struct {
    const char* Map;
    const char* Said;
  } cases[] = {{".\\data\\maps\\none.map", "The map .\\data\\maps\\none.map could not be found."},
               {".\\data\\maps\\damaged.map", "The map .\\data\\maps\\damaged.map could not be read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Map);
    std::string failure;
    bool loaded = true;
    int frames = 0;
    const int status = RunWindow(c.Map, [&] {
      ASSERT_TRUE(WaitUntil([&] { return Window->MapLoadTried() && Frames() >= 2; }));
      failure = Window->Failure();
      loaded = Window->MapLoaded();
      const int before = Frames();
      Window->Viewer().Invalidate();
      WaitUntil([&] { return Frames() > before; });
      frames = Frames();
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(loaded);
    EXPECT_NE(failure.find(c.Said), std::string::npos) << failure;
    EXPECT_GE(frames, 3) << "the window goes on drawing";
  }
}

TEST_F(GameWindowOnScreen, ASecondWindowInTheProcessDrawsTheSamePictureAsTheFirst) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // The program frame run twice in one process, each run with its own application, window and
  // project: the second run's textures are its own (not names of another context's objects).
  QImage shots[2];
  for (QImage& shot : shots) {
    const int status = RunWindow({}, [&] {
      ASSERT_TRUE(WaitUntil([&] { return Window->MapLoadTried() && Frames() >= 3; }));
      ASSERT_TRUE(Window->MapLoaded()) << Window->Failure();
      ASSERT_EQ(Pixels.Redirect(*Window), "");
      shot = Shoot();
    });
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(shot.isNull());
  }
  Save(shots[1], "kelvaros-window-second.png");
  // The view below the top bar: the ground's textures, as in the first run (the units may have
  // walked a little in between).
  const QRect view = shots[0].rect().adjusted(4, 40, -4, -4);
  EXPECT_GT(ShareIn(shots[0], view, Groundy), 0.8);
  EXPECT_GT(ShareIn(shots[1], view, Groundy), 0.8);
  EXPECT_LT(ChangedShare(shots[0], shots[1], view), 0.1);
}

}  // namespace
}  // namespace kvr
