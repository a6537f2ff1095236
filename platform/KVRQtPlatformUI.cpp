/*
 * Turns core's toolkit calls into Qt dialogs, cursor moves, screen queries and palette lookups.
 * Screen and colour answers are fetched from Qt at each call; the one thing the object remembers
 * is the cursor's display counter. Installing it creates the object here and hands core a plain
 * pointer to it.
 */
#include "platform/KVRQtPlatformUI.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>

#include <memory>

#include "core/platform/KVRCrossPlatform.h"

namespace kvr {

namespace {

// Red goes into the lowest byte, then green, then blue: red 255, green 128, blue 0 gives
// 0x000080FF. Alpha is dropped.
uint32_t Packed(const QColor& C) {
  return static_cast<uint32_t>(C.red()) | (static_cast<uint32_t>(C.green()) << 8) |
         (static_cast<uint32_t>(C.blue()) << 16);
}

class TKVRQtPlatformUI : public TKVRPlatformUI {
public:
  void ShowInformation(const std::string& Text) override {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(),
                             QString::fromStdString(Text));
  }

  bool FileDialog(TKVRFileDialogKind Kind, std::string& FileName, const std::string& Title) override {
    const bool Save = Kind == TKVRFileDialogKind::Save || Kind == TKVRFileDialogKind::SavePicture;
    const bool Picture = Kind == TKVRFileDialogKind::OpenPicture || Kind == TKVRFileDialogKind::SavePicture;
    QFileDialog D(QApplication::activeWindow());
    if (!Title.empty()) D.setWindowTitle(QString::fromStdString(Title));
    D.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet; opening must pick one that does.
    D.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (Picture) D.setNameFilter(QStringLiteral("Pictures (*.bmp *.tga *.dds *.jpg *.jpeg *.png);;All files (*)"));
    // FileName works both ways: the name passed in is preselected, and the chosen one replaces it.
    // Cancelling leaves it untouched.
    if (!FileName.empty()) D.selectFile(QString::fromStdString(FileName));
    if (D.exec() != QDialog::Accepted || D.selectedFiles().isEmpty()) return false;
    FileName = D.selectedFiles().first().toStdString();
    return true;
  }

  // The system keeps a display counter: the cursor shows while it is 0 or above.
  void ShowMouseCursor(bool Show) override {
    // Qt stacks override cursors, so one is set or restored only when the counter crosses between
    // 0 and -1. Hide, hide, show, show runs through -1, -2, -1, 0: the blank cursor is set once at
    // -1 and removed once at 0.
    const bool WasShown = FCounter >= 0;
    FCounter += Show ? 1 : -1;
    const bool Shown = FCounter >= 0;
    if (WasShown && !Shown) QApplication::setOverrideCursor(Qt::BlankCursor);
    if (!WasShown && Shown) QApplication::restoreOverrideCursor();
  }

  void SetCursorPosition(int X, int Y) override { QCursor::setPos(X, Y); }
  void GetCursorPosition(int& X, int& Y) override {
    const QPoint P = QCursor::pos();
    X = P.x();
    Y = P.y();
  }
  int ScreenWidth() override {
    // With no screen attached the pointer is null and the answer is 0; height and depth follow the
    // same rule.
    const QScreen* S = QGuiApplication::primaryScreen();
    return S ? S->geometry().width() : 0;
  }
  int ScreenHeight() override {
    const QScreen* S = QGuiApplication::primaryScreen();
    return S ? S->geometry().height() : 0;
  }
  int ColorDepth() override {
    const QScreen* S = QGuiApplication::primaryScreen();
    return S ? S->depth() : 0;
  }

  // The classic system colour indexes, taken from the application's palette.
  uint32_t SystemColor(int Index) override {
    const QPalette P = QApplication::palette();
    // An index without a case of its own, such as 2, gets the window text colour, so callers
    // always receive a usable value.
    switch (Index) {
      case 1: return Packed(P.color(QPalette::Window));           // desktop
      case 4: case 15: return Packed(P.color(QPalette::Button));  // menu, button face
      case 5: return Packed(P.color(QPalette::Base));             // window
      case 7: case 8: case 18: return Packed(P.color(QPalette::Text));  // menu text, window text, button text
      case 13: return Packed(P.color(QPalette::Highlight));
      case 14: return Packed(P.color(QPalette::HighlightedText));
      case 16: return Packed(P.color(QPalette::Dark));             // button shadow
      case 17: return Packed(P.color(QPalette::Disabled, QPalette::Text));  // grey text
      case 20: return Packed(P.color(QPalette::Light));            // button highlight
      case 23: return Packed(P.color(QPalette::ToolTipText));
      case 24: return Packed(P.color(QPalette::ToolTipBase));      // tooltip background
      default: return Packed(P.color(QPalette::WindowText));
    }
  }

private:
  int FCounter = 0;
};

// Owns the object that core sees through a plain pointer, so core must be given another pointer,
// or null, before this one is freed.
std::unique_ptr<TKVRQtPlatformUI> GQtPlatformUI;

}  // namespace

void InstallQtPlatformUI() {
  GQtPlatformUI = std::make_unique<TKVRQtPlatformUI>();
  SetPlatformUI(GQtPlatformUI.get());
}

}  // namespace kvr
