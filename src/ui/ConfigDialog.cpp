/*
 * Shows the help text and the input settings in a fixed-size modal window, and gives the values
 * back to the caller only when they are confirmed. The constructor builds the controls once; each
 * `Execute` refills them from its arguments, then runs the dialog. Both buttons end in `done`,
 * which on OK checks the allowed sources and copies the fields into `confirmed_` while the window
 * is still visible. `Execute` then copies `confirmed_` to its arguments, so a cancelled dialog
 * leaves them untouched.
 */
#include "ui/ConfigDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "input/SourceFilter.h"
#include "ui/LocalAddresses.h"
#include "ui/NumberField.h"
#include "ui/ScreenPlacement.h"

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

// Sets text and background together, so that a desktop theme with light text cannot leave it
// unreadable on white. It works on a copy of the palette, as the widget only takes a change
// through `setPalette`.
void SetTextColours(QWidget* widget, const QColor& text, const QColor& base) {
  QPalette palette = widget->palette();
  for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    palette.setColor(role, text);
  palette.setColor(QPalette::Base, base);
  widget->setPalette(palette);
}

// Gives the rows of a drop-down list a set height whatever the font or style asks for; the width
// stays the style's own.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height_);
  }

 private:
  int height_;
};

// The text ends at x = 398 (32 + 366), 10 pixels short of the fields at 408. Its colour is the
// white `WindowText` inherited from the dialog.
QLabel* MakeLabel(QWidget* parent, const QString& text, int top) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(32, top, 366, 25);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
}

NumberField* MakeNumberField(QWidget* parent, int top, int minValue, int maxValue, int value) {
  auto* edit = new NumberField(parent);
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
  // Taken from the application's palette, so the button's text does not follow changes made to the
  // dialog's.
  palette.setColor(QPalette::ButtonText, QApplication::palette().color(QPalette::ButtonText));
  button->setPalette(palette);
  return button;
}

}  // namespace

// All controls are children of the dialog, which deletes them. The address and screen lists stay
// empty here, since their entries can change between two showings.
ConfigDialog::ConfigDialog(QWidget* owner) : QDialog(owner) {
  // `CustomizeWindowHint` turns off the default title bar hints, so only those listed apply;
  // without it some platforms would add a context help button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Config"));
  setFixedSize(654, 584);
  setSizeGripEnabled(false);
  setFont(Tahoma(16));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  helpText = new QPlainTextEdit(this);
  helpText->setGeometry(8, 16, 633, 237);
  helpText->setFont(Tahoma(11));
  SetTextColours(helpText, Qt::black, Qt::white);
  helpText->setReadOnly(true);
  // The memo can be clicked to select and copy text but is skipped by Tab. Once it has been
  // clicked, the next setting lets Tab leave it.
  helpText->setFocusPolicy(Qt::ClickFocus);
  helpText->setTabChangesFocus(true);
  helpText->setPlainText(HelpLines().join(QLatin1Char('\n')));

  // Labels sit 5 pixels below the top of their field (272 beside 267, 304 beside 299), which lines
  // up the text; move both together.
  bindLabel =
      MakeLabel(this, QStringLiteral("Bind IP (use 0.0.0.0 for default network adapter):"), 272);
  portLabel = MakeLabel(this, QStringLiteral("Art-Net port (default 6454):"), 304);
  universeLabel = MakeLabel(this, QStringLiteral("Universe:"), 336);
  channelLabel = MakeLabel(this, QStringLiteral("Channel:"), 368);

  addressList = new QComboBox(this);
  addressList->setGeometry(408, 267, 224, 27);
  addressList->setEditable(false);
  addressList->setFont(Tahoma(16));
  SetTextColours(addressList, Qt::black, Qt::white);
  addressList->setItemDelegate(new FixedHeightDelegate(19, addressList));

  portField = MakeNumberField(this, 299, 1025, 65355, 1025);
  universeField = MakeNumberField(this, 331, 0, 255, 1);
  channelField = MakeNumberField(this, 363, 1, 505, 1);

  protocolLabel = MakeLabel(this, QStringLiteral("Protocol:"), 400);
  sacnUniverseLabel = MakeLabel(this, QStringLiteral("sACN universe (1 to 63999):"), 432);
  allowedLabel = MakeLabel(this, QStringLiteral("Allowed sources (empty for everyone):"), 464);
  protocolList = new QComboBox(this);
  protocolList->setGeometry(408, 395, 224, 27);
  protocolList->setFont(Tahoma(16));
  SetTextColours(protocolList, Qt::black, Qt::white);
  // The second argument is the value stored in the settings, and `Execute` looks entries up by it.
  // The visible names can change freely, these values cannot without losing saved choices.
  protocolList->addItem(QStringLiteral("Art-Net"), QStringLiteral("artnet"));
  protocolList->addItem(QStringLiteral("sACN"), QStringLiteral("sacn"));
  protocolList->addItem(QStringLiteral("Art-Net and sACN"), QStringLiteral("both"));
  sacnUniverseField = MakeNumberField(this, 427, 1, 63999, 1);
  allowedField = new QLineEdit(this);
  allowedField->setGeometry(408, 459, 224, 29);
  allowedField->setFont(Tahoma(16));
  SetTextColours(allowedField, Qt::black, Qt::white);
  allowedField->setPlaceholderText(QStringLiteral("e.g. 10.0.0.0/8, 192.168.1.20"));

  screenLabel = MakeLabel(this, QStringLiteral("Screen:"), 496);
  screenList = new QComboBox(this);
  screenList->setGeometry(408, 491, 224, 27);
  screenList->setFont(Tahoma(16));
  SetTextColours(screenList, Qt::black, Qt::white);

  okButton = MakeButton(this, QStringLiteral("OK"), QStyle::SP_DialogOkButton,
                        QRect(349, 543, 117, 25), true);
  okButton->setDefault(true);
  // `accept` calls `done`, which may refuse and keep the dialog open; `reject` goes the same way
  // but reads no field.
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  cancelButton = MakeButton(this, QStringLiteral("Cancel"), QStyle::SP_DialogCancelButton,
                            QRect(213, 543, 117, 25), false);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  // Each call places its second widget after its first, so the chain has to be given in order. It
  // runs down the fields, then from Cancel on the left to OK on the right.
  setTabOrder(addressList, portField);
  setTabOrder(portField, universeField);
  setTabOrder(universeField, channelField);
  setTabOrder(channelField, protocolList);
  setTabOrder(protocolList, sacnUniverseField);
  setTabOrder(sacnUniverseField, allowedField);
  setTabOrder(allowedField, screenList);
  setTabOrder(screenList, cancelButton);
  setTabOrder(cancelButton, okButton);
}

ConfigDialog::~ConfigDialog() = default;

QStringList ConfigDialog::HelpLines() {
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

void ConfigDialog::CenterOnScreen() {
  // On the owner's screen, so that the dialog appears where the owner is; without an owner, on the
  // primary one.
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame is known here on most platforms; where it is not, the client area is centred.
  const QRect area = screen->geometry();
  const QSize outer = frameGeometry().size();
  // The screen's own origin is added because screens share one coordinate space: on a 1920 pixel
  // wide screen starting at x = 1920, a 660 pixel wide window goes to 1920 + 630 = 2550.
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

void ConfigDialog::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, such as when the window is restored after
  // being minimised. Centring then would undo a move by the user.
  if (!event->spontaneous()) CenterOnScreen();
  QDialog::showEvent(event);
}

// Replaces the upper limit set in the constructor, and holds for later calls of `Execute` too.
void ConfigDialog::SetLastStartChannel(int channel) {
  channelField->SetRange(1, channel);
}

void ConfigDialog::Execute(QString& bindIP, int& port, int& universe, int& channel) {
  // For callers without input settings: those fields start from the defaults, and what is chosen
  // in them is dropped.
  InputChoice unchanged;
  Execute(bindIP, port, universe, channel, unchanged);
}

void ConfigDialog::Execute(QString& bindIP, int& port, int& universe, int& channel,
                           InputChoice& input) {
  // Empty selects "Primary"; the screen chosen is not passed on.
  QString unchanged;
  Execute(bindIP, port, universe, channel, input, unchanged);
}

void ConfigDialog::Execute(QString& bindIP, int& port, int& universe, int& channel,
                           InputChoice& input, QString& screen) {
  QStringList items;
  ListLocalAddresses(items, true);
  addressList->clear();
  addressList->addItems(items);
  int index = items.indexOf(bindIP);
  // An address this machine no longer has falls back to the first entry, which OK then returns.
  // With an empty list nothing is selected, `hasBindIP` stays false and the caller keeps its
  // address.
  if (index < 0) index = 0;
  if (addressList->count() > 0) addressList->setCurrentIndex(index);

  portField->SetValue(port);
  universeField->SetValue(universe);
  channelField->SetValue(channel);
  const int protocol = protocolList->findData(input.protocol);
  // `findData` gives -1 for an unknown protocol, which is shown as Art-Net.
  protocolList->setCurrentIndex(protocol < 0 ? 0 : protocol);
  sacnUniverseField->SetValue(input.sacnUniverse);
  allowedField->setText(input.allowedSources);
  FillScreens(screen);
  addressList->setFocus();

  // Cleared so that nothing from an earlier showing remains; `done` fills it before `exec`
  // returns.
  confirmed_ = Confirmed();
  if (exec() != QDialog::Accepted) return;
  if (confirmed_.hasBindIP) bindIP = confirmed_.bindIP;
  port = confirmed_.port;
  universe = confirmed_.universe;
  channel = confirmed_.channel;
  input = confirmed_.input;
  screen = confirmed_.screen;
}

// Rebuilds the list from the screens connected now and selects `choice`. Each entry's data is what
// gets saved: empty for the primary screen, otherwise a name or the choice as it was given.
void ConfigDialog::FillScreens(const QString& choice) {
  screenList->clear();
  screenList->addItem(QStringLiteral("Primary"), QString());
  const QList<ScreenInfo> screens = CurrentScreens();
  for (const ScreenInfo& s : screens) {
    screenList->addItem(
        QStringLiteral("%1 (%2x%3)").arg(s.name).arg(s.geometry.width()).arg(s.geometry.height()),
        s.name);
  }
  const QString wanted = choice.trimmed();
  if (wanted.isEmpty()) {
    screenList->setCurrentIndex(0);
    return;
  }
  // A choice by number, or of a screen unplugged just now, stays as it is unless changed here.
  int index = screenList->findData(wanted);
  if (index < 0) {
    bool isNumber = false;
    // Only whether the text is a number matters here, so the value itself is not used.
    wanted.toInt(&isNumber);
    const int found = FindScreen(wanted, screens);
    if (found >= 0 && !isNumber) {
      // One further down, as "Primary" takes row 0: the screen at index 1 is in row 2. The choice
      // becomes that screen's listed name on OK.
      index = found + 1;
    } else {
      // The entry carries the original text as its data, so a saved "2" is shown as "Number 2" and
      // comes back from OK as "2", not as the name of the screen it stands for today.
      screenList->addItem(found >= 0 ? QStringLiteral("Number %1").arg(wanted)
                                     : QStringLiteral("%1 (not connected)").arg(wanted),
                          wanted);
      index = screenList->count() - 1;
    }
  }
  screenList->setCurrentIndex(index);
}

void ConfigDialog::done(int result) {
  // Hiding the dialog moves the focus, and a field that loses it clamps its text: read first.
  if (result == QDialog::Accepted) {
    // A list that cannot be read would either lock every desk out or let everyone in: ask again.
    const auto filter = SourceFilter::Parse(allowedField->text().toStdString());
    // Returning without calling `QDialog::done` keeps the window open and `exec` running. The text
    // is selected so that typing replaces it.
    if (!filter) {
      QApplication::beep();
      allowedField->setFocus();
      allowedField->selectAll();
      return;
    }
    confirmed_.input.protocol = protocolList->currentData().toString();
    confirmed_.input.sacnUniverse = sacnUniverseField->Value();
    // Saved as the parsed filter writes it, which may differ from what was typed.
    confirmed_.input.allowedSources = QString::fromStdString(filter->ToString());
    confirmed_.hasBindIP = addressList->currentIndex() >= 0;
    confirmed_.bindIP = addressList->currentText();
    confirmed_.port = portField->Value();
    confirmed_.universe = universeField->Value();
    confirmed_.channel = channelField->Value();
    // The entry's data, not its label, which also holds the size or "(not connected)".
    confirmed_.screen = screenList->currentData().toString();
  }
  // Last, because it hides the window and lets `exec` return.
  QDialog::done(result);
}

}  // namespace kt
