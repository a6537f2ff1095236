#pragma once
// A widget that hosts a GL surface of the programs' default format and reports each painted frame
// to the program frame. Until the scene viewer draws into it, it clears to its background colour.
#include <QOpenGLWidget>
#include <functional>

namespace kvr {

class TKVRGLPanel : public QOpenGLWidget {
  Q_OBJECT
public:
  explicit TKVRGLPanel(QWidget* parent = nullptr);
  void SetBackground(float r, float g, float b) {
    FBack[0] = r;
    FBack[1] = g;
    FBack[2] = b;
    update();
  }
  // Called inside paintGL with the context current, after the background is cleared.
  std::function<void()> OnPaint;

protected:
  void paintGL() override;

private:
  float FBack[3] = {0.0f, 0.0f, 0.0f};
};

}  // namespace kvr
