#include "app/Player.h"

#include "app/Trace.h"
#include "input/ArtDmx.h"
#include "settings/IniFile.h"
#include "show/Show.h"
#include "ui/ConfigDialog.h"
#include "video/VideoArea.h"

namespace kt {

Player::Player(PlayerOptions options) : options_(std::move(options)) {
  window_ = std::make_unique<MainWindow>(options_.engineFactory, options_.errorBox);
  PlacementStore* placement = this;
  window_->SetPlacementStore(placement);
  InputGate* gate = this;
  show_ = std::make_unique<Show>(window_->Area()->Engine(), *window_, gate, options_.clock,
                                 options_.mediaDir);

  artNet_.SetFrameHandler([this](const DmxFrame& frame) { show_->HandleFrame(frame); });
  if (options_.trace) {
    artNet_.Listener().SetReceiveObserver(
        [trace = options_.trace](qint64 size) { trace->Line(QString("recv %1").arg(size)); });
  }

  VideoArea* area = window_->Area();
  connect(area, &VideoArea::Playing, show_.get(), &Show::EnginePlaying);
  connect(area, &VideoArea::EndReached, show_.get(), &Show::EngineEndReached);
  connect(area, &VideoArea::TimeChanged, show_.get(), &Show::EngineTimeChanged);
  connect(window_.get(), &MainWindow::ConfigRequested, this, &Player::Configure);
  connect(window_.get(), &MainWindow::Closing, this, &Player::Close);

  // At boot the network may come up after the desktop; the first bind waits a moment.
  connectTimer_.setSingleShot(true);
  connectTimer_.setInterval(1000);
  connect(&connectTimer_, &QTimer::timeout, this, &Player::RestartInput);
  connectTimer_.start();

  window_->Guarded([this] { Create(); });
}

Player::~Player() {
  // The show goes first; nothing may reach it afterwards.
  artNet_.SetFrameHandler(nullptr);
}

void Player::Create() {
  settings_ = std::make_unique<IniFile>(options_.settingsPath);
  show_->Start();
  LoadNetworkSettings();
  window_->RestorePlacement();
  window_->setWindowState(Qt::WindowMaximized);
}

void Player::Close() {
  FlushSettings();
  settings_.reset();
}

// ---------------------------------------------------------------------------------------------
// Settings

void Player::LoadNetworkSettings() {
  bindAddress_ = settings_->ReadString("an", "bind", "0.0.0.0");
  port_ = settings_->ReadInteger("an", "port", artnet::kDefaultPort);
  show_->SetPatch(settings_->ReadInteger("an", "universe", 0),
                  settings_->ReadInteger("an", "channel", 1));
}

void Player::SaveNetworkSettings() {
  settings_->WriteString("an", "bind", bindAddress_);
  settings_->WriteInteger("an", "port", port_);
  settings_->WriteInteger("an", "universe", show_->Universe());
  settings_->WriteInteger("an", "channel", show_->StartChannel());
}

void Player::FlushSettings() {
  try {
    if (settings_) settings_->UpdateFile();
  } catch (...) {
    // A failed flush changes nothing the operator can act on; every write already went through.
  }
}

QRect Player::LoadPlacement() {
  if (!settings_) return {0, 0, 300, 300};
  const int top = settings_->ReadInteger("form", "top", 0);
  const int left = settings_->ReadInteger("form", "left", 0);
  const int width = settings_->ReadInteger("form", "width", 300);
  const int height = settings_->ReadInteger("form", "height", 300);
  return {left, top, width, height};
}

void Player::SavePlacement(const QRect& g) {
  if (!settings_) return;
  settings_->WriteInteger("form", "top", g.top());
  settings_->WriteInteger("form", "left", g.left());
  settings_->WriteInteger("form", "width", g.width());
  settings_->WriteInteger("form", "height", g.height());
}

// ---------------------------------------------------------------------------------------------
// Input and CONFIG

void Player::RestartInput() {
  artNet_.Stop();
  try {
    // The stored port is taken modulo 65536, as a 16-bit port field would.
    artNet_.Start(bindAddress_, static_cast<quint16>(port_));
  } catch (...) {
    // The banner is the operator's only sign of an input that could not bind.
  }
}

void Player::Configure() {
  window_->Guarded([this] {
    int universe = show_->Universe();
    int channel = show_->StartChannel();
    {
      ConfigDialog dialog(window_.get());
      dialog.Execute(bindAddress_, port_, universe, channel);
    }
    show_->SetPatch(universe, channel);
    SaveNetworkSettings();
    FlushSettings();
    RestartInput();
  });
}

}  // namespace kt
