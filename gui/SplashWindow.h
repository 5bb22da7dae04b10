// The splash window shown at start: the product picture and a link; it
// hides itself after ten seconds or when the picture is clicked.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

class TSplashWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int HideAfterMs = 10000;

  explicit TSplashWindow(QWidget *parent = nullptr);

  QTimer *HideTimer() const { return Timer; }
  QLabel *WebLink() const { return Link; }
  // The 567 x 534 picture, drawn rather than shipped as a file.
  static QPixmap MakePicture();

 protected:
  void showEvent(QShowEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void HideTimerTimer();

  QLabel *Picture;
  QLabel *Link;
  QTimer *Timer;
};
