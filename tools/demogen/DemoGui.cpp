// The demo's interface files: the bitmap font the interface writes with (an atlas rasterised by the
// engine's atlas generator from DejaVu Sans, which Debian ships in fonts-dejavu-core under a free
// licence), the minimap's settings with the atlas of its unit and building markers, the interface's
// pictures, the loading screen (a panel in the middle of the view with a caption and a bar that
// grows with the progress) and the game interface: a top bar and a frame around the minimap, laid out
// by the interface's state machine when the game starts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/KVRSpaceTextGlyphs.h"
#include "gui/fonts/KVRWindowsBitmapFont.h"
#include "gui/fonts/XFontCollection.h"
#include "gui/XBaseControl.h"
#include "gui/XGuiLayer.h"
#include "gui/XProgressBar.h"
#include "gui/hud/XMiniMap.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/materials/TGA.h"
#include "render/scene/KVRObjects.h"
#include "tools/demogen/DemoGen.h"

namespace kvr::demo {

namespace {

constexpr const char* cFontAtlasFile = ".\\data\\gui\\font16.tga";
constexpr const char* cMarkerAtlasFile = ".\\data\\gui\\markers.tga";

// The printable ASCII characters: all the interface's captions need.
std::string PrintableCharacters() {
  std::string s;
  for (char c = ' '; c <= '~'; ++c) s += c;
  return s;
}

bool SaveTarga(const TKVRGraphic& picture, const std::string& name, TWritten& out) {
  TTGAImage tga;
  tga.SetSize(picture.Width(), picture.Height());
  for (int32_t y = 0; y < picture.Height(); ++y)
    for (int32_t x = 0; x < picture.Width(); ++x) std::copy_n(picture.Pixel(x, y), 4, tga.Pixel(x, y));
  const bool ok = SaveFile(name, [&tga](TStream& s) { tga.SaveToStream(s); });
  return Saved(ok, name, out);
}

// Interface pictures drawn as they are: blended by their alpha, unlit, without fog.
void SetUpOverlayMaterial(TKVRMaterial& m) {
  m.SetBlendingMode(bmTransparency);
  m.SetMaterialOptions(MaterialOptionBit(moIgnoreFog) | MaterialOptionBit(moNoLighting));
  // Unlit, the texture is modulated by the diffuse colour: white keeps the picture's own colours.
  m.FrontProperties().Diffuse().SetColor(TVector4f{1, 1, 1, 1});
  TKVRTexture& t = m.Texture();
  t.SetTextureMode(tmModulate);
  t.SetMinFilter(miNearest);
  t.SetMagFilter(maNearest);
  t.SetEnabled(true);
}

void WriteFont(TWritten& out) {
  const TKVRRasterFontSpec dejaVu{"DejaVu Sans", 0, 16};
  // Font matching falls back to another family: only DejaVu Sans itself writes the committed atlas.
  const std::shared_ptr<TKVRFontFace> face = OpenFontFace(dejaVu.Name, dejaVu.Style);
  if (!face || !face->Face->family_name || std::string(face->Face->family_name) != dejaVu.Name) {
    ++out.Failed;
    std::fprintf(stderr, "demogen: the font DejaVu Sans is not installed (Debian: fonts-dejavu-core)\n");
    return;
  }
  TKVRWindowsBitmapFont atlas;
  atlas.BeginAtlas();
  atlas.AddChars(&dejaVu, PrintableCharacters(), {});
  atlas.FinishAtlas();
  auto* image = dynamic_cast<TKVRPersistentImage*>(atlas.Material().Texture().Image());
  if (!image || !image->Picture()) {
    ++out.Failed;
    std::fprintf(stderr, "demogen: the font atlas was not made\n");
    return;
  }
  SaveTarga(*image->Picture(), cFontAtlasFile, out);
  TXFontCollection fonts;
  TXFontItem* item = fonts.Add();
  item->SetName(cFontName);
  item->SetFontFile(cFontAtlasFile);
  item->Font()->Assign(&atlas);
  item->Font()->SetFontName(cFontName);
  SetUpOverlayMaterial(item->Font()->Material());
  item->Font()->Material().Texture().SetImageClassName("TKVRPersistentImage");
  Saved(fonts.SaveToFile(cFontFile), cFontFile, out);
}

// The markers' atlas: four cells of 16 x 16 pixels. Top row: a unit's arrow pointing up (the way
// the unit heads) for the first and the second player; bottom row: a building's square.
constexpr int32_t cCell = 16;
const uint8_t cPlayerColours[2][3] = {{230, 50, 40}, {50, 110, 240}};

void PaintMarkers(TKVRGraphic& picture) {
  picture.SetSize(2 * cCell, 2 * cCell);
  for (int32_t y = 0; y < 2 * cCell; ++y)
    for (int32_t x = 0; x < 2 * cCell; ++x) {
      // The picture's rows count from its bottom.
      const int32_t fromTop = 2 * cCell - 1 - y;
      const int player = x / cCell;
      const int32_t cx = x % cCell, cy = fromTop % cCell;
      bool ink, edge;
      if (fromTop < cCell) {
        // A triangle from the cell's top middle to its bottom corners, a pixel inside.
        const double half = (cy - 1) * (cCell / 2.0 - 2) / (cCell - 3);
        const double from = cCell / 2.0 - 0.5 - half, to = cCell / 2.0 - 0.5 + half;
        ink = cy >= 1 && cy <= cCell - 2 && cx >= std::floor(from) && cx <= std::ceil(to);
        edge = ink && (cy == cCell - 2 || cx <= std::floor(from) || cx >= std::ceil(to));
      } else {
        ink = cx >= 3 && cx <= cCell - 4 && cy >= 3 && cy <= cCell - 4;
        edge = ink && (cx == 3 || cx == cCell - 4 || cy == 3 || cy == cCell - 4);
      }
      uint8_t* p = picture.Pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = edge ? 255 : cPlayerColours[player][c];
      p[3] = ink ? 255 : 0;
    }
}

void WriteMiniMap(TWritten& out) {
  TKVRBMPGraphic atlas;
  PaintMarkers(atlas);
  SaveTarga(atlas, cMarkerAtlasFile, out);
  TXMiniMap miniMap;
  miniMap.SetTextureWidth(256);
  miniMap.SetTextureHeight(256);
  // 192 pixels square in the bottom-left corner, 8 pixels from both edges.
  miniMap.Width = 192;
  miniMap.Height = 192;
  miniMap.HAlign = halLeft;
  miniMap.VAlign = valBottom;
  miniMap.Position()->SetPoint(8, -8, 0);
  miniMap.SetVisible(true);
  miniMap.FrustumVisible = true;
  miniMap.FrustumLineStyle().SetLineColor(TVector4f{1, 1, 1, 1});
  miniMap.FrustumLineStyle().SetLineWidth(1);
  TXMMPrimitiveCollection& markers = miniMap.MMPrimitives();
  const float half = 0.5f;
  for (int player = 0; player < 2; ++player)
    for (int kind = 0; kind < 2; ++kind) {
      TXMMPrimitiveItem* item = markers.AddItem();
      item->Name = std::string(kind == 0 ? cUnitMarker : cBuildingMarker) + std::to_string(player + 1);
      item->LeftTop = {player * half, kind * half};
      item->RightBottom = {(player + 1) * half, (kind + 1) * half};
      item->Width = item->Height = kind == 0 ? 7 : 6;
    }
  SetUpOverlayMaterial(markers.Material());
  markers.Material().Texture().SetMinFilter(miLinear);
  markers.Material().Texture().SetMagFilter(maLinear);
  markers.SetTextureImage(cMarkerAtlasFile);
  Saved(miniMap.SaveToFile(cMiniMapFile), cMiniMapFile, out);
}

// The interface's pictures: plain colours of 4 x 4 pixels, the library's materials stretch them.
struct TPlainPicture {
  const char* Material;
  const char* File;
  uint8_t R, G, B, A;
};
const TPlainPicture cPlainPictures[] = {
    {"LoadingPanel", ".\\data\\gui\\panel.tga", 20, 24, 30, 215},
    {"LoadingTrack", ".\\data\\gui\\track.tga", 60, 64, 72, 255},
    {"LoadingBar", ".\\data\\gui\\bar.tga", 226, 178, 60, 255},
    {"TopBar", ".\\data\\gui\\panel.tga", 20, 24, 30, 215},
};

// The minimap's frame: a gold border a 50th of its side wide around a clear middle, through which
// the minimap below the interface's layers shows.
constexpr const char* cFrameFile = ".\\data\\gui\\frame.tga";
constexpr int32_t cFrameSide = 50;

void WriteInterfaceMaterials(TWritten& out) {
  TXMaterialLibraryInterface library;
  for (const TPlainPicture& p : cPlainPictures) {
    TKVRBMPGraphic picture;
    picture.SetSize(4, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        uint8_t* px = picture.Pixel(x, y);
        px[0] = p.R, px[1] = p.G, px[2] = p.B, px[3] = p.A;
      }
    // Pictures shared by two materials are written once.
    if (std::find(out.Files.begin(), out.Files.end(), p.File) == out.Files.end()) SaveTarga(picture, p.File, out);
    if (TKVRLibMaterial* m = library.AddMaterialWithTexture(p.Material, p.File)) SetUpOverlayMaterial(m->Material());
  }
  TKVRBMPGraphic frame;
  frame.SetSize(cFrameSide, cFrameSide);
  for (int32_t y = 0; y < cFrameSide; ++y)
    for (int32_t x = 0; x < cFrameSide; ++x) {
      const bool border = x == 0 || y == 0 || x == cFrameSide - 1 || y == cFrameSide - 1;
      uint8_t* px = frame.Pixel(x, y);
      px[0] = 226, px[1] = 178, px[2] = 60, px[3] = border ? 255 : 0;
    }
  SaveTarga(frame, cFrameFile, out);
  if (TKVRLibMaterial* m = library.AddMaterialWithTexture("MiniMapFrame", cFrameFile)) SetUpOverlayMaterial(m->Material());
  library.SaveToFile(cInterfaceMaterialsFile);
  Saved(FileStreamExists(cInterfaceMaterialsFile), cInterfaceMaterialsFile, out);
}

TXGuiLayer* AddPanel(TKVRBaseSceneObject& parent, const char* name, const char* material, int32_t width,
                     int32_t height) {
  auto* panel = parent.AddNewChild<TXGuiLayer>();
  panel->ElementName = name;
  panel->Width = width, panel->Height = height;
  panel->SetLogicWidth(width), panel->SetLogicHeight(height);
  panel->SetLibMaterialName(material);
  return panel;
}

// A panel with a caption across its middle in the interface's font, aligned to the view.
TXGuiLayer* AddCaptionPanel(TKVRBaseSceneObject& parent, const char* name, const char* material, int32_t width,
                            int32_t height, TKVRVAlign vAlign, const char* caption) {
  TXGuiLayer* panel = AddPanel(parent, name, material, width, height);
  panel->HAlign = halMiddle;
  panel->VAlign = vAlign;
  panel->FontName = cFontName;
  panel->SetCaption(caption);
  panel->TextHAlign = halMiddle;
  return panel;
}

void WriteLoadingScreen(TWritten& out) {
  TXProgressBar loading;
  loading.FullScreen = true;
  // 480 x 96 pixels in the middle of the view: a caption, and below it the track with the bar.
  TXGuiLayer* panel = AddCaptionPanel(loading, "Panel", "LoadingPanel", 480, 96, valMiddle, "Loading the map");
  panel->TextOffsetY = -16;
  for (const char* name : {"Track", "Bar"}) {
    TXGuiLayer* bar = AddPanel(*panel, name, name[0] == 'T' ? "LoadingTrack" : "LoadingBar", 440, 16);
    bar->HAlign = halParentLeft;
    bar->VAlign = valParentTop;
    bar->PositionX = 20;
    bar->PositionY = 58;
  }
  TKVRParserEx screen;
  TKVRParserStruct* section = screen.AddSection(nullptr);
  loading.SaveToParserStruct(section);
  // The bar's width follows the progress from nothing to the track's width.
  TKVRParserStruct* grow = section->ForceChild("progress")->ForceChild("*");
  grow->WriteString("name", "Panel.Bar");
  grow->WriteString("class", TXProgressBarTypeStretchWidth::ClassInfo.Name);
  grow->WriteInteger("min", 0);
  grow->WriteInteger("max", 440);
  Saved(screen.SaveToFile(cLoadingScreenFile), cLoadingScreenFile, out);
}

// The game interface's layout, set up into the GUI root itself (its elements come after its layers
// and take the root's pictures and fonts): a bar along the top of the view naming the two sides,
// and the frame around the minimap (192 pixels, 8 from the bottom-left corner).
void WriteHudLayout(TWritten& out) {
  TXGuiLayer top;
  AddCaptionPanel(top, "TopBar", "TopBar", 640, 32, valTop, "Red against Blue");
  TXGuiLayer* frame = AddPanel(top, "MiniMapFrame", "MiniMapFrame", 200, 200);
  frame->HAlign = halLeft;
  frame->VAlign = valBottom;
  frame->PositionX = 4;
  frame->PositionY = -204;
  TKVRParserEx layout;
  top.StoreChildren(layout.AddSection(nullptr)->ForceChild("Setup"), &top);
  Saved(layout.SaveToFile(cHudLayoutFile), cHudLayoutFile, out);
}

// The interface's state machine: its creation (and its renewal after a map load) lays out the
// interface and shows it; leaving the game hides it.
void WriteHudMachine(TWritten& out) {
  const std::string show =
      std::string("begin\r\n  GUISetupElementFromFile(-4, '") + cHudLayoutFile + "');\r\n  SetGUIBaseControlVisible(True);\r\nend;";
  WriteMachine("hud", {{"ShowHud", show.c_str()}, {"HideHud", "begin\r\n  SetGUIBaseControlVisible(False);\r\nend;"}}, out);
}

}  // namespace

void WriteInterface(TWritten& out) {
  WriteFont(out);
  WriteMiniMap(out);
  WriteInterfaceMaterials(out);
  WriteLoadingScreen(out);
  WriteHudLayout(out);
  WriteHudMachine(out);
}

void DescribeGui(TXBaseControl& gui) {
  gui.SetStateMachineFileName(cHudMachineFile);
  gui.StateNames[gsCreateGUI] = "ShowHud";
  gui.StateNames[gsUpdateGUI] = "ShowHud";
  gui.StateNames[gsDestroyGUI] = "HideHud";
}

}  // namespace kvr::demo
