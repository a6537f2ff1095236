// Runs the game's main window in the program frame under the test command's X display and reads
// back what the window shows on the screen: the cube is drawn lit, the cadencer turns it between
// screenshots while the background stays, and the frame counter rises. The screenshots are saved
// as "kelvaros-window-first.png", "kelvaros-window-turning.png" and "kelvaros-window-second.png" in
// the test's working folder.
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

#include "core/maths/KVRGeometry.h"
#include "platform/KVRProgramFrame.h"
#include "programs/engine/KVRGameWindow.h"
#include "render/game/FlatToneMap.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"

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

TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return AffineVectorSubtract(a, b); }
double Dot(const TAffineVector& a, const TAffineVector& b) { return AffineVectorDotProduct(a, b); }
TAffineVector Normal(const TAffineVector& a) { return AffineVectorNormalize(a); }
TAffineVector Affine(const TVector4f& v) { return TAffineVector{v.X, v.Y, v.Z}; }
double Length(const TAffineVector& a) { return std::sqrt(Dot(a, a)); }

// A point of the cube given in halves of its width, height and depth from its centre, in scene space.
TAffineVector CubePoint(TKVRCube& cube, float x, float y, float z) {
  TAffineVector out;
  cube.LocalToAbsolute(TAffineVector{x * cube.CubeWidth() / 2, y * cube.CubeHeight() / 2, z * cube.CubeDepth() / 2},
                       out);
  return out;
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

// The per-channel median of a 7 x 7 patch: the one-pixel dotted lines of the wire cube and the axes
// that may cross a sample do not change it.
std::optional<TRGB> PatchMedian(const QImage& image, QPoint centre) {
  const int r = 3;
  if (!image.rect().adjusted(r, r, -r, -r).contains(centre)) return std::nullopt;
  std::vector<int> rs, gs, bs;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const TRGB p = PixelAt(image, centre.x() + dx, centre.y() + dy);
      rs.push_back(p.R);
      gs.push_back(p.G);
      bs.push_back(p.B);
    }
  const auto median = [](std::vector<int>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  return TRGB{median(rs), median(gs), median(bs)};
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

// One frozen moment of the scene: its screenshot and the geometry the frame was drawn with.
struct TShot {
  QImage Image;
  int FrameCount = 0;
  float TurnAngle = 0;
  // Where the scene's points land in the screenshot.
  std::function<QPoint(const TAffineVector&)> ToPixel;
  QRect CubeBounds;   // the cube's projected corners
  QRect SceneBounds;  // a box that holds the whole turning group, whatever its angle
  TRGB Background;
};

// The lighting each face of the cube receives, predicted from the light's and the camera's positions.
struct TFaceSample {
  QPoint Pixel;
  double Lambert = 0;  // cosine between the face normal and the direction to the light
};

class GameWindowOnScreen : public ::testing::Test {
protected:
  TKVRGameWindow* Window = nullptr;
  TWindowPixels Pixels;

  TKVRSceneBuffer* Buffer() { return Window->Viewer().Buffer(); }
  std::array<double, 3> RawBackground() {
    const TVector4f bg = Buffer()->BackgroundColorVector();
    return {bg.X, bg.Y, bg.Z};
  }
  TRGB ToneMappedBackground() {
    const std::array<double, 3> c = kvrtest::ToneMappedFlat(RawBackground());
    return TRGB{int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)), int(std::lround(c[2] * 255))};
  }
  int Frames() { return Buffer()->FrameCount(); }

  QPoint SurfaceOrigin() {
    TKVRViewerSurface* surface = Window->Viewer().WindowViewer()->Surface();
    return surface->mapToGlobal(QPoint(0, 0)) - Window->mapToGlobal(QPoint(0, 0));
  }

  // The visible faces of the cube that face the camera squarely enough to sample, and are not hidden
  // behind the sphere, with the point of each face to sample (off the face's centre, where the
  // group's X axis pierces it).
  std::vector<TFaceSample> FaceSamples(const TShot& shot) {
    TKVRCube* cube = Window->Cube();
    TKVRSphere* sphere = Window->Sphere();
    TVector4f cameraAt, lightAt, sphereAt;
    Window->Camera()->GetAbsolutePosition(cameraAt);
    Window->Light()->GetAbsolutePosition(lightAt);
    sphere->GetAbsolutePosition(sphereAt);
    TAffineVector sphereScale;
    sphere->GetAbsoluteScale(sphereScale);
    const double sphereRadius = sphere->Radius() * sphereScale.X;
    const TAffineVector camera = Affine(cameraAt), light = Affine(lightAt), sphereCentre = Affine(sphereAt);
    const TAffineVector cubeCentre = CubePoint(*cube, 0, 0, 0);

    std::vector<TFaceSample> samples;
    for (int axis = 0; axis < 3; ++axis)
      for (float sign : {-1.0f, 1.0f}) {
        TAffineVector centre{0, 0, 0};
        centre[axis] = sign;
        TAffineVector off = centre;
        off[(axis + 1) % 3] = 0.4f;
        off[(axis + 2) % 3] = 0.4f;
        const TAffineVector point = CubePoint(*cube, off.X, off.Y, off.Z);
        const TAffineVector normal = Normal(Sub(CubePoint(*cube, centre.X, centre.Y, centre.Z), cubeCentre));
        const TAffineVector toCamera = Sub(camera, point);
        const double distance = Length(toCamera);
        if (Dot(normal, toCamera) / distance < 0.25) continue;
        // The sphere hides the sample when the line of sight passes through it before the face.
        const TAffineVector view = Normal(Sub(point, camera));
        const TAffineVector oc = Sub(camera, sphereCentre);
        const double b = Dot(oc, view), c = Dot(oc, oc) - sphereRadius * sphereRadius;
        const double disc = b * b - c;
        if (disc >= 0 && -b - std::sqrt(disc) < distance) continue;
        samples.push_back({shot.ToPixel(point), Dot(normal, Normal(Sub(light, point)))});
      }
    return samples;
  }

  // True when the faces in view receive clearly different light, so that a lit cube must show
  // faces of different brightness (near 45 degrees two side faces and the top receive about the
  // same).
  bool LightingTellsFacesApart() {
    TShot geometry = FrozenGeometry();
    const auto samples = FaceSamples(geometry);
    if (samples.size() < 2) return false;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end(),
                                              [](auto& a, auto& b) { return a.Lambert < b.Lambert; });
    return hi->Lambert - lo->Lambert > 0.25;
  }

  // The projection of the last frame drawn; valid for the scene as it is while the cadencer stands.
  TShot FrozenGeometry() {
    TShot shot;
    TKVRSceneBuffer* buffer = Buffer();
    const QPoint origin = SurfaceOrigin();
    const int height = Window->Viewer().WindowViewer()->Surface()->PixelHeight();
    shot.ToPixel = [buffer, origin, height](const TAffineVector& p) {
      const TAffineVector s = buffer->WorldToScreen(p);
      return origin + QPoint(int(std::lround(s.X)), height - int(std::lround(s.Y)));
    };
    const auto boundsOf = [&](const std::function<TAffineVector(int)>& corner) {
      QRect r;
      for (int i = 0; i < 8; ++i) {
        const QPoint p = shot.ToPixel(corner(i));
        r = r.isNull() ? QRect(p, p) : r.united(QRect(p, p));
      }
      return r;
    };
    TKVRCube* cube = Window->Cube();
    const auto corner = [cube](int i) { return CubePoint(*cube, i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1); };
    shot.CubeBounds = boundsOf(corner);
    // The group turns about its own origin; every part of it stays within this distance of it: the
    // cube's corners, the sphere and the wire cube's corners.
    TVector4f groupAt, sphereAt;
    Window->Shape()->GetAbsolutePosition(groupAt);
    Window->Sphere()->GetAbsolutePosition(sphereAt);
    TAffineVector groupScale;
    Window->Shape()->GetAbsoluteScale(groupScale);
    const TAffineVector origin3 = Affine(groupAt);
    float reach = float(Length(Sub(Affine(sphereAt), origin3)) + Window->Sphere()->Radius() * groupScale.X);
    for (int i = 0; i < 8; ++i) reach = std::max(reach, float(Length(Sub(corner(i), origin3))));
    if (auto* wire = dynamic_cast<TKVRDummyCube*>(Window->Shape()))
      reach = std::max(reach, wire->CubeSize() * groupScale.X * std::sqrt(3.0f) / 2);
    reach += 0.5f;
    shot.SceneBounds = boundsOf([groupAt, reach](int i) {
      return TAffineVector{groupAt.X + (i & 1 ? reach : -reach), groupAt.Y + (i & 2 ? reach : -reach),
                           groupAt.Z + (i & 4 ? reach : -reach)};
    });
    // Every frame after the first is post-processed: the background shows tone-mapped.
    shot.Background = ToneMappedBackground();
    shot.TurnAngle = Window->Shape()->TurnAngle();
    return shot;
  }

  // Stops the cadencer, has the window draw the scene as it now stands and takes the screenshot.
  std::optional<TShot> FreezeAndShoot() {
    Window->Cadencer().SetEnabled(false);
    // Two frames of the standing scene: the screenshot then certainly shows one of them.
    for (int i = 0; i < 2; ++i) {
      const int before = Frames();
      Window->Viewer().Invalidate();
      if (!WaitUntil([&] { return Frames() > before; })) return std::nullopt;
    }
    TShot shot = FrozenGeometry();
    shot.FrameCount = Frames();
    shot.Image = Pixels.Grab();
    if (shot.Image.isNull()) return std::nullopt;
    return shot;
  }

  // Runs the cadencer until the group has turned at least that far from the given angle, the window
  // has drawn at least two frames of its own on the way, and the faces in view can be told apart by
  // their lighting. Returns the frame count reached.
  std::optional<int> SpinOn(float fromAngle, float degrees) {
    const int before = Frames();
    Window->Cadencer().SetEnabled(true);
    const bool done = WaitUntil([&] {
      const float turned = std::fmod(std::fabs(Window->Shape()->TurnAngle() - fromAngle), 360.0f);
      return std::min(turned, 360.0f - turned) >= degrees && Frames() >= before + 2 && LightingTellsFacesApart();
    });
    if (!done) return std::nullopt;
    return Frames();
  }

  // The cube is in the screenshot, lit: each sampled face differs from the background, and the face
  // that receives the light most directly is clearly brighter than the one that receives it least.
  void ExpectLitCube(const TShot& shot, const char* name) {
    SCOPED_TRACE(name);
    const auto samples = FaceSamples(shot);
    ASSERT_GE(samples.size(), 2u);
    const TFaceSample* most = &samples[0];
    const TFaceSample* least = &samples[0];
    std::optional<TRGB> mostColour, leastColour;
    for (const TFaceSample& s : samples) {
      const std::optional<TRGB> colour = PatchMedian(shot.Image, s.Pixel);
      ASSERT_TRUE(colour) << "face sample outside the window at " << s.Pixel.x() << "," << s.Pixel.y();
      EXPECT_GT(colour->DistanceTo(shot.Background), 30)
          << "the cube's face at " << s.Pixel.x() << "," << s.Pixel.y() << " shows the background";
      if (s.Lambert >= most->Lambert) most = &s, mostColour = colour;
      if (s.Lambert <= least->Lambert) least = &s, leastColour = colour;
    }
    ASSERT_NE(most, least);
    EXPECT_GT(mostColour->Brightness(), leastColour->Brightness() + 20)
        << "face at " << most->Pixel.x() << "," << most->Pixel.y() << " (light cosine " << most->Lambert
        << ") against face at " << least->Pixel.x() << "," << least->Pixel.y() << " (light cosine "
        << least->Lambert << ")";
  }
};

// The share of the pixels inside (or outside) the area, in both shots, that match the predicate.
double ShareOfPixels(const QImage& a, const QImage& b, const QRect& area, bool inside,
                     const std::function<bool(const TRGB&, const TRGB&)>& predicate) {
  long count = 0, total = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      if (area.contains(x, y) != inside) continue;
      ++total;
      if (predicate(PixelAt(a, x, y), PixelAt(b, x, y))) ++count;
    }
  return total ? double(count) / double(total) : 0.0;
}

TEST_F(GameWindowOnScreen, ShowsALitCubeThatTheCadencerTurnsWhileFramesAreCounted) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test command starts Xvfb and sets DISPLAY";
  std::optional<TShot> first, second;
  std::optional<TRGB> firstFrameCorner, thirdFrameCorner;
  TRGB rawBackground, tonedBackground;
  // What the window shows while the cadencer turns the group: a frame the window drew by itself.
  QImage turning;
  int framesWhileTurning = 0;
  bool checked = false;
  TProgramFrameSettings settings;
  settings.ProgramName = "kelvaros";
  settings.ChangeToProgramFolder = false;
  char program[] = "kelvaros";
  char* argv[] = {program, nullptr};
  const int status = RunProgramFrame(1, argv, settings, [&]() -> std::unique_ptr<QWidget> {
    auto window = std::make_unique<TKVRGameWindow>();
    Window = window.get();
    // A corner of the first frame, drawn without post-processing, and of the third, read before
    // the frame is presented.
    Buffer()->PostRender = [&](TObject*) {
      const int frame = Frames();
      if (frame != 0 && frame != 2) return;
      uint8_t px[4] = {};
      GL->glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      (frame == 0 ? firstFrameCorner : thirdFrameCorner) = TRGB{px[0], px[1], px[2]};
    };
    // The checks that need the scene run inside the program's event loop, once it is running.
    QTimer::singleShot(0, [&] {
      [&] {
        ASSERT_EQ(Window->Cadencer().Mode(), cmASAP);
        ASSERT_TRUE(WaitUntil([&] { return Frames() >= 3; })) << "the window drew " << Frames() << " frames";
        ASSERT_TRUE(Window->Cadencer().Hooked()) << "the ASAP loop does not step the cadencer";
        const std::string unreadable = Pixels.Redirect(*Window);
        ASSERT_EQ(unreadable, "");
        ASSERT_TRUE(SpinOn(Window->Shape()->TurnAngle(), 0)) << "the window draws no frames while turning";
        first = FreezeAndShoot();
        ASSERT_TRUE(first) << "the window stopped drawing, or its pixels could not be read";
        ExpectLitCube(*first, "first screenshot");
        const std::optional<int> reached = SpinOn(first->TurnAngle, 40);
        ASSERT_TRUE(reached) << "the cadencer did not turn the group, or the window drew no frames meanwhile";
        framesWhileTurning = *reached - first->FrameCount;
        turning = Pixels.Grab();
        ASSERT_FALSE(turning.isNull()) << "the window's pixels could not be read";
        second = FreezeAndShoot();
        ASSERT_TRUE(second) << "the window stopped drawing, or its pixels could not be read";
        ExpectLitCube(*second, "second screenshot");
        const std::array<double, 3> raw = RawBackground();
        rawBackground = TRGB{int(std::lround(raw[0] * 255)), int(std::lround(raw[1] * 255)), int(std::lround(raw[2] * 255))};
        tonedBackground = ToneMappedBackground();
        checked = true;
      }();
      QCoreApplication::exit(0);
    });
    return window;
  });
  Window = nullptr;
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(checked);
  // The first frame is drawn as it is, later ones post-processed.
  ASSERT_TRUE(firstFrameCorner && thirdFrameCorner);
  ASSERT_GT(tonedBackground.DistanceTo(rawBackground), 3);
  EXPECT_LE(firstFrameCorner->DistanceTo(rawBackground), 3);
  EXPECT_LE(thirdFrameCorner->DistanceTo(tonedBackground), 3)
      << thirdFrameCorner->R << "," << thirdFrameCorner->G << "," << thirdFrameCorner->B << " against " << tonedBackground.R
      << "," << tonedBackground.G << "," << tonedBackground.B;

  const std::filesystem::path folder = std::filesystem::current_path();
  const std::pair<const QImage*, const char*> files[] = {{&first->Image, "kelvaros-window-first.png"},
                                                         {&turning, "kelvaros-window-turning.png"},
                                                         {&second->Image, "kelvaros-window-second.png"}};
  for (const auto& [image, name] : files) {
    const std::filesystem::path file = folder / name;
    EXPECT_TRUE(image->save(QString::fromStdString(file.string()), "PNG")) << file;
    std::printf("screenshot: %s\n", file.c_str());
  }

  // The frame counter rose while the cadencer turned the group, by frames the window drew itself.
  EXPECT_GE(framesWhileTurning, 2);
  EXPECT_GT(second->FrameCount, first->FrameCount);

  // The window's own frame while turning, and the second still, differ from the first still where
  // the cube is, while around the turning group all show the background (the group's axes run
  // across the whole view as dotted lines, a small share of the pixels).
  const QRect scene = first->SceneBounds.united(second->SceneBounds);
  const QRect cube = first->CubeBounds.united(second->CubeBounds);
  const TRGB background = first->Background;
  for (const auto& [later, name] : {std::pair{&turning, "turning"}, {&second->Image, "second still"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(later->size(), first->Image.size());
    EXPECT_GT(ShareOfPixels(first->Image, *later, scene, false,
                            [&](const TRGB& a, const TRGB& b) {
                              return a.DistanceTo(background) <= 6 && b.DistanceTo(background) <= 6;
                            }),
              0.97);
    EXPECT_GT(ShareOfPixels(first->Image, *later, cube, true,
                            [](const TRGB& a, const TRGB& b) { return a.DistanceTo(b) > 30; }),
              0.2);
  }
}

}  // namespace
}  // namespace kvr
