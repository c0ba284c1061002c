/*
 * Builds and runs the modal settings dialog for the bind address, port, universe and start
 * channel. Execute loads the caller's values into the controls, blocks in exec, and writes back
 * only after OK. The values do not come from the controls at that point: done copies them into
 * FConfirmed while the dialog is still visible, and Execute reads that copy once exec returns. The
 * helpers at the top give the controls fixed pixel positions, fonts and colours.
 */
#include "config/frConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "config/LocalAddresses.h"
#include "config/SpinEdit.h"

namespace kt {

namespace {

// Pixel sizes, so that the layout does not follow the desktop's font scaling. Where Tahoma is
// missing, the usual fallback is too wide for the labels; these fit them and the memo's lines.
QFont Tahoma(int pixelSize, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Nimbus Sans")});
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// Sets three text roles because widgets differ in which one they draw with. Without this, controls
// would inherit the white WindowText that the dialog sets for its labels.
void SetTextColours(QWidget* widget, const QColor& text, const QColor& base) {
  QPalette palette = widget->palette();
  for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    palette.setColor(role, text);
  palette.setColor(QPalette::Base, base);
  widget->setPalette(palette);
}

// Keeps the style's width for a list row but replaces its height, so rows stay the same height
// whatever the font or desktop style.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), FHeight(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), FHeight);
  }

 private:
  int FHeight;
};

// The right edge is at 32 + 366 = 398, ten pixels short of the fields at 408. Callers pass a top
// five pixels below that of the matching field, such as 272 for the one at 267, to line up the
// text.
QLabel* MakeLabel(QWidget* parent, const QString& text, int top) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(32, top, 366, 25);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
}

TSpinEdit* MakeSpinEdit(QWidget* parent, int top, int minValue, int maxValue, int value) {
  auto* edit = new TSpinEdit(parent);
  edit->setGeometry(408, top, 113, 29);
  edit->setFont(Tahoma(16));
  SetTextColours(edit, Qt::black, Qt::white);
  edit->SetRange(minValue, maxValue);
  edit->SetValue(value);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, QStyle::StandardPixmap glyph,
                        const QRect& geometry, bool bold) {
  auto* button = new QPushButton(parent->style()->standardIcon(glyph), text, parent);
  button->setGeometry(geometry);
  button->setFont(Tahoma(11, bold));
  QPalette palette = button->palette();
  // Taken from the application's palette, so the button text follows the desktop theme and not the
  // dialog's colours.
  palette.setColor(QPalette::ButtonText, QApplication::palette().color(QPalette::ButtonText));
  button->setPalette(palette);
  return button;
}

}  // namespace

TfrmConfig::TfrmConfig(QWidget* owner) : QDialog(owner) {
  // CustomizeWindowHint turns off the default title bar hints, so just the ones listed here are
  // requested.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Config"));
  setFixedSize(654, 456);
  setSizeGripEnabled(false);
  setFont(Tahoma(16));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(8, 16, 633, 237);
  Memo1->setFont(Tahoma(11));
  SetTextColours(Memo1, Qt::black, Qt::white);
  Memo1->setReadOnly(true);
  // Click focus keeps the help text out of the Tab chain while its text can still be selected with
  // the mouse.
  Memo1->setFocusPolicy(Qt::ClickFocus);
  Memo1->setTabChangesFocus(true);
  Memo1->setPlainText(HelpLines().join(QLatin1Char('\n')));

  Label1 =
      MakeLabel(this, QStringLiteral("Bind IP (use 0.0.0.0 for default network adapter):"), 272);
  Label2 = MakeLabel(this, QStringLiteral("Art-Net port (default 6454):"), 304);
  Label3 = MakeLabel(this, QStringLiteral("Universe:"), 336);
  Label4 = MakeLabel(this, QStringLiteral("Channel:"), 368);

  cbIPs = new QComboBox(this);
  cbIPs->setGeometry(408, 267, 224, 27);
  cbIPs->setEditable(false);
  cbIPs->setFont(Tahoma(16));
  SetTextColours(cbIPs, Qt::black, Qt::white);
  // The combo box does not take ownership of a delegate, so it is passed as the parent too and
  // deletes it as a child.
  cbIPs->setItemDelegate(new FixedHeightDelegate(19, cbIPs));

  edPort = MakeSpinEdit(this, 299, 1025, 65355, 1025);
  edUniverse = MakeSpinEdit(this, 331, 0, 255, 1);
  // The highest start is 505 because the footprint takes eight channels: 505 + 7 = 512, the last
  // one a packet can carry.
  edChannel = MakeSpinEdit(this, 363, 1, 505, 1);

  btOk = MakeButton(this, QStringLiteral("OK"), QStyle::SP_DialogOkButton, QRect(349, 415, 117, 25),
                    true);
  btOk->setDefault(true);
  connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
  btCancel = MakeButton(this, QStringLiteral("Cancel"), QStyle::SP_DialogCancelButton,
                        QRect(213, 415, 117, 25), false);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Each call places its second widget right after its first, so the chain must be built in this
  // order. Cancel comes before OK, matching their places from left to right.
  setTabOrder(cbIPs, edPort);
  setTabOrder(edPort, edUniverse);
  setTabOrder(edUniverse, edChannel);
  setTabOrder(edChannel, btCancel);
  setTabOrder(btCancel, btOk);
}

TfrmConfig::~TfrmConfig() = default;

// Each entry becomes one line of the memo, and an empty string a blank one. Channel numbers count
// from the start channel: with a start of 10, strobe (5) is read from DMX channel 10 + 5 - 1 = 14.
QStringList TfrmConfig::HelpLines() {
  return {
      QStringLiteral("DMX Channels:"),
      QString(),
      QStringLiteral("1 - Video ID (1-255, 0=off)"),
      QStringLiteral("2 - Play/Pause (>=127 paused)"),
      QStringLiteral("3 - Loop (>=127 no loop)"),
      QStringLiteral("4 - Dimmer"),
      QStringLiteral("5 - Strobe (0-10=on, 11-255=strobe)"),
      QStringLiteral("6 - Hue (color)"),
      QStringLiteral("7 - Video audio level"),
      QString(),
      QStringLiteral("Copy all videos in folder \\videos, videos must be named like: 1.mp4, 2.mp4, "
                     "3.mp4 ... 255.mp4"),
      QString(),
      QStringLiteral("MP4, WMV and AVI files are supported."),
      QString(),
      QStringLiteral("Install vlc-2.2.4-win32.exe before use."),
      QString(),
      QStringLiteral("Korvane Tessaly \u2014 video as a lighting fixture."),
  };
}

void TfrmConfig::CenterOnScreen() {
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame is known here on most platforms; where it is not, the client area is centred.
  const QRect area = screen->geometry();
  // On a 1920 x 1080 screen whose left edge is at 1920, a 654 x 456 frame goes to x = 1920 + 633 =
  // 2553 and y = 312.
  const QSize outer = frameGeometry().size();
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

void TfrmConfig::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window. Skipping them leaves the dialog where the user moved it.
  if (!event->spontaneous()) CenterOnScreen();
  QDialog::showEvent(event);
}

// The four references are both input and output, and stay untouched on Cancel, Esc or closing the
// window.
void TfrmConfig::Execute(QString& bindIP, int& port, int& universe, int& channel) {
  QStringList items;
  ListLocalAddresses(items, true);
  cbIPs->clear();
  cbIPs->addItems(items);
  int index = items.indexOf(bindIP);
  // A saved address that is not in the list selects the first entry, and OK then returns that
  // entry in its place.
  if (index < 0) index = 0;
  if (cbIPs->count() > 0) cbIPs->setCurrentIndex(index);

  edPort->SetValue(port);
  edUniverse->SetValue(universe);
  edChannel->SetValue(channel);
  cbIPs->setFocus();

  // Clears what an earlier run confirmed before the event loop starts.
  FConfirmed = Confirmed();
  if (exec() != QDialog::Accepted) return;
  // With an empty address list nothing is selected, so the caller keeps its old address while the
  // three numbers are still updated.
  if (FConfirmed.hasBindIP) bindIP = FConfirmed.bindIP;
  port = FConfirmed.port;
  universe = FConfirmed.universe;
  channel = FConfirmed.channel;
}

// Both accept and reject end up here, before exec returns.
void TfrmConfig::done(int result) {
  // Hiding the dialog moves the focus, and a field that loses it clamps its text: read first.
  if (result == QDialog::Accepted) {
    FConfirmed.hasBindIP = cbIPs->currentIndex() >= 0;
    FConfirmed.bindIP = cbIPs->currentText();
    FConfirmed.port = edPort->Value();
    FConfirmed.universe = edUniverse->Value();
    FConfirmed.channel = edChannel->Value();
  }
  QDialog::done(result);
}

}  // namespace kt
