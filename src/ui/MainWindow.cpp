#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "show/Guard.h"
#include "video/VideoArea.h"
#include "video/VideoSurface.h"

namespace kt {
namespace {

constexpr int kBannerWidth = 185;
constexpr int kBannerMargin = 16;
constexpr int kRevealDistance = 10;
constexpr int kCornerSize = 30;

QFont Tahoma(int pixelSize) {
  QFont f("Tahoma");
  f.setPixelSize(pixelSize);
  return f;
}

QPushButton* MakeButton(const QString& caption, int x, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setGeometry(x, 16, 75, 25);
  b->setFocusPolicy(Qt::NoFocus);
  b->hide();
  return b;
}

// Sound and picture end with the window, not some time after it. Nothing may escape from here
// into the toolkit.
void StopWhileShown(VideoArea* area) noexcept {
  try {
    area->Engine().Stop(1000);
  } catch (...) {
  }
}

}  // namespace

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > QChar('.')) return message + '.';
  return message;
}

MainWindow::MainWindow(const MediaEngineFactory& engineFactory, ErrorBox errorBox, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      errorBox_(std::move(errorBox)) {
  setWindowTitle(QApplication::applicationName());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(Tahoma(16));

  area_ = new VideoArea(engineFactory, this);
  area_->setGeometry(rect());

  // A child of the video area, so that it hides with it.
  banner_ = new QLabel("No Art-Net data.", area_);
  banner_->setAutoFillBackground(true);
  QPalette red = banner_->palette();
  red.setColor(QPalette::Window, Qt::red);
  red.setColor(QPalette::WindowText, Qt::white);
  banner_->setPalette(red);
  banner_->setFont(Tahoma(16));
  banner_->setAlignment(Qt::AlignCenter);
  banner_->setGeometry(216, 16, kBannerWidth, 25);
  banner_->hide();

  // Over the idle picture, like the banner, and below the middle of the screen, which the picture
  // keeps: white on a dark grey.
  firstRun_ = new QLabel(area_);
  firstRun_->setAutoFillBackground(true);
  QPalette grey = firstRun_->palette();
  grey.setColor(QPalette::Window, QColor(48, 48, 48));
  grey.setColor(QPalette::WindowText, Qt::white);
  firstRun_->setPalette(grey);
  firstRun_->setFont(Tahoma(16));
  firstRun_->setMargin(12);
  firstRun_->setTextFormat(Qt::PlainText);
  firstRun_->setWordWrap(true);
  // The pointer over it still reveals the buttons and double-clicks still reach the area.
  firstRun_->setAttribute(Qt::WA_TransparentForMouseEvents);
  firstRun_->hide();

  // Above the video and readable from the back of a hall: white on a deep blue, the lines as
  // large as the window allows.
  identify_ = new QLabel(this);
  identify_->setAutoFillBackground(true);
  QPalette blue = identify_->palette();
  blue.setColor(QPalette::Window, QColor(0, 40, 140));
  blue.setColor(QPalette::WindowText, Qt::white);
  identify_->setPalette(blue);
  identify_->setAlignment(Qt::AlignCenter);
  identify_->setWordWrap(true);
  identify_->hide();

  configButton_ = MakeButton("CONFIG", 16, this);
  closeButton_ = MakeButton("CLOSE", 96, this);
  buttonsTimer_.setInterval(2500);

  connect(configButton_, &QPushButton::clicked, this, &MainWindow::ConfigRequested);
  connect(closeButton_, &QPushButton::clicked, this, &MainWindow::Quit);
  connect(&buttonsTimer_, &QTimer::timeout, this, &MainWindow::HideButtons);
  connect(area_, &VideoArea::DoubleClicked, this, &MainWindow::ToggleMaximized);
  connect(area_, &VideoArea::PointerPressed, this, &MainWindow::PointerPressed);
  connect(area_, &VideoArea::PointerMoved, this, &MainWindow::PointerMoved);
  connect(area_, &VideoArea::PointerReleased, this, &MainWindow::PointerReleased);

  // The video surface is a native window that the presenter puts pictures into: a widget over it
  // shows only as a native window of its own, stacked above it (in the order made, as the widgets).
  if (area_->Surface()->Presents()) {
    for (QWidget* w : {static_cast<QWidget*>(banner_), static_cast<QWidget*>(firstRun_),
                       static_cast<QWidget*>(identify_), static_cast<QWidget*>(configButton_),
                       static_cast<QWidget*>(closeButton_)}) {
      w->setAttribute(Qt::WA_NativeWindow);
    }
  }

  for (QObject* o : {static_cast<QObject*>(this), static_cast<QObject*>(area_),
                     static_cast<QObject*>(area_->Surface()), static_cast<QObject*>(configButton_),
                     static_cast<QObject*>(closeButton_), static_cast<QObject*>(banner_),
                     static_cast<QObject*>(firstRun_)}) {
    o->installEventFilter(this);  // Esc is seen before the focused control
  }
}

MainWindow::~MainWindow() {
  // CLOSE ends the event loop with the window still shown; destroying it hides it first.
  StopWhileShown(area_);
  // The cursor is application-wide: leave none of ours behind.
  SetScreenCursor(Qt::ArrowCursor);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  emit Closing();
  StopWhileShown(area_);
  event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  area_->setGeometry(rect());
  identify_->setGeometry(rect());
  banner_->move(area_->width() - kBannerMargin - banner_->width(), 16);
  PlaceFirstRunText();
}

void MainWindow::PlaceFirstRunText() {
  const int margin = kBannerMargin * 2;
  const int width = std::max(100, area_->width() - 2 * margin);
  const int height = firstRun_->heightForWidth(width);
  firstRun_->setGeometry(margin, std::max(0, area_->height() - margin - height), width, height);
}

void MainWindow::SetFirstRunText(const QString& text) {
  if (firstRun_->text() == text) return;
  firstRun_->setText(text);
  PlaceFirstRunText();
}

void MainWindow::SetFirstRunVisible(bool visible) {
  firstRun_->setVisible(visible);
}

void MainWindow::SetNoSignalText(const QString& text) {
  banner_->setText(text);
  // The design's width fits "No Art-Net data."; longer texts widen it leftwards.
  const int width = std::max(kBannerWidth, banner_->fontMetrics().horizontalAdvance(text) + 24);
  banner_->setGeometry(area_->width() - kBannerMargin - width, 16, width, 25);
}

void MainWindow::ShowIdentify(const QStringList& lines) {
  QFont font = Tahoma(16);
  font.setBold(true);
  // One line in about eight of the window's height, and never wider than the window.
  int pixels = std::max(16, height() / 8);
  for (const QString& line : lines) {
    font.setPixelSize(pixels);
    const int wide = QFontMetrics(font).horizontalAdvance(line);
    if (wide > width() * 9 / 10 && wide > 0)
      pixels = std::max(12, pixels * width() * 9 / 10 / wide);
  }
  font.setPixelSize(pixels);
  identify_->setFont(font);
  identify_->setText(lines.join('\n'));
  identify_->setGeometry(rect());
  identify_->show();
}

void MainWindow::HideIdentify() {
  identify_->hide();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Seen before the focused control, as a key preview would.
    return HandleKey(Qt::Key_Escape);
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::Guarded(const std::function<void()>& body) {
  RunGuarded(body, [this](const QString& message) { ShowError(message); });
}

void MainWindow::ShowError(const QString& message) {
  const QString text = ErrorBoxText(message);
  if (errorBox_) {
    errorBox_(this, text);
  } else {
    QMessageBox::critical(this, QApplication::applicationName(), text);
  }
}

void MainWindow::SetVideoVisible(bool visible) {
  area_->setVisible(visible);
}

void MainWindow::SetNoSignalVisible(bool visible) {
  banner_->setVisible(visible);
}

// ---------------------------------------------------------------------------------------------
// Placement

void MainWindow::RestorePlacement() {
  if (!placement_) return;
  const QRect g = placement_->LoadPlacement();
  move(g.left(), g.top());
  resize(g.width(), g.height());
  // A window shown maximized can keep, in Qt's widget, the position it was given before it was
  // shown; the move above is then skipped, so tell the native window itself.
  if (QWindow* native = windowHandle(); native && native->position() != g.topLeft()) {
    native->setPosition(g.topLeft());
  }
}

void MainWindow::StorePlacement() {
  if (placement_) placement_->SavePlacement(geometry());
}

void MainWindow::ToggleMaximized() {
  Guarded([this] {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
      setWindowState(Qt::WindowNoState);
      RestorePlacement();
    } else {
      StorePlacement();
      setWindowState(Qt::WindowMaximized);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Pointer and keys

bool MainWindow::HandleKey(int key) {
  if (key != Qt::Key_Escape) return false;
  if (windowState() & Qt::WindowMaximized) {
    ToggleMaximized();
  } else {
    close();
  }
  return true;
}

void MainWindow::SetScreenCursor(Qt::CursorShape shape) {
  screenCursor_ = shape;
  if (shape == Qt::ArrowCursor) {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  } else if (QApplication::overrideCursor()) {
    QApplication::changeOverrideCursor(QCursor(shape));
  } else {
    QApplication::setOverrideCursor(QCursor(shape));
  }
}

void MainWindow::PointerMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
  Guarded([&] {
    if (std::abs(lastPointerX_ - x) > kRevealDistance ||
        std::abs(lastPointerY_ - y) > kRevealDistance) {
      lastPointerX_ = x;
      lastPointerY_ = y;
      configButton_->show();
      closeButton_->show();
      buttonsTimer_.stop();
      buttonsTimer_.start();
    }
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
    if (dragMode_ == DragMode::Idle) {
      const bool corner = x + kCornerSize > width() && y + kCornerSize > height();
      SetScreenCursor(corner ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    }
    const bool left = buttons & Qt::LeftButton;
    if (left && dragMode_ == DragMode::Move) {
      move(pos().x() + x - dragX_, pos().y());
      move(pos().x(), pos().y() + y - dragY_);
    }
    if (left && dragMode_ == DragMode::Resize) {
      resize(x + dragX_, height());
      resize(width(), y + dragY_);
    }
  });
}

void MainWindow::PointerPressed(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  if (screenCursor_ == Qt::ArrowCursor) {
    dragMode_ = DragMode::Move;
    dragX_ = x;
    dragY_ = y;
  }
  if (screenCursor_ == Qt::SizeFDiagCursor) {
    dragMode_ = DragMode::Resize;
    dragX_ = width() - x;
    dragY_ = height() - y;
  }
}

void MainWindow::PointerReleased(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  dragMode_ = DragMode::Idle;
  SetScreenCursor(Qt::ArrowCursor);
}

void MainWindow::HideButtons() {
  configButton_->hide();
  closeButton_->hide();
}

void MainWindow::Quit() {
  // exit(), not quit(): quit() would close the windows first and so run the close-time flush.
  QCoreApplication::exit(0);
}

}  // namespace kt
