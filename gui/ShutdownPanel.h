// The small borderless panel shown over the main window while the engine
// shuts down, which takes a few seconds.
#pragma once

#include <QWidget>

class TShutdownPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char *Text = "Shutting down... This will take a few seconds...";

  explicit TShutdownPanel(QWidget *owner);
  // Shows the panel centred on its owner and paints it at once.
  void ShowNow();
};
