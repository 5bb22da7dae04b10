// "Device Details": everything the engine knows of one device: its
// addresses and classification at the top, then every piece of evidence
// by form (TEvidenceSections), the texts devices sent in their display form.
// Shows what it was given when opened; Refresh reads the device again.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "engine/FrontEndAccess.h"
#include "gui/EvidenceSections.h"

class QLabel;
class QTreeWidget;

class TDeviceDetailDialog : public QDialog {
  Q_OBJECT

 public:
  // What the dialog shows of a device, read fresh each time it is called.
  struct TContent {
    TDeviceDetail Detail;
    QString ClassName;  // the class in words
    TNetworkDevice::TEvidenceList Evidence;
  };
  using TReader = std::function<TContent()>;

  explicit TDeviceDetailDialog(QWidget *parent = nullptr);

  // Shows the device read reads (and reads it again on Refresh).
  void SetDevice(TReader read);
  void Refresh();

  QTreeWidget *EvidenceTree() const { return Tree; }
  QLabel *Summary() const { return Heading; }

 private:
  void Fill(const TContent &content);

  TReader Read;
  QLabel *Heading;
  QTreeWidget *Tree;
};
