// "Classification Feedback": asks whether a device's classification is
// right. Opens in its short form (the question); "No, I Know Better" adds
// the correction fields. Results: Accepted (a correction was entered),
// ConfirmedResult (the classification is right), Rejected (cancelled).
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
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
  // fields start with the classification's vendor, model and class
  // (className: the class's identifier, shown in words).
  void SetDevice(const QString &ip, const QString &mac, const QString &name, const QString &vendor,
                 const QString &model, const std::string &className = std::string());
  QString ActualVendor() const;
  QString ActualModel() const;
  // The class the user chose, as an identifier ("wifi_soho_router"); a class
  // the vocabulary does not know is the user's own words.
  std::string ActualClass() const;
  // True when the user chose another class than the classification's.
  bool ClassChanged() const;

  QPushButton *ClassifyButton() const { return Classify; }
  QPushButton *CorrectButton() const { return Correct; }
  QPushButton *OKButton() const { return OK; }
  QGroupBox *ClassificationBox() const { return Correction; }
  QLineEdit *ActualVendorEdit() const { return VendorEdit; }
  QLineEdit *ActualModelEdit() const { return ModelEdit; }
  QComboBox *ActualClassBox() const { return ClassBox; }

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
  QLabel *Class;
  std::string ShownClass;
  QPushButton *Classify;
  QPushButton *Correct;
  QGroupBox *Correction;
  QLineEdit *VendorEdit;
  QLineEdit *ModelEdit;
  QComboBox *ClassBox;
  QPushButton *OK;
};
