/*
 * Builds the start-up splash from a picture drawn in code and a hover link over it. A single-shot
 * timer, started each time the window is shown, hides it after HideAfterMs. A click on the picture
 * hides it at once. The event filter underlines the link on hover and opens the link's page when
 * it is pressed.
 */
#include "gui/SplashWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "gui/AboutDialog.h"
#include "gui/Links.h"

namespace {
// Also the window's fixed size and the label's geometry, so the picture fills the window exactly.
const QSize PictureSize(567, 534);
const QColor LinkColour(0x00, 0x33, 0x99);  // a dark blue

QFont LinkFont(bool underlined) {
  QFont font("Arial", 13);
  font.setBold(true);
  font.setUnderline(underlined);
  return font;
}
}  // namespace

TSplashWindow::TSplashWindow(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle("Ostrell Kelvane");
  setFixedSize(PictureSize);
  Picture = new QLabel(this);
  Picture->setPixmap(MakePicture());
  Picture->setGeometry(0, 0, PictureSize.width(), PictureSize.height());

  Link = new QLabel("Click here for MORE INFO", this);
  Link->setFont(LinkFont(false));
  QPalette palette = Link->palette();
  palette.setColor(QPalette::WindowText, LinkColour);
  Link->setPalette(palette);
  Link->setAttribute(Qt::WA_TranslucentBackground);
  Link->setCursor(Qt::PointingHandCursor);
  Link->adjustSize();
  // Centred across the width and placed 60 pixels above the bottom edge: a 200-pixel-wide label
  // lands at x = 183.
  Link->move((PictureSize.width() - Link->width()) / 2, PictureSize.height() - 60);
  Link->installEventFilter(this);
  // Shown only when the settings say where it leads.
  Link->setVisible(!TLinks::OtherProductPage().isEmpty());

  // The timer is only made ready here; showEvent starts it, so the ten seconds count from when the
  // splash appears.
  Timer = new QTimer(this);
  Timer->setInterval(HideAfterMs);
  Timer->setSingleShot(true);
  connect(Timer, &QTimer::timeout, this, &TSplashWindow::HideTimerTimer);

  // Centred on the primary screen's available area; with no screen, it stays at its default
  // position.
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

QPixmap TSplashWindow::MakePicture() {
  QPixmap picture(PictureSize);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, PictureSize.height());
  sky.setColorAt(0, QColor(0x1d, 0x3a, 0x6b));
  sky.setColorAt(1, QColor(0xe8, 0xee, 0xf7));
  painter.fillRect(picture.rect(), sky);
  // A segment of devices around the one that watches them.
  painter.setRenderHint(QPainter::Antialiasing);
  // Eight device dots sit on an ellipse with radii 150 and 110, at 45° steps around this centre.
  // Device 2 (at 90°) lands at (283.5, 360), right below the centre.
  const QPointF centre(PictureSize.width() / 2.0, 250);
  painter.setPen(QPen(QColor(255, 255, 255, 160), 2));
  for (int device = 0; device < 8; ++device) {
    const double angle = device * 3.14159265 / 4;
    const QPointF at = centre + QPointF(150 * std::cos(angle), 110 * std::sin(angle));
    painter.drawLine(centre, at);
    // Each dot is filled after its spoke is drawn, so the dot covers the spoke's end.
    painter.setBrush(QColor(0xff, 0xe7, 0xe6));
    painter.drawEllipse(at, 14, 14);
  }
  // The central dot is drawn last, over the inner ends of all the spokes.
  painter.setBrush(QColor(0xff, 0xff, 0xff));
  painter.drawEllipse(centre, 30, 30);
  painter.setPen(Qt::white);
  QFont title("Arial", 36);
  title.setBold(true);
  painter.setFont(title);
  painter.drawText(QRect(0, 30, PictureSize.width(), 60), Qt::AlignCenter, "Kelvane");
  painter.setPen(QColor(0x1d, 0x3a, 0x6b));
  painter.setFont(QFont("Arial", 12));
  painter.drawText(QRect(0, 390, PictureSize.width(), 30), Qt::AlignCenter,
                   "Every device on your network, found and identified");
  // The version line sits below the tagline, in the lower part of the picture above the link.
  painter.drawText(QRect(0, 420, PictureSize.width(), 30), Qt::AlignCenter,
                   "Version " + TAboutDialog::BuildVersionText());
  return picture;
}

void TSplashWindow::showEvent(QShowEvent *event) {
  Timer->start();
  QWidget::showEvent(event);
}

void TSplashWindow::HideTimerTimer() {
  // The timer is single-shot, so it has already stopped; this stop also covers a call made while
  // it was still running.
  Timer->stop();
  hide();
}

// A click anywhere on the picture hides the splash at once.
void TSplashWindow::mousePressEvent(QMouseEvent *event) {
  QWidget::mousePressEvent(event);
  hide();
}

bool TSplashWindow::eventFilter(QObject *watched, QEvent *event) {
  if (watched == Link) {
    switch (event->type()) {
      case QEvent::Enter: Link->setFont(LinkFont(true)); break;
      case QEvent::Leave: Link->setFont(LinkFont(false)); break;
      // Returning true ends the press at the link, so it opens the page without reaching the
      // window's mousePressEvent and hiding the splash.
      case QEvent::MouseButtonPress: TLinks::Open(TLinks::OtherProductPage()); return true;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}
