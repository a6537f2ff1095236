/*
 * Keeps the tuning variables and the window that edits them in step, in both directions. Moving a
 * track bar or changing a slot's limits recomputes the value, its text and the variable, while
 * typing a value moves the track bar and sets the variable. Each direction silences the signal
 * that would start the other one. The window is a single instance, made on first request and
 * refreshed from the variables at every request.
 */
#include "platform/KVRDbgCtrl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSlider>

#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlMath.h"
#include "core/text/KVRUtils.h"

namespace kvr {

float gDbgFloat[DbgSlotCount] = {};
bool gDbgBool[DbgSlotCount] = {};

double FrmToolsGetFloat(const std::string& Text, double Default) {
  const char Sep = FormatSettings().DecimalSeparator;
  std::string T = Text;
  // A comma is never a thousands mark: "1,234" reads as 1.234.
  for (char& C : T)
    if (C == '.' || C == ',') C = Sep;
  double Value = 0;
  return TryStrToFloat(T, Value) ? Value : Default;
}

// Position counts from 0, as the track bars here do: 250 of 0..1000 between 2 and 4 gives 2.5.
double DbgCtrlValueAt(double Min, double Max, int Position, int RangeMin, int RangeMax) {
  return Min + (Max - Min) * Position / static_cast<double>(RangeMax - RangeMin);
}

// The inverse of DbgCtrlValueAt: 2.5 between 2 and 4 gives 250. The result is not limited, so 5
// gives 1500 and the track bar stops at 1000.
int DbgCtrlPositionOf(double Min, double Max, double Value, int RangeMin, int RangeMax) {
  // A slot whose minimum equals its maximum gives no finite position; Round answers
  // 0x80000000 for it and the track bar clamps to its range.
  return static_cast<int>(Round((RangeMax - RangeMin) * (Value - Min) / (Max - Min)));
}

namespace {
constexpr int TrackMin = 0, TrackMax = 1000;
}

TFormDbgCtrl::TFormDbgCtrl() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle("FormDbgCtrl");
  setObjectName("FormDbgCtrl");
  auto* Grid = new QGridLayout(this);
  for (int N = 0; N < DbgSlotCount; ++N) {
    const QString Num = QString::number(N);
    auto* Box = new QGroupBox("gDbgFloat" + Num, this);
    auto* L = new QGridLayout(Box);
    FEdit[N] = new QLineEdit("0.5", Box);
    FEdit[N]->setObjectName("EditgDbgFloat" + Num);
    FTrack[N] = new QSlider(Qt::Horizontal, Box);
    FTrack[N]->setObjectName("TrackBarDbgFloat" + Num);
    FTrack[N]->setRange(TrackMin, TrackMax);
    FTrack[N]->setValue(500);
    FTrack[N]->setTickInterval(50);
    FTrack[N]->setTickPosition(QSlider::TicksBothSides);
    FMin[N] = new QLineEdit("0.0", Box);
    FMin[N]->setObjectName("EditgDbgFloat" + Num + "Min");
    FMax[N] = new QLineEdit("1.0", Box);
    FMax[N]->setObjectName("EditgDbgFloat" + Num + "Max");
    L->addWidget(FEdit[N], 0, 0, 1, 2);
    L->addWidget(FMin[N], 1, 0);
    L->addWidget(FTrack[N], 1, 1);
    L->addWidget(FMax[N], 1, 2);
    Grid->addWidget(Box, N, 0);
    FCheck[N] = new QCheckBox("gDbgBool" + Num, this);
    FCheck[N]->setObjectName("CheckBoxgDbgBool" + Num);
    Grid->addWidget(FCheck[N], N, 1);
    // The filter goes on line edits alone; eventFilter relies on that when it casts the watched
    // object.
    for (QLineEdit* E : {FEdit[N], FMin[N], FMax[N]}) {
      E->setProperty("Tag", N);
      E->installEventFilter(this);
    }
    FTrack[N]->setProperty("Tag", N);
    FCheck[N]->setProperty("Tag", N);
    // Connected after the controls have their starting values, so building the window does not
    // overwrite the variables.
    connect(FTrack[N], &QSlider::valueChanged, this, [this, N](int) { TrackChanged(N); });
    connect(FMin[N], &QLineEdit::textChanged, this, [this, N](const QString&) { TrackChanged(N); });
    connect(FMax[N], &QLineEdit::textChanged, this, [this, N](const QString&) { TrackChanged(N); });
    connect(FEdit[N], &QLineEdit::textChanged, this, [this, N](const QString&) {
      if (!FMuteEdit) ValueEditChanged(N);
    });
    // clicked fires for the user and not for setChecked, so LoadVariables does not write the
    // Booleans back.
    connect(FCheck[N], &QCheckBox::clicked, this, [N](bool On) { gDbgBool[N] = On; });
  }
}

void TFormDbgCtrl::LoadVariables() {
  for (int N = 0; N < DbgSlotCount; ++N) {
    // A changed text emits textChanged, and ValueEditChanged then moves the track bar to the
    // loaded value.
    FEdit[N]->setText(QString::fromStdString(FloatToStrDot(gDbgFloat[N])));
    FCheck[N]->setChecked(gDbgBool[N]);
  }
}

void TFormDbgCtrl::ReadRange(int Slot, double& Min, double& Max) const {
  Min = FrmToolsGetFloat(FMin[Slot]->text().toStdString(), 0);
  // An unreadable maximum gives a range one wide: minimum 5 and an empty maximum make 5..6.
  Max = FrmToolsGetFloat(FMax[Slot]->text().toStdString(), Min + 1);
}

// Also runs when a limit is edited. The track bar keeps its position and the value changes: at
// 500, raising the maximum of 0..1 to 3 turns 0.5 into 1.5.
void TFormDbgCtrl::TrackChanged(int Slot) {
  double Min = 0, Max = 0;
  ReadRange(Slot, Min, Max);
  const double Value =
      DbgCtrlValueAt(Min, Max, FTrack[Slot]->value(), FTrack[Slot]->minimum(), FTrack[Slot]->maximum());
  // The text has four decimals. Without the mute, position 333 in 0..0.01 would be read back as
  // 0.0033 and the track bar would jump to 330.
  FMuteEdit = true;
  FEdit[Slot]->setText(QString::fromStdString(Format("%0.4f", Value)));
  FMuteEdit = false;
  gDbgFloat[Slot] = static_cast<float>(Value);
}

void TFormDbgCtrl::ValueEditChanged(int Slot) {
  double Min = 0, Max = 0;
  ReadRange(Slot, Min, Max);
  // Text that is no number, such as an empty edit, sets the variable to the minimum.
  const double Value = FrmToolsGetFloat(FEdit[Slot]->text().toStdString(), Min);
  // Otherwise TrackChanged would rewrite the text during typing and round it to a track bar step:
  // 0.12345 in 0..1 would become 0.1230.
  const QSignalBlocker Block(FTrack[Slot]);
  FTrack[Slot]->setValue(
      DbgCtrlPositionOf(Min, Max, Value, FTrack[Slot]->minimum(), FTrack[Slot]->maximum()));
  gDbgFloat[Slot] = static_cast<float>(Value);
}

bool TFormDbgCtrl::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::KeyPress) return QWidget::eventFilter(Watched, Event);
  auto* Key = static_cast<QKeyEvent*>(Event);
  const QString Text = Key->text();
  // Keys that type no character (arrows, home, delete) are not key presses of a character.
  if (Text.isEmpty() || Key->key() == Qt::Key_Backspace) return false;
  if (Text.size() == 1) {
    const QChar C = Text[0];
    // isDigit also accepts digits of other scripts, hence the ASCII test.
    if (C.isDigit() && C.unicode() < 128) return false;
    if (C == '-') return false;
    if (C == '.' || C == ',') {
      // Either key types the separator of the format settings. Returning true then keeps the edit
      // from inserting the original character as well.
      static_cast<QLineEdit*>(Watched)->insert(QString(QChar(FormatSettings().DecimalSeparator)));
      return true;
    }
  }
  // Swallows other typed text, letters included. Text pasted with the mouse does not pass here, so
  // the readers' defaults still matter.
  return true;
}

namespace {
// A raw pointer on purpose: a widget must not outlive the application, so nothing frees it at
// process exit; FreeDebugCtrlWindow frees it while the application runs.
TFormDbgCtrl* GDbgCtrl = nullptr;
}  // namespace

TFormDbgCtrl* GetDebugCtrlWindow() {
  if (!GDbgCtrl) GDbgCtrl = new TFormDbgCtrl();
  GDbgCtrl->LoadVariables();
  return GDbgCtrl;
}

// Clearing the pointer lets the next GetDebugCtrlWindow build a new window; pointers handed out
// before are dead.
void FreeDebugCtrlWindow() {
  delete GDbgCtrl;
  GDbgCtrl = nullptr;
}

}  // namespace kvr
