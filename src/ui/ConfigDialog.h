#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kt {

class NumberField;

// The modal settings dialog: bind address, Art-Net port, universe and start channel.
class ConfigDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ConfigDialog(QWidget* owner);
  ~ConfigDialog() override;

  // All four are in-out: changed only when the dialog closes with OK.
  void Execute(QString& bindIP, int& port, int& universe, int& channel);

  // The help text, line by line.
  static QStringList HelpLines();

  void done(int result) override;

  QPlainTextEdit* helpText;
  QLabel* bindLabel;
  QLabel* portLabel;
  QLabel* universeLabel;
  QLabel* channelLabel;
  QComboBox* addressList;
  NumberField* portField;
  NumberField* universeField;
  NumberField* channelField;
  QPushButton* okButton;
  QPushButton* cancelButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CenterOnScreen();

  // What the fields held when OK closed the dialog, read before hiding moves the focus.
  struct Confirmed {
    QString bindIP;
    bool hasBindIP = false;
    int port = 0;
    int universe = 0;
    int channel = 0;
  };
  Confirmed confirmed_;
};

}  // namespace kt
