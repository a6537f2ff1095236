#pragma once
// The debug tuning window: eight floats and eight Booleans that scripts read while a developer
// tunes them live. Each float slot has a value edit, a track bar and a minimum and maximum edit;
// each Boolean slot a check box.
#include <QWidget>

#include <string>

class QCheckBox;
class QLineEdit;
class QSlider;

namespace kvr {

// The process-wide tuning variables gDbgFloat0..7 and gDbgBool0..7 (0 and false at start).
inline constexpr int DbgSlotCount = 8;
extern float gDbgFloat[DbgSlotCount];
extern bool gDbgBool[DbgSlotCount];

// The form tools' float reader: "." and "," both count as the decimal separator; the default
// when the text is no number.
double FrmToolsGetFloat(const std::string& Text, double Default);

// The value a track bar position stands for, and the position (rounded) a value puts it at,
// between the minimum and maximum of the slot.
double DbgCtrlValueAt(double Min, double Max, int Position, int RangeMin, int RangeMax);
int DbgCtrlPositionOf(double Min, double Max, double Value, int RangeMin, int RangeMax);

class TFormDbgCtrl : public QWidget {
public:
  TFormDbgCtrl();
  // Fills every value edit with its variable (dot text) and every check box with its variable.
  void LoadVariables();

  QLineEdit* ValueEdit(int Slot) const { return FEdit[Slot]; }
  QLineEdit* MinEdit(int Slot) const { return FMin[Slot]; }
  QLineEdit* MaxEdit(int Slot) const { return FMax[Slot]; }
  QSlider* TrackBar(int Slot) const { return FTrack[Slot]; }
  QCheckBox* CheckBox(int Slot) const { return FCheck[Slot]; }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void ReadRange(int Slot, double& Min, double& Max) const;
  void TrackChanged(int Slot);
  void ValueEditChanged(int Slot);

  QLineEdit* FEdit[DbgSlotCount] = {};
  QLineEdit* FMin[DbgSlotCount] = {};
  QLineEdit* FMax[DbgSlotCount] = {};
  QSlider* FTrack[DbgSlotCount] = {};
  QCheckBox* FCheck[DbgSlotCount] = {};
  bool FMuteEdit = false;
};

// Creates the window on first use (without owner), loads the variables into it on every call and
// returns it; the caller shows it.
TFormDbgCtrl* GetDebugCtrlWindow();
void FreeDebugCtrlWindow();

}  // namespace kvr
