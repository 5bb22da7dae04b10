// "About Kelvane": the product name, the notice, the version of this build
// and links to the product and the maker.
#pragma once

#include <QDialog>

class QLabel;

class TAboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutDialog(QWidget *parent = nullptr);

  // "major.minor.patch", with " Beta" for a pre-release build.
  static QString VersionText(int major, int minor, int patch, bool prerelease);
  // The version of this build: the engine's, as tollard --version and the
  // console say it (CMake's project version, set in one place), with
  // " Beta" for a pre-release build.
  static QString BuildVersionText();

  QLabel *VersionLabel() const { return Version; }

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  QLabel *Version;
};
