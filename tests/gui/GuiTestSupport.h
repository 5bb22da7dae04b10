// Helpers of the window's tests: message boxes and links caught instead of
// shown, and a modal dialog answered from the event loop.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QTest>
#include <QUrl>
#include <functional>
#include <vector>

#include "gui/Links.h"
#include "gui/Messages.h"

// Collects the texts of message boxes while it lives.
class TMessageCatcher {
 public:
  TMessageCatcher() {
    Previous = TMessages::SetHandler([this](QWidget *, const QString &text) { Texts.append(text); });
  }
  ~TMessageCatcher() { TMessages::SetHandler(Previous); }
  QStringList Texts;

 private:
  TMessages::THandler Previous;
};

// Collects the links opened while it lives.
class TLinkCatcher {
 public:
  TLinkCatcher() {
    Previous = TLinks::SetOpener([this](const QUrl &url) { Opened.push_back(url); });
  }
  ~TLinkCatcher() { TLinks::SetOpener(Previous); }
  std::vector<QUrl> Opened;

 private:
  TLinks::TOpener Previous;
};

// Where the window's links lead while it lives (the settings a user or a
// packager would give); the links are read when a window is made.
class TLinkSettings {
 public:
  TLinkSettings() {
    QSettings settings = Open();
    settings.setValue("Links/ProductPage", "https://kelvane.test/");
    settings.setValue("Links/MakerHomePage", "https://maker.test/");
    settings.setValue("Links/OtherProductPage", "https://maker.test/scanner/");
  }
  ~TLinkSettings() { Open().remove("Links"); }

 private:
  static QSettings Open() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvane", "kelvane-window"); }
};

// Runs answer on the dialog of type DialogType that is modal next, from the
// event loop of its exec(). Gives up after about five seconds.
template <class DialogType>
void AnswerNextModal(std::function<void(DialogType *)> answer) {
  auto *timer = new QTimer;
  auto *clock = new QElapsedTimer;
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, answer] {
    auto *dialog = qobject_cast<DialogType *>(QApplication::activeModalWidget());
    if (dialog == nullptr && clock->elapsed() < 5000)
      return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (dialog != nullptr)
      answer(dialog);
  });
  timer->start();
}

// Processes events until done() holds or about milliseconds have passed.
inline bool WaitFor(const std::function<bool()> &done, int milliseconds = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds)
      return false;
    QTest::qWait(10);
  }
  return true;
}
