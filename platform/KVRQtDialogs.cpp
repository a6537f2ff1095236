/*
 * Answers core's dialog requests with modal Qt boxes, so each call returns once the user has
 * answered. Widgets need an application object; without one the methods return at once with a
 * neutral result. InstallQtDialogs gives the service object away, so core owns it from then on.
 */
#include "platform/KVRQtDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "core/platform/KVRDialogs.h"

namespace kvr {

namespace {

class TKVRQtDialogs : public TKVRDialogService {
public:
  TAssertionAnswer AssertionDialog(const std::string& Text) override {
    if (!QApplication::instance()) return TAssertionAnswer::Ignore;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(Text),
                    QMessageBox::Yes | QMessageBox::Cancel | QMessageBox::Ignore);
    switch (box.exec()) {
      case QMessageBox::Yes: return TAssertionAnswer::Yes;
      case QMessageBox::Cancel: return TAssertionAnswer::Cancel;
      default: return TAssertionAnswer::Ignore;
    }
  }

  void ShowAppMessage(const std::string& Text, const std::string& Caption) override {
    if (!QApplication::instance()) return;
    QMessageBox::information(nullptr, QString::fromStdString(Caption), QString::fromStdString(Text));
  }

  bool InputText(const std::string& Caption, const std::string& Prompt, std::string& Value) override {
    if (!QApplication::instance()) return false;
    bool ok = false;
    const QString text = QInputDialog::getText(nullptr, QString::fromStdString(Caption), QString::fromStdString(Prompt),
                                               QLineEdit::Normal, QString::fromStdString(Value), &ok);
    // Value changes only on acceptance, so cancelling keeps the caller's text. An accepted empty
    // line is still an answer: true, with Value empty.
    if (ok) Value = text.toStdString();
    return ok;
  }
};

}  // namespace

void InstallQtDialogs() { InstallDialogService(std::make_unique<TKVRQtDialogs>()); }

}  // namespace kvr
