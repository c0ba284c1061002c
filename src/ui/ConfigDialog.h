#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kt {

class NumberField;

// The input protocol and source settings the dialog also edits.
struct InputChoice {
  QString protocol = "artnet";  // "artnet", "sacn" or "both"
  int sacnUniverse = 1;
  QString allowedSources;  // addresses and networks; empty: everyone

  bool UsesArtNet() const { return protocol != "sacn"; }
  bool UsesSacn() const { return protocol != "artnet"; }
};

// The modal settings dialog: bind address, Art-Net port, universe and start channel, then the
// protocol, the sACN universe and the senders allowed to control the player.
class ConfigDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ConfigDialog(QWidget* owner);
  ~ConfigDialog() override;

  // All are in-out: changed only when the dialog closes with OK.
  void Execute(QString& bindIP, int& port, int& universe, int& channel);
  void Execute(QString& bindIP, int& port, int& universe, int& channel, InputChoice& input);
  // `screen`: the screen choice ("" for the primary screen, a name or a number).
  void Execute(QString& bindIP, int& port, int& universe, int& channel, InputChoice& input,
               QString& screen);

  // The highest start channel offered: the footprint must end by channel 512 (505 for eight
  // channels, the default).
  void SetLastStartChannel(int channel);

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
  QLabel* protocolLabel;
  QLabel* sacnUniverseLabel;
  QLabel* allowedLabel;
  QComboBox* protocolList;
  NumberField* sacnUniverseField;
  QLineEdit* allowedField;
  QLabel* screenLabel;
  QComboBox* screenList;
  QPushButton* okButton;
  QPushButton* cancelButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CenterOnScreen();
  void FillScreens(const QString& choice);

  // What the fields held when OK closed the dialog, read before hiding moves the focus.
  struct Confirmed {
    QString bindIP;
    bool hasBindIP = false;
    int port = 0;
    int universe = 0;
    int channel = 0;
    InputChoice input;
    QString screen;
  };
  Confirmed confirmed_;
};

}  // namespace kt
