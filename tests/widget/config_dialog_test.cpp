// The configuration dialog and its spin fields, driven by real key and mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/ConfigDialog.h"
#include "ui/LocalAddresses.h"
#include "ui/NumberField.h"

namespace kt {
namespace {

// Replaces the field's text by typing, as the operator does.
void Type(NumberField* edit, const QString& text) {
  // Selecting all and pressing Backspace leaves an empty field, so the typed text never mixes with
  // the old one, and an empty `text` simply clears it. The keys then pass through the field's own
  // filter, unlike a call to setText.
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// One typed character, also outside ASCII (Qt's key codes for Latin-1 are its upper case).
void TypeChar(QWidget* widget, QChar c) {
  // For é, U+00E9, the key is U+00C9, which is Qt's Key_Eacute, while the event's text keeps the
  // small letter that was typed.
  QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c),
                      Qt::NoModifier);
}

// Taken from the widget's locale and not written as a dot, so the tests also hold where the
// decimal sign is a comma.
QString DecimalPoint(const QWidget* widget) {
  return widget->locale().decimalPoint();
}

// Two fields in a shown, active window, so that focus changes are real.
class NumberFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = new NumberField(&window);
    first->setGeometry(0, 0, 113, 29);
    first->SetRange(1025, 65355);
    // The second field is there to be tabbed to: the first one clamps its text only when it loses
    // the focus.
    second = new NumberField(&window);
    second->setGeometry(0, 40, 113, 29);
    second->SetRange(0, 255);
    window.resize(200, 100);
    window.show();
    // Without an active window, setFocus would not give the field real focus, and the focus tests
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    ASSERT_TRUE(first->hasFocus());
  }

  // The fields are children of the window and are deleted with it, so the two pointers below own
  // nothing.
  QWidget window;
  NumberField* first = nullptr;
  NumberField* second = nullptr;
};

// SetValue limits what the program sets, in contrast to typed text, which may stay out of range
// for a while. 80 and -1 become 1025, and 65535 becomes 65355, the field's own maximum.
TEST_F(NumberFieldTest, ProgramValuesAreClamped) {
  const struct {
    int set, shown;
  } cases[] = {{80, 1025}, {1025, 1025}, {6454, 6454}, {65355, 65355}, {65535, 65355}, {-1, 1025}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    first->SetValue(c.set);
    EXPECT_EQ(first->text(), QString::number(c.shown));
    EXPECT_EQ(first->Value(), c.shown);
  }
}

TEST_F(NumberFieldTest, TypedKeysAcceptedOrRefusedWithBeep) {
  // The beep itself cannot be checked, so the test counts the signal sent for a refused key.
  QSignalSpy refused(first, &NumberField::keyRefused);
  // The filter judges single characters and not the whole number: "12+" and "12-" are let through
  // although neither is a number. Such text is dealt with when the value is read.
  const struct {
    QString key;
    bool accepted;
  } cases[] = {
      {"7", true},      {"0", true},  {"+", true},  {"-", true},  {DecimalPoint(first), true},
      {"a", false},     {"Z", false}, {" ", false}, {"*", false}, {"/", false},
      {"\u00e9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    Type(first, "12");
    // Cleared after the "12" has been typed, so that only the key under test is counted.
    refused.clear();
    TypeChar(first, c.key.at(0));
    EXPECT_EQ(first->text(), c.accepted ? "12" + c.key : QString("12"));
    EXPECT_EQ(refused.count(), c.accepted ? 0 : 1);
  }
  // Editing and shortcut keys are not typed characters.
  refused.clear();
  // The last case left "12". Backspace makes it "1"; Ctrl+A only selects and Left only moves the
  // cursor, so "1" is what must remain.
  QTest::keyClick(first, Qt::Key_Backspace);
  QTest::keyClick(first, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(first, Qt::Key_Left);
  EXPECT_EQ(refused.count(), 0);
  EXPECT_EQ(first->text(), "1");
}

TEST_F(NumberFieldTest, ValueIsTheTextParsedElseTheMinimum) {
  // A paste reaches the text without the key filter.
  QLineEdit* line = first->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  // A text that is a whole number is returned as it stands, even out of range: 70000 and -3.
  // Whatever does not parse gives the minimum, 1025, not 0. 99999999999 belongs there too, since
  // it does not fit an int.
  const struct {
    const char* text;
    int value;
  } cases[] = {{"6454", 6454}, {"+42", 42},   {"-3", -3},     {"70000", 70000},
               {"", 1025},     {"-", 1025},   {"12-3", 1025}, {"1.5", 1025},
               {"1,5", 1025},  {"abc", 1025}, {"0x10", 1025}, {"99999999999", 1025}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    line->setText(c.text);
    EXPECT_EQ(first->Value(), c.value);
    // Reading the value must leave the text alone, or a half-typed number would change under the
    // operator's hands.
    EXPECT_EQ(first->text(), c.text);
  }
}

TEST_F(NumberFieldTest, LosingTheFocusClampsAnOutOfRangeValueOnly) {
  // Leaving the field corrects only a number that is out of range. "+7000" is in range and keeps
  // its sign, while "--" and the empty text are not numbers and stay, although Value reads them as
  // 1025.
  const struct {
    QString typed, after;
  } cases[] = {{"70000", "65355"}, {"80", "1025"}, {"-5", "1025"},
               {"+7000", "+7000"}, {"--", "--"},   {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // The Tab that ended the previous case left the focus on the second field, so it is brought
    // back each time.
    first->setFocus();
    Type(first, c.typed);
    QTest::keyClick(first, Qt::Key_Return);  // confirming does not clamp
    EXPECT_EQ(first->text(), c.typed);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_EQ(first->text(), c.after);
  }
}

TEST_F(NumberFieldTest, ArrowsStepFromTheValueAndClamp) {
  // A step starts from Value and is clamped afterwards. "abc" reads as 1025 and goes up to 1026;
  // 70000 goes down to 69999, which is still too high and ends at 65355; the empty text goes from
  // 1025 to 1024 and back to 1025.
  const struct {
    QString typed;
    Qt::Key key;
    QString after;
  } cases[] = {{"6454", Qt::Key_Up, "6455"},     {"6454", Qt::Key_Down, "6453"},
               {"65355", Qt::Key_Up, "65355"},   {"1025", Qt::Key_Down, "1025"},
               {"70000", Qt::Key_Down, "65355"}, {"abc", Qt::Key_Up, "1026"},
               {"", Qt::Key_Down, "1025"}};
  QLineEdit* line = first->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // Set directly because the key filter would refuse the letters of "abc".
    line->setText(c.typed);
    QTest::keyClick(first, c.key);
    EXPECT_EQ(first->text(), c.after);
  }

  // The arrow buttons themselves.
  QStyleOptionSpinBox option;
  // initFrom fills in only what all widgets share. The frame, the buttons and the enabled steps
  // are set by hand so that the style computes the button places as it does for the real field.
  option.initFrom(first);
  option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
  option.frame = true;
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QRect up =
      first->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, first);
  const QRect down =
      first->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, first);
  first->SetValue(2000);
  // One click up takes 2000 to 2001, and the two clicks down below take it to 1999, so each click
  // counts as one step.
  QTest::mouseClick(first, Qt::LeftButton, {}, up.center());
  EXPECT_EQ(first->Value(), 2001);
  QTest::mouseClick(first, Qt::LeftButton, {}, down.center());
  QTest::mouseClick(first, Qt::LeftButton, {}, down.center());
  EXPECT_EQ(first->Value(), 1999);
}

// The four values that Execute takes by reference: they go in as stored and hold the confirmed
// values afterwards.
struct Settings {
  QString bind;
  int port;
  int universe;
  int channel;
};

void ExpectSettings(const Settings& actual, const Settings& expected) {
  EXPECT_EQ(actual.bind, expected.bind);
  EXPECT_EQ(actual.port, expected.port);
  EXPECT_EQ(actual.universe, expected.universe);
  EXPECT_EQ(actual.channel, expected.channel);
}

// Runs Execute while `interact` drives the open dialog; a dialog left open is cancelled.
void RunDialog(Settings& settings, const std::function<void(ConfigDialog&)>& interact) {
  ConfigDialog dialog(nullptr);
  bool ran = false;
  // The timer has to be set before Execute, which blocks until the dialog closes. With a delay of
  // 0 it fires in the dialog's own event loop, once that runs.
  QTimer::singleShot(0, &dialog, [&] {
    ran = true;
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    if (QTest::qWaitForWindowActive(&dialog))
      interact(dialog);
    else
      ADD_FAILURE() << "the dialog never became active";
    // Closing it here lets Execute return, so a flow that forgets to close the dialog fails its
    // test and does not hang the whole run.
    if (dialog.isVisible()) {
      ADD_FAILURE() << "the dialog was left open";
      dialog.reject();
    }
  });
  dialog.Execute(settings.bind, settings.port, settings.universe, settings.channel);
  // Catches an Execute that returns without running its event loop, in which case none of the
  // checks in `interact` would have been made.
  EXPECT_TRUE(ran);
}

void PressEnter(QWidget* widget) {
  QTest::keyClick(widget, Qt::Key_Return);
}

QString LastLocalAddress() {
  QStringList items;
  ListLocalAddresses(items, true);
  // The list must hold at least one entry, as last() may not be called on an empty one. The flow
  // that uses this address expects the dialog's own list to end with it too.
  return items.last();
}

TEST(ConfigDialogTest, ExecuteShowsClampedValuesAndReturnsWhatIsConfirmed) {
  const QString decimal = QLocale().decimalPoint();
  const QString last = LastLocalAddress();
  // A flow runs one dialog: `stored` goes into Execute, `interact` acts as the operator and must
  // close the dialog, and `expected` is what the four values must be afterwards.
  struct Flow {
    const char* name;
    Settings stored;
    std::function<void(ConfigDialog&)> interact;
    Settings expected;
  };
  const Flow flows[] = {
      {"in-range values shown as stored, OK by Enter",
       {"0.0.0.0", 6454, 7, 100},
       [](ConfigDialog& d) {
         EXPECT_EQ(d.addressList->currentText(), "0.0.0.0");
         EXPECT_EQ(d.portField->text(), "6454");
         EXPECT_EQ(d.universeField->text(), "7");
         EXPECT_EQ(d.channelField->text(), "100");
         EXPECT_TRUE(d.addressList->hasFocus());
         // Enter in the address list confirms the dialog, as OK is the default button.
         PressEnter(d.addressList);
       },
       {"0.0.0.0", 6454, 7, 100}},
      {"values above the ranges show the maxima",
       {"0.0.0.0", 65535, 300, 600},
       [](ConfigDialog& d) {
         EXPECT_EQ(d.portField->text(), "65355");
         EXPECT_EQ(d.universeField->text(), "255");
         EXPECT_EQ(d.channelField->text(), "505");
         // The values were clamped when they were shown, so OK without typing anything already
         // changes what is stored: 65535 comes back as 65355, 300 as 255 and 600 as 505.
         QTest::mouseClick(d.okButton, Qt::LeftButton);
       },
       {"0.0.0.0", 65355, 255, 505}},
      {"values below the ranges show the minima",
       {"0.0.0.0", 80, -5, 0},
       [](ConfigDialog& d) {
         EXPECT_EQ(d.portField->text(), "1025");
         EXPECT_EQ(d.universeField->text(), "0");
         EXPECT_EQ(d.channelField->text(), "1");
         QTest::mouseClick(d.okButton, Qt::LeftButton);
       },
       {"0.0.0.0", 1025, 0, 1}},
      {"a bind address no longer local preselects 0.0.0.0",
       {"203.0.113.77", 6454, 0, 1},
       [](ConfigDialog& d) {
         EXPECT_EQ(d.addressList->currentIndex(), 0);
         EXPECT_EQ(d.addressList->currentText(), "0.0.0.0");
         PressEnter(d.addressList);
       },
       {"0.0.0.0", 6454, 0, 1}},
      {"a local bind address is preselected, another is picked",
       {last, 6454, 0, 1},
       [last](ConfigDialog& d) {
         EXPECT_EQ(d.addressList->currentText(), last);
         EXPECT_EQ(d.addressList->currentIndex(), d.addressList->count() - 1);
         QTest::keyClick(d.addressList, Qt::Key_Home);
         PressEnter(d.addressList);
       },
       {"0.0.0.0", 6454, 0, 1}},
      {"Cancel leaves all four unchanged",
       {"203.0.113.77", 80, 300, 600},
       [](ConfigDialog& d) {
         QTest::keyClick(d.addressList, Qt::Key_Tab);
         // The typed 7000 is in range, so it would be stored if Cancel let anything through. The
         // stored 80, 300 and 600 must also come back as they were, not in the clamped form the
         // dialog showed.
         Type(d.portField, "7000");
         QTest::mouseClick(d.cancelButton, Qt::LeftButton);
       },
       {"203.0.113.77", 80, 300, 600}},
      {"Esc leaves all four unchanged",
       {"203.0.113.77", 80, 300, 600},
       [](ConfigDialog& d) {
         QTest::keyClick(d.addressList, Qt::Key_Tab);
         Type(d.portField, "7000");
         QTest::keyClick(d.portField, Qt::Key_Escape);
       },
       {"203.0.113.77", 80, 300, 600}},
      {"Enter on the focused Cancel button cancels",
       {"0.0.0.0", 6454, 0, 1},
       [](ConfigDialog& d) {
         Type(d.channelField, "9");
         // Enter on a focused button presses that button, so here it must not reach OK even though
         // OK is the default. The 9 typed into the channel is dropped.
         d.cancelButton->setFocus();
         PressEnter(d.cancelButton);
       },
       {"0.0.0.0", 6454, 0, 1}},
      {"values typed past the ranges and confirmed with Enter are read unclamped",
       {"0.0.0.0", 6454, 0, 1},
       [](ConfigDialog& d) {
         QTest::keyClick(d.addressList, Qt::Key_Tab);
         ASSERT_TRUE(d.portField->hasFocus());
         Type(d.portField, "70000");
         // Enter confirms without moving the focus, so the field never gets to clamp and 70000
         // reaches the caller. Code that uses these values cannot rely on them being in range.
         PressEnter(d.portField);
       },
       {"0.0.0.0", 70000, 0, 1}},
      {"a field left for another clamps, the focused one does not",
       {"0.0.0.0", 6454, 0, 1},
       [](ConfigDialog& d) {
         QTest::keyClick(d.addressList, Qt::Key_Tab);
         Type(d.portField, "70000");
         // Tab takes the focus away and clamps 70000 to 65355. The channel below is confirmed
         // while it still has the focus, so its 999 is returned as typed.
         QTest::keyClick(d.portField, Qt::Key_Tab);
         EXPECT_EQ(d.portField->text(), "65355");
         Type(d.universeField, "-4");
         QTest::keyClick(d.universeField, Qt::Key_Tab);
         EXPECT_EQ(d.universeField->text(), "0");
         Type(d.channelField, "999");
         PressEnter(d.channelField);
       },
       {"0.0.0.0", 65355, 0, 999}},
      {"clicking OK takes the focus and so clamps the field",
       {"0.0.0.0", 6454, 0, 1},
       [](ConfigDialog& d) {
         d.channelField->setFocus();
         Type(d.channelField, "600");
         // The click first moves the focus to OK, which clamps 600 to 505, and only then presses
         // the button. The same text confirmed with Enter would come back as 600.
         QTest::mouseClick(d.okButton, Qt::LeftButton);
       },
       {"0.0.0.0", 6454, 0, 505}},
      {"text that is not a number reads as the minimum",
       {"0.0.0.0", 6454, 9, 9},
       [decimal](ConfigDialog& d) {
         Type(d.portField, "");
         // "--" passes the key filter and also survives the loss of focus, since only numbers are
         // clamped. It is read as the minimum, 0, when the dialog closes.
         Type(d.universeField, "--");
         d.channelField->setFocus();
         // The decimal sign is an accepted key, but 1.5 is not a whole number, so the channel
         // reads as its minimum, 1, and is neither cut nor rounded.
         Type(d.channelField, "1" + decimal + "5");
         EXPECT_EQ(d.channelField->text(), "1" + decimal + "5");
         PressEnter(d.channelField);
       },
       {"0.0.0.0", 1025, 0, 1}},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    // The dialog writes into this copy, and the flow itself stays constant.
    Settings settings = flow.stored;
    RunDialog(settings, flow.interact);
    ExpectSettings(settings, flow.expected);
  }
}

TEST(ConfigDialogTest, TabVisitsTheFieldsThenCancelThenOk) {
  Settings settings{"0.0.0.0", 6454, 0, 1};
  RunDialog(settings, [](ConfigDialog& d) {
    // The address list stands at both ends, because Tab on OK has to come round to the first field
    // again.
    const QList<QWidget*> order{d.addressList,  d.portField,    d.universeField,
                                d.channelField, d.protocolList, d.sacnUniverseField,
                                d.allowedField, d.screenList,   d.cancelButton,
                                d.okButton,     d.addressList};
    EXPECT_EQ(QApplication::focusWidget(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
      // The key goes to whichever widget has the focus at that moment, so the walk follows the
      // real chain of focus and not the order written above.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Tab press " << i;
    }
    // The focus is already on the last entry, so the way back starts at the one before it.
    // Shift+Tab arrives in Qt as the key Backtab with Shift held.
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Shift+Tab to " << i;
    }
    // The walk ends with the dialog still open, which RunDialog would report as a failure.
    QTest::keyClick(d.addressList, Qt::Key_Escape);
  });
}

TEST(ConfigDialogTest, DesignMatchesTheForm) {
  // The dialog is never shown here, so sizes, fonts and starting values all have to be in place
  // once the constructor is done.
  ConfigDialog d(nullptr);
  EXPECT_EQ(d.windowTitle(), "Config");
  // The form's four fields, three rows for the input protocol and sources, and the screen.
  EXPECT_EQ(d.size(), QSize(654, 584));
  // Equal minimum and maximum sizes mean that the window cannot be resized.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_EQ(d.palette().color(QPalette::Window), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(d.palette().color(QPalette::WindowText), QColor(Qt::white));
  // family() gives the name that was asked for and not the font found for it, so this also holds
  // on a machine without Tahoma.
  EXPECT_EQ(d.font().family(), "Tahoma");
  EXPECT_EQ(d.font().pixelSize(), 16);

  // The place of each control is given as left, top, width and height. Only the help text and the
  // two buttons use the smaller font of 11 pixels, and only OK is bold.
  const struct {
    QWidget* widget;
    QRect geometry;
    int pixelSize;
    bool bold;
  } controls[] = {
      {d.helpText, {8, 16, 633, 237}, 11, false},
      {d.bindLabel, {32, 272, 366, 25}, 16, false},
      {d.portLabel, {32, 304, 366, 25}, 16, false},
      {d.universeLabel, {32, 336, 366, 25}, 16, false},
      {d.channelLabel, {32, 368, 366, 25}, 16, false},
      {d.addressList, {408, 267, 224, 27}, 16, false},
      {d.portField, {408, 299, 113, 29}, 16, false},
      {d.universeField, {408, 331, 113, 29}, 16, false},
      {d.channelField, {408, 363, 113, 29}, 16, false},
      {d.protocolLabel, {32, 400, 366, 25}, 16, false},
      {d.sacnUniverseLabel, {32, 432, 366, 25}, 16, false},
      {d.allowedLabel, {32, 464, 366, 25}, 16, false},
      {d.protocolList, {408, 395, 224, 27}, 16, false},
      {d.sacnUniverseField, {408, 427, 113, 29}, 16, false},
      {d.allowedField, {408, 459, 224, 29}, 16, false},
      {d.screenLabel, {32, 496, 366, 25}, 16, false},
      {d.screenList, {408, 491, 224, 27}, 16, false},
      {d.okButton, {349, 543, 117, 25}, 11, true},
      {d.cancelButton, {213, 543, 117, 25}, 11, false},
  };
  for (const auto& c : controls) {
    // Checked first because the next line already uses the pointer.
    ASSERT_NE(c.widget, nullptr);
    SCOPED_TRACE(c.widget->metaObject()->className());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.widget->font().family(), "Tahoma");
    EXPECT_EQ(c.widget->font().pixelSize(), c.pixelSize);
    EXPECT_EQ(c.widget->font().bold(), c.bold);
  }
  // The dialog's own text colour is white on grey, and child widgets inherit the palette. The
  // boxes that text is read or typed in therefore need black set for their own text.
  for (QWidget* dark : {static_cast<QWidget*>(d.helpText), static_cast<QWidget*>(d.addressList),
                        static_cast<QWidget*>(d.portField)})
    EXPECT_EQ(dark->palette().color(QPalette::Text), QColor(Qt::black));

  const struct {
    QLabel* label;
    const char* text;
  } labels[] = {{d.bindLabel, "Bind IP (use 0.0.0.0 for default network adapter):"},
                {d.portLabel, "Art-Net port (default 6454):"},
                {d.universeLabel, "Universe:"},
                {d.channelLabel, "Channel:"}};
  for (const auto& l : labels) {
    EXPECT_EQ(l.label->text(), l.text);
    // Tests the one bit, as a label's alignment also carries a vertical part.
    EXPECT_TRUE(l.label->alignment() & Qt::AlignRight);
  }

  // These are the values a new dialog holds before Execute fills it. The universe starts at 1 and
  // not at its minimum of 0.
  const struct {
    NumberField* edit;
    int minValue, maxValue, designValue;
  } ranges[] = {
      {d.portField, 1025, 65355, 1025}, {d.universeField, 0, 255, 1}, {d.channelField, 1, 505, 1}};
  for (const auto& r : ranges) {
    EXPECT_EQ(r.edit->MinValue(), r.minValue);
    EXPECT_EQ(r.edit->MaxValue(), r.maxValue);
    EXPECT_EQ(r.edit->Value(), r.designValue);
  }

  EXPECT_FALSE(d.addressList->isEditable());
  EXPECT_TRUE(d.helpText->isReadOnly());
  EXPECT_EQ(d.okButton->text(), "OK");
  EXPECT_EQ(d.cancelButton->text(), "Cancel");
  // Being the default is what lets Enter in one of the fields confirm the dialog.
  EXPECT_TRUE(d.okButton->isDefault());
  EXPECT_FALSE(d.okButton->icon().isNull());
  EXPECT_FALSE(d.cancelButton->icon().isNull());
}

TEST(ConfigDialogTest, HelpTextLineByLine) {
  ConfigDialog d(nullptr);
  const QStringList lines = d.helpText->toPlainText().split('\n');
  // The two neighbouring literals that end in "... " and "255.mp4" are joined by the compiler and
  // make a single entry, so this is one long line in the help text.
  const QStringList expected{
      "DMX Channels:",
      "",
      "1 - Video ID (1-255, 0=off)",
      "2 - Play/Pause (>=127 paused)",
      "3 - Loop (>=127 no loop)",
      "4 - Dimmer",
      "5 - Strobe (0-10=on, 11-255=strobe)",
      "6 - Hue (color)",
      "7 - Video audio level",
      "",
      "Copy all videos in folder \\videos, videos must be named like: 1.mp4, 2.mp4, 3.mp4 ... "
      "255.mp4",
      "",
      "MP4, WMV and AVI files are supported.",
      "",
      "Install vlc-2.2.4-win32.exe before use.",
      "",
  };
  // The text has one more line than the list. That last one is only checked below for not being
  // blank, and stopping here on a mismatch keeps the two comparisons after it meaningful.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines.mid(0, expected.size()), expected);
  EXPECT_FALSE(lines.last().trimmed().isEmpty()) << "a closing credit line";
}

TEST(ConfigDialogTest, CentredOnTheScreen) {
  // The owner is never shown, and the dialog has to be centred on the screen and not on this
  // window.
  QWidget owner;
  ConfigDialog d(&owner);
  d.show();
  // The frame around the window is known only once it is really on the screen, and the check below
  // measures the frame.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const QRect screen = d.screen()->geometry();
  // The length is the horizontal plus the vertical distance, so one pixel in one direction is
  // allowed: a centre has to be rounded when a size is even.
  EXPECT_LE((d.frameGeometry().center() - screen.center()).manhattanLength(), 1);
  EXPECT_EQ(d.size(), QSize(654, 584));
}

// The protocol, the sACN universe and the allowed senders come back only with OK, the list in
// its canonical form; a list that cannot be read keeps the dialog open.
TEST(ConfigDialogTest, InputChoicesRoundTripAndAnUnreadableAllowListIsRefused) {
  ConfigDialog dialog(nullptr);
  QString bind = "0.0.0.0";
  int port = 6454, universe = 0, channel = 1;
  // The stored word "both" is shown as "Art-Net and sACN". The dialog translates both ways, so row
  // 1 chosen below comes back as "sacn".
  InputChoice input{"both", 7, "10.0.0.0/8"};
  bool refusedKeptOpen = false;
  QTimer::singleShot(0, &dialog, [&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.protocolList->currentText(), "Art-Net and sACN");
    EXPECT_EQ(dialog.sacnUniverseField->text(), "7");
    EXPECT_EQ(dialog.allowedField->text(), "10.0.0.0/8");
    dialog.protocolList->setCurrentIndex(1);
    dialog.sacnUniverseField->SetValue(64000);  // clamps to 63999
    dialog.allowedField->setText("192.168.1.20 ,10.1.2.3/16; 10.0.0.300");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    // Read straight after the click and kept in a variable outside, because the dialog is closed
    // by the time Execute returns.
    refusedKeptOpen = dialog.isVisible();
    dialog.allowedField->setText("192.168.1.20 ,10.1.2.3/16");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
  });
  dialog.Execute(bind, port, universe, channel, input);
  EXPECT_TRUE(refusedKeptOpen);
  EXPECT_EQ(input.protocol, "sacn");
  EXPECT_EQ(input.sacnUniverse, 63999);
  EXPECT_EQ(input.allowedSources, "192.168.1.20, 10.1.0.0/16");
}

// The screen row lists "Primary" and the screens the system reports; a choice of a screen that
// is not plugged in stays selectable and comes back unchanged with OK.
TEST(ConfigDialogTest, ScreenChoiceRoundTripsAndKeepsAnUnpluggedScreen) {
  // Read from the system, so the test works with whatever screen the platform provides; the list
  // must have at least one.
  const QString first = QGuiApplication::screens().front()->name();
  // Row 0, "Primary", is stored as an empty text and row 1 is the first screen, stored by its
  // name. "HDMI-9" and "1" match no listed name, so each adds a row of its own and comes back as
  // it was given.
  const struct {
    QString given;
    int pick;  // the row to choose, -1 to leave it
    QString shown;
    int extraRows;  // the choice's own row, when no listed screen is it
    QString expected;
  } cases[] = {
      {"", -1, "Primary", 0, ""},    {"", 1, "Primary", 0, first},
      {first, 0, first, 0, ""},      {"HDMI-9", -1, "HDMI-9 (not connected)", 1, "HDMI-9"},
      {"1", -1, "Number 1", 1, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.toStdString());
    ConfigDialog dialog(nullptr);
    QString bind = "0.0.0.0", screen = c.given;
    int port = 6454, universe = 0, channel = 1;
    InputChoice input;
    QTimer::singleShot(0, &dialog, [&] {
      EXPECT_EQ(dialog.screenList->itemText(0), "Primary");
      // One row for "Primary", one for each screen, and one more when the stored choice is not
      // among them.
      EXPECT_EQ(dialog.screenList->count(), QGuiApplication::screens().size() + 1 + c.extraRows);
      // Only the beginning is compared, so a row may carry further text after the screen's name.
      EXPECT_TRUE(dialog.screenList->currentText().startsWith(c.shown));
      if (c.pick >= 0) dialog.screenList->setCurrentIndex(c.pick);
      QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    });
    dialog.Execute(bind, port, universe, channel, input, screen);
    EXPECT_EQ(screen, c.expected);
  }
}

}  // namespace
}  // namespace kt
