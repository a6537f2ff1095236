/*
 * Clears colour, depth and stencil on each paint before OnPaint draws, and tells the program frame
 * only after Qt has swapped the buffers.
 */
#include "platform/KVRGLPanel.h"

#include "platform/KVRProgramFrame.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace kvr {

TKVRGLPanel::TKVRGLPanel(QWidget* parent) : QOpenGLWidget(parent) {
  connect(this, &QOpenGLWidget::frameSwapped, this, [] { ProgramFramePainted(); });
}

void TKVRGLPanel::paintGL() {
  QOpenGLFunctions* f = context()->functions();
  f->glClearColor(FBack[0], FBack[1], FBack[2], 1.0f);
  f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (OnPaint) OnPaint();
}

}  // namespace kvr
