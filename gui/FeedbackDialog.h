// "Classification Feedback": asks whether a device's classification is
// right. Opens in its short form (the question); "No, I Know Better" adds
// the correction fields. Results: Accepted (a correction was entered),
// ConfirmedResult (the classification is right), Rejected (cancelled).
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFeedbackDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int ConfirmedResult = 1000;

  explicit TFeedbackDialog(QWidget *parent = nullptr);

  // What the main window fills in before showing the dialog; the correction
  // fields start with the classification's vendor and model.
  void SetDevice(const QString &ip, const QString &mac, const QString &name, const QString &vendor,
                 const QString &model);
  QString ActualVendor() const;
  QString ActualModel() const;

  QPushButton *ClassifyButton() const { return Classify; }
  QPushButton *CorrectButton() const { return Correct; }
  QPushButton *OKButton() const { return OK; }
  QGroupBox *ClassificationBox() const { return Correction; }
  QLineEdit *ActualVendorEdit() const { return VendorEdit; }
  QLineEdit *ActualModelEdit() const { return ModelEdit; }

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void ShowCorrection();
  void AcceptCorrection();
  QWidget *MakeWhyPanel();
  QGroupBox *MakeClassificationBox();

  QLabel *IPAddress;
  QLabel *MacAddress;
  QLabel *Name;
  QLabel *Vendor;
  QLabel *Model;
  QPushButton *Classify;
  QPushButton *Correct;
  QGroupBox *Correction;
  QLineEdit *VendorEdit;
  QLineEdit *ModelEdit;
  QPushButton *OK;
};
