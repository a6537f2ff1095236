/*
 * Shows the program's log as a list of styled lines and offers the debug commands in a context
 * menu. Lines arrive through AddLine, and SetLineStyle stores the style number in the item beside
 * its colours, so the highlight commands can read it back later. The menu is built anew for each
 * right click from the hooks, the debug keys and the state machine, and its actions call back into
 * this window or the log routines. Closing only hides the window. The state machine is created
 * once, in the constructor, so its hook has to be installed before then.
 */
#include "platform/KVRDebugForm.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDialogs.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"
#include "platform/KVRDbgCtrl.h"

namespace kvr {

namespace {

constexpr int StyleRole = Qt::UserRole + 1;
constexpr int CollapsedClientHeight = 20;
// Lies above the collapsed height, so a collapsed window is still recognised when it ends up a
// little taller than asked, say 24 pixels.
constexpr int CollapsedBelow = 30;

QColor ToQColor(int32_t Color) {
  const int32_t C = ResolveSystemColor(Color);
  return QColor(RedOfColor(C), GreenOfColor(C), BlueOfColor(C));
}

// Without a dialog service this answers false, just as a cancelled prompt does, so the menu
// commands then do nothing.
bool Ask(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  TKVRDialogService* D = DialogService();
  return D && D->InputText(Caption, Prompt, Value);
}

// Both sides are upper-cased, so case does not matter. An empty Text is found at position 0 of
// every line and therefore matches them all.
bool Holds(const std::string& Line, const std::string& Text) {
  return AnsiUpperCase(Line).find(AnsiUpperCase(Text)) != std::string::npos;
}

}  // namespace

// Built on first use and handed out by reference. Apart from CreateStateMachine, the hooks are
// looked up when the menu is built or an item is clicked, so an existing window sees replaced ones
// too.
TKVRDebugWindowHooks& DebugWindowHooks() {
  static TKVRDebugWindowHooks H;
  return H;
}
void SetDebugWindowHooks(TKVRDebugWindowHooks Hooks) { DebugWindowHooks() = std::move(Hooks); }

TfrmDebug::TfrmDebug() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("frmDebug");
  setWindowTitle("Debug");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSizeConstraint(QLayout::SetNoConstraint);  // the window collapses to 20 pixels
  FLog = new QListWidget(this);
  FLog->setObjectName("log");
  FLog->setUniformItemSizes(true);
  // The list would otherwise keep a larger minimum of its own and could not shrink with the
  // collapsed window.
  FLog->setMinimumSize(1, 1);
  FLog->setSelectionMode(QAbstractItemView::SingleSelection);
  QFont Font("Courier New");
  Font.setStyleHint(QFont::Monospace);
  Font.setFixedPitch(true);
  FLog->setFont(Font);
  FLog->setContextMenuPolicy(Qt::CustomContextMenu);
  // The point arrives in viewport coordinates, hence the mapping through the viewport and not
  // through the list.
  connect(FLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& P) {
    BuildPopupMenu()->popup(FLog->viewport()->mapToGlobal(P));
  });
  Layout->addWidget(FLog);
  resize(600, 300);
  // Gives ToggleCollapsed a height to return to before the window has ever been collapsed.
  FExpandedHeight = height();
  if (auto& Create = DebugWindowHooks().CreateStateMachine)
    FStateMachine = Create(GetProgramFolder() + "scripts\\editor.aix");
}

TfrmDebug::~TfrmDebug() = default;

int TfrmDebug::LineCount() const { return FLog->count(); }

// The item has to be in the list first, because SetLineStyle finds it by index.
void TfrmDebug::AddLine(const std::string& Text, TMsgStyleKind Style) {
  auto* Item = new QListWidgetItem(QString::fromStdString(Text));
  FLog->addItem(Item);
  SetLineStyle(FLog->count() - 1, Style);
}

// Index must name an existing line: item() gives null outside the list and is used unchecked.
// LineText and LineStyle rely on the same rule.
void TfrmDebug::SetLineStyle(int Index, TMsgStyleKind Style) {
  QListWidgetItem* Item = FLog->item(Index);
  const TMsgStyle& S = MsgStyle(Style);
  Item->setData(StyleRole, static_cast<int>(Style));
  Item->setForeground(ToQColor(S.TextColor));
  Item->setBackground(ToQColor(S.BackColor));
}

void TfrmDebug::SelectLastLine() { SelectLine(FLog->count() - 1); }
void TfrmDebug::ClearLines() { FLog->clear(); }
void TfrmDebug::SetWindowVisible(bool Visible) { setVisible(Visible); }
void TfrmDebug::SetCaption(const std::string& Caption) { setWindowTitle(QString::fromStdString(Caption)); }

std::string TfrmDebug::LineText(int Index) const { return FLog->item(Index)->text().toStdString(); }
TMsgStyleKind TfrmDebug::LineStyle(int Index) const {
  return static_cast<TMsgStyleKind>(FLog->item(Index)->data(StyleRole).toInt());
}
int TfrmDebug::SelectedLine() const { return FLog->currentRow(); }
// The range check also covers SelectLastLine on an empty log, which asks for line -1.
void TfrmDebug::SelectLine(int Index) {
  if (Index < 0 || Index >= FLog->count()) return;
  FLog->setCurrentRow(Index);
  FLog->scrollToItem(FLog->item(Index));
}

std::string TfrmDebug::LogText() const {
  std::string T;
  for (int I = 0; I < FLog->count(); ++I) T += LineText(I) + "\r\n";
  return T;
}

// Opened without text translation, so the CR LF endings of LogText reach the file unchanged. A
// short write counts as failure.
bool TfrmDebug::SaveLines(const std::string& FileName) const {
  QFile F(QString::fromStdString(FileName));
  if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const std::string T = LogText();
  return F.write(T.data(), static_cast<qint64>(T.size())) == static_cast<qint64>(T.size());
}

// Toggles between Assert and Normal only. A line that had a third style becomes Assert first and
// then Normal; its first style is not remembered.
void TfrmDebug::HighlightSelected() {
  const int I = SelectedLine();
  if (I < 0) return;
  SetLineStyle(I, LineStyle(I) == TMsgStyleKind::Assert ? TMsgStyleKind::Normal : TMsgStyleKind::Assert);
}

void TfrmDebug::HighlightMatching(const std::string& Text) {
  for (int I = 0; I < FLog->count(); ++I)
    if (Holds(LineText(I), Text)) SetLineStyle(I, TMsgStyleKind::Assert);
}

void TfrmDebug::FindNext(const std::string& Text) {
  for (int I = SelectedLine() + 1; I < FLog->count(); ++I)
    if (Holds(LineText(I), Text)) return SelectLine(I);
}

// With no selection the search starts at the last line: with 10 lines From is 10 and the first one
// tested is 9.
void TfrmDebug::FindPrev(const std::string& Text) {
  const int From = SelectedLine() < 0 ? FLog->count() : SelectedLine();
  for (int I = From - 1; I >= 0; --I)
    if (Holds(LineText(I), Text)) return SelectLine(I);
}

// At height 300 this stores 300 and shrinks to 20; the next call sees 20 < 30 and goes back to
// 300. The height is stored only on the way down, so the collapsed one never replaces it.
void TfrmDebug::ToggleCollapsed() {
  if (height() < CollapsedBelow) {
    resize(width(), FExpandedHeight);
  } else {
    FExpandedHeight = height();
    resize(width(), CollapsedClientHeight);
  }
}

// A name starting with '>' opens a submenu that takes the names after it until the next '>'. With
// "a", ">b", "c", item a stays on top and c lands under ">b". Submenus hang directly on Menu and
// never nest. The caller checks that FStateMachine exists.
void TfrmDebug::AddStateItems(QMenu* Menu) {
  QMenu* Target = Menu;
  for (const std::string& Name : FStateMachine->StateNames()) {
    if (!Name.empty() && Name[0] == '>') {
      Target = Menu->addMenu(QString::fromStdString(Name));
      continue;
    }
    QAction* A = Target->addAction(QString::fromStdString(Name));
    if (Name.empty() || Name[0] == '-') {
      A->setEnabled(false);
      continue;
    }
    // Name is copied because the vector it comes from is gone by the time of the click. The owner
    // is passed as a TfrmDebug pointer turned into void*, so a receiver must cast it back to
    // exactly that type, not to one of the base classes.
    connect(A, &QAction::triggered, this, [this, Name] {
      if (FStateMachine) FStateMachine->RunState(Name, this);
    });
  }
}

// Deleting the old menu also deletes its actions and submenus, so pointers taken from an earlier
// call become invalid.
QMenu* TfrmDebug::BuildPopupMenu() {
  delete FPopup;
  FPopup = new QMenu(this);
  QMenu* M = FPopup;
  connect(M->addAction("Clear Log"), &QAction::triggered, this, [this] { ClearLines(); });
  connect(M->addAction("HighLight"), &QAction::triggered, this, [this] { HighlightSelected(); });
  connect(M->addAction("HighLight ..."), &QAction::triggered, this, [this] {
    std::string T;
    if (Ask("HighLight", "substr", T)) HighlightMatching(T);
  });
  M->addSeparator();
  connect(M->addAction("Copy"), &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(QString::fromStdString(LogText())); });
  connect(M->addAction("Save as ..."), &QAction::triggered, this, [this] {
    std::string Name;
    if (SaveFileDialog(Name, "Save as")) SaveLines(Name);
  });
  connect(M->addAction("Add delimiter"), &QAction::triggered, this, [] { DebugAddDelimiter(); });
  M->addSeparator();
  connect(M->addAction("Find next"), &QAction::triggered, this, [this] {
    std::string T;
    if (Ask("Find next", "substr", T)) FindNext(T);
  });
  connect(M->addAction("Find prev"), &QAction::triggered, this, [this] {
    std::string T;
    if (Ask("Find prev", "substr", T)) FindPrev(T);
  });
  M->addSeparator();
  connect(M->addAction("Debug Turn On"), &QAction::triggered, this, [] {
    std::string T;
    if (!Ask("Key name", "Key name", T)) return;
    DebugKeysTurnOn(T);
    DebugLogInfoConcat("Turn on: ", T);
  });
  connect(M->addAction("Debug Turn Off"), &QAction::triggered, this, [] {
    std::string T;
    if (!Ask("Key name", "Key name", T)) return;
    DebugKeysTurnOff(T);
    DebugLogInfoConcat("Turn off: ", T);
  });
  QMenu* Keys = M->addMenu("Debug Keys");
  if (auto& List = DebugWindowHooks().DebugKeys) {
    for (const auto& [Name, Value] : List()) {
      QAction* A = Keys->addAction(QString::fromStdString(Name));
      A->setCheckable(true);
      const bool On = Value == "1";
      A->setChecked(On);
      // On is the state at the time the menu was built, so a click switches the key to the
      // opposite of what the menu showed.
      connect(A, &QAction::triggered, this, [Name = Name, On] {
        if (On) {
          DebugKeysTurnOff(Name);
          DebugLogInfoConcat("Turn off: ", Name);
        } else {
          DebugKeysTurnOn(Name);
          DebugLogInfoConcat("Turn on: ", Name);
        }
      });
    }
  }
  connect(M->addAction("Debug Ctrl Window"), &QAction::triggered, this, [] { GetDebugCtrlWindow()->show(); });
  connect(M->addAction("Script Execution ..."), &QAction::triggered, this, [] {
    if (auto& F = DebugWindowHooks().ShowScriptExecution) F();
  });
  connect(M->addAction("Show Profiler ..."), &QAction::triggered, this, [] {
    if (auto& F = DebugWindowHooks().ShowProfiler) F();
  });
  M->addSeparator();
  QMenu* SM = M->addMenu("StateMachine");
  QAction* EditModal = SM->addAction("Edit(modal)...");
  SM->setDefaultAction(EditModal);
  connect(EditModal, &QAction::triggered, this, [this] {
    if (FStateMachine) FStateMachine->Edit(true);
  });
  connect(SM->addAction("Edit..."), &QAction::triggered, this, [this] {
    if (FStateMachine) FStateMachine->Edit(false);
  });
  SM->addSeparator();
  if (FStateMachine) AddStateItems(SM);
  return FPopup;
}

// Ignoring the event keeps the widget and its lines alive; hiding goes through the log's own
// routine.
void TfrmDebug::closeEvent(QCloseEvent* Event) {
  Event->ignore();
  SetDebugWindowHidden(true);
}

bool TfrmDebug::event(QEvent* Event) {
  // Title-bar double clicks reach the window only where the platform reports them.
  if (Event->type() == QEvent::NonClientAreaMouseButtonDblClick) {
    ToggleCollapsed();
    return true;
  }
  return QWidget::event(Event);
}

// The widget is built only when the factory is called, and a QApplication must exist by then.
void InstallQtDebugWindow() {
  SetDebugWindowFactory([](void*) -> std::unique_ptr<TKVRDebugWindow> { return std::make_unique<TfrmDebug>(); });
}

}  // namespace kvr
