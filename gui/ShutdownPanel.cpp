/*
 * Builds a frameless, stay-on-top tool panel with a raised frame around the centred shutdown text.
 */
#include "gui/ShutdownPanel.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

TShutdownPanel::TShutdownPanel(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(300, 100);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  auto *frame = new QFrame;
  frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  frame->setLineWidth(2);
  auto *inner = new QVBoxLayout(frame);
  auto *label = new QLabel(Text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  inner->addWidget(label);
  layout->addWidget(frame);
}

void TShutdownPanel::ShowNow() {
  // With an owner, the panel is centred on it. Without one, it stays where it is.
  if (QWidget *owner = parentWidget())
    move(owner->geometry().center() - rect().center());
  show();
  raise();
  // repaint and processEvents paint the panel now, before the caller's next step, instead of on a
  // later pass of the event loop.
  repaint();
  QApplication::processEvents();
}
