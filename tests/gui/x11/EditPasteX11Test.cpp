// Ctrl+V in an edit control pastes the X clipboard's text, past the filter and the length limit.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "gui/XEditControl.h"
#include "support/KVRQtTestApp.h"

using namespace kvr;

TEST(EditPasteX11, CtrlVPastesTheClipboardsText) {
  if (!kvr::test::HaveQtApp<QGuiApplication>()) GTEST_SKIP() << "no X display";
  QGuiApplication::clipboard()->setText(QString::fromUtf8("x9\xC3\xA9"));
  ASSERT_EQ(GuiClipboardText(), "x9\xC3\xA9");
  TXEditControl edit;
  edit.EditFilter = "0123456789";
  edit.SetCaption("12");
  edit.SetMaxLength(2);
  edit.SetSelStart(2);
  uint16_t v = 86;
  edit.KeyRepeat(v, 0);
  EXPECT_EQ(edit.Caption(), "12");
  edit.KeyRepeat(v, ssCtrl);
  EXPECT_EQ(edit.Caption(), "1x9\xC3\xA9" "2");
  EXPECT_EQ(edit.SelStart(), 6);
}
