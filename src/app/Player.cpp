/*
 * Builds the player and joins its parts: frames from the Art-Net and sACN sources are noted for
 * the console and passed to the show, which drives the window's video engine. Settings live in the
 * INI file, in members here and in the show; CONFIG and the browser change them through
 * ApplyConfiguration, Art-Net and RDM commands through their own handlers. A timer keeps the
 * sockets bound as addresses come and go. settings_ exists only between Create and Close, so code
 * that can run outside that span tests it first.
 */
#include "app/Player.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkInterface>
#include <QSysInfo>
#include <algorithm>

#include "app/ConsoleLink.h"
#include "app/SyncLink.h"
#include "app/TimecodeLink.h"
#include "app/Trace.h"
#include "input/ArtDmx.h"
#include "input/NetworkInterfaces.h"
#include "input/Sacn.h"
#include "settings/IniFile.h"
#include "show/FixtureProfiles.h"
#include "show/Show.h"
#include "ui/PointerHider.h"
#include "ui/ScreenPlacement.h"
#include "ui/UnmanagedFill.h"
#include "video/VideoArea.h"
#include "video/VideoSurface.h"
#include "web/SettingsForm.h"

namespace kt {
namespace {

// Limits an identify asked for by ArtAddress; one set through RDM stops this timer and stays on.
constexpr int kIdentifyMs = 30'000;
constexpr int kMaxChannel = 512;
// Half the two seconds in which a returning address must be listened on again.
constexpr int kRetryMs = 500;
// How long after the desk's last frame a preview from the browser is still refused.
constexpr std::int64_t kPreviewQuietUs = 3'000'000;

QString DefaultLongName() {
  return QStringLiteral("Korvane Tessaly %1 on %2").arg(KT_VERSION, QHostInfo::localHostName());
}

// Status messages of our own (E1.20 leaves 0x8000 up to manufacturers).
constexpr std::uint16_t kStatusNoData = 0x8001;
constexpr std::uint16_t kStatusNoFile = 0x8002;

// The same on every start and, in all likelihood, different on every machine: from the machine
// ID the system keeps (/etc/machine-id), else from the host name.
std::uint32_t MachineDeviceId() {
  // Hashing spreads the seed over the whole ID and keeps the machine ID itself off the network.
  QByteArray seed = QSysInfo::machineUniqueId();
  if (seed.isEmpty()) seed = QSysInfo::machineHostName().toUtf8();
  const QByteArray hash =
      QCryptographicHash::hash("korvane-tessaly rdm " + seed, QCryptographicHash::Sha256);
  std::uint32_t id = 0;
  // Takes the first four hash bytes, highest first: 01 02 03 04 gives 0x01020304. The shift binds
  // tighter than the OR.
  for (int i = 0; i < 4; ++i) id = id << 8 | static_cast<std::uint8_t>(hash[i]);
  // All-ones addresses every device, and zero is no one.
  if (id == rdm::kAllDevices || id == 0) id = 1;
  return id;
}

rdm::DeviceDescription RdmDescription() {
  rdm::DeviceDescription d;
  // The manufacturer half is provisional: LoadRdmSettings may replace it and keeps the device
  // half. In the texts below, %d stands for the value that StatusMessages sends along, here the
  // video number.
  d.uid = {kRdmDefaultManufacturer, MachineDeviceId()};
  d.modelId = kRdmModelId;
  d.modelDescription = "Tessaly video player";
  d.manufacturerLabel = "Korvane";
  d.softwareVersion = RdmSoftwareVersion();
  d.softwareVersionLabel = "Korvane Tessaly " KT_VERSION;
  d.personalities = RdmPersonalities();
  d.slotTable = RdmSlots();
  d.statusDescriptions = {{kStatusNoData, "No DMX data"}, {kStatusNoFile, "Video %d has no file"}};
  return d;
}

QString BannerText(const InputChoice& input) {
  if (!input.UsesSacn()) return QStringLiteral("No Art-Net data.");
  if (!input.UsesArtNet()) return QStringLiteral("No sACN data.");
  return QStringLiteral("No Art-Net or sACN data.");
}

}  // namespace

Player::Player(PlayerOptions options) : options_(std::move(options)) {
  // The window comes first because the show, the sync link and the signal connections below all
  // take its video area or surface. Create runs last, when every handler it may set off has its
  // target.
  window_ = std::make_unique<MainWindow>(options_.engineFactory, options_.errorBox);
  PlacementStore* placement = this;
  window_->SetPlacementStore(placement);
  // The callback may be called before settings_ is open or after it is closed; StoredPlacement
  // then answers with a fixed rectangle.
  screens_ = new ScreenPlacement(
      window_.get(), [this] { return StoredPlacement(); }, this);
  pointer_ = new PointerHider(window_.get());
  new UnmanagedFill(
      window_.get(), [this] { return screens_->Target(); }, this);
  InputGate* gate = this;
  ShowView* view = window_.get();
  if (options_.trace) {
    // With tracing on, the show talks to this wrapper instead of to the window, so tracedView_ has
    // to live as long as the show uses it.
    tracedView_ = TracingView(*window_, options_.trace);
    view = tracedView_.get();
  }
  show_ = std::make_unique<Show>(window_->Area()->Engine(), *view, gate, options_.clock,
                                 options_.mediaDir);

  // The casts give both list elements one type, without which the loop's braced list would not
  // compile.
  for (DmxSource* source : {static_cast<DmxSource*>(&artNet_), static_cast<DmxSource*>(&sacn_)}) {
    source->SetFrameHandler([this](const DmxFrame& frame) {
      // Noted before the show acts on it, so that seen_ already describes the frame when the
      // show's reaction is published.
      NoteFrame(frame);
      show_->HandleFrame(frame);
    });
    source->SetLostHandler([this](DmxProtocol protocol) { show_->SourceLost(protocol); });
  }
  // Order matters: the timecode link is handed *sync_, so the sync link has to exist before it.
  sync_ = std::make_unique<SyncLink>(*show_, *window_->Area()->Surface());
  timecode_ = std::make_unique<TimecodeLink>(artNet_, *show_, *sync_);
  rdm::RdmDevice* device = this;
  rdm_ = std::make_unique<rdm::RdmResponder>(RdmDescription(), *device);
  artNet_.SetRdmResponder(rdm_.get());
  artNet_.SetStatusProvider([this] { return CurrentNodeStatus(); });
  artNet_.SetAddressHandler(
      [this](const artnet::AddressResult& result, const artnet::NodeProgramming& programming) {
        ApplyArtAddress(result, programming);
      });
  if (options_.trace) {
    const auto observe = [trace = options_.trace](qint64 size) {
      trace->Line(QString("recv %1").arg(size));
    };
    artNet_.Listener().SetReceiveObserver(observe);
    sacn_.Listener().SetReceiveObserver(observe);
    const auto stage = [trace = options_.trace](const char* what) {
      trace->Line(QString("input ") + what);
    };
    artNet_.Listener().SetStageObserver(stage);
    sacn_.Listener().SetStageObserver(stage);
    window_->Area()->Surface()->SetPaintObserver(
        [trace = options_.trace](const char* what) { trace->Line(what); });
    sync_->SetObserver([trace = options_.trace](const QString& what) { trace->Line(what); });
  }

  VideoArea* area = window_->Area();
  connect(area, &VideoArea::Playing, show_.get(), &Show::EnginePlaying);
  connect(area, &VideoArea::EndReached, show_.get(), &Show::EngineEndReached);
  connect(area, &VideoArea::TimeChanged, show_.get(), &Show::EngineTimeChanged);
  connect(show_.get(), &Show::StatusChanged, &artNet_, &ArtNetSource::NotifyChanged);
  connect(window_.get(), &MainWindow::ConfigRequested, this, &Player::Configure);
  connect(window_.get(), &MainWindow::Closing, this, &Player::Close);

  // At boot the network may come up after the desktop; the first bind waits a moment, and later
  // ones follow the addresses as they come and go.
  connectTimer_.setSingleShot(true);
  connectTimer_.setInterval(1000);
  // The one-shot timer makes the first bind a second after start, then hands over to the repeating
  // retry timer. It can fire only from the event loop, so the Create call at the end of this
  // constructor has already loaded the address and port.
  connect(&connectTimer_, &QTimer::timeout, this, [this] {
    RestartInput();
    retryTimer_.start();
  });
  retryTimer_.setInterval(kRetryMs);
  connect(&retryTimer_, &QTimer::timeout, this, &Player::KeepInputBound);
  identifyTimer_.setSingleShot(true);
  identifyTimer_.setInterval(kIdentifyMs);
  connect(&identifyTimer_, &QTimer::timeout, window_.get(), &MainWindow::HideIdentify);
  connectTimer_.start();

  window_->Guarded([this] { Create(); });
}

Player::~Player() {
  // The console's calls reach into the player, so it goes before anything they use. The handlers
  // cleared below capture this and show_, and the sources could otherwise still call them while
  // members are being destroyed.
  console_.reset();
  // The show goes first; nothing may reach it afterwards.
  for (DmxSource* source : {static_cast<DmxSource*>(&artNet_), static_cast<DmxSource*>(&sacn_)}) {
    source->SetFrameHandler(nullptr);
    source->SetLostHandler(nullptr);
  }
  artNet_.SetStatusProvider(nullptr);
  artNet_.SetAddressHandler(nullptr);
  artNet_.SetRdmResponder(nullptr);
}

void Player::Create() {
  // Opened first, since the loads below read from it.
  settings_ = std::make_unique<IniFile>(options_.settingsPath);
  // Each clip kept ready costs some 30 to 50 MB at 1080p, 85 to 120 MB at 4K (on a 720p screen).
  show_->SetPrerollLimit(std::clamp(settings_->ReadInteger("video", "preroll", 2), 0, 8));
  show_->Start();
  LoadNetworkSettings();
  timecode_->Load(*settings_);
  // Loaded after the timecode link because it needs to know whether that link is in Chase mode.
  sync_->Load(*settings_, timecode_->CurrentMode() == TimecodeLink::Mode::Chase);
  LoadRdmSettings();
  // A screen from the command line wins for this run and is not written to the file.
  screens_->SetChoice(options_.screen.value_or(settings_->ReadString("display", "screen", "")));
  window_->RestorePlacement();
  window_->setWindowState(Qt::WindowMaximized);
  // Last, because the console publishes the settings and the status at once and needs them loaded.
  console_ = ConsoleLink::Create(*this, *settings_, options_.webPort);
}

void Player::Close() {
  // Before settings_ is reset: the console's callbacks write through that pointer without testing
  // it. Once it is null, later changes from the network are not stored.
  console_.reset();
  FlushSettings();
  settings_.reset();
}

// ---------------------------------------------------------------------------------------------
// Settings

void Player::LoadNetworkSettings() {
  // The web console reads this same key for its own host, so one address serves both.
  bindAddress_ = settings_->ReadString("an", "bind", "0.0.0.0");
  port_ = settings_->ReadInteger("an", "port", artnet::kDefaultPort);
  show_->SetPatch(settings_->ReadInteger("an", "universe", 0),
                  settings_->ReadInteger("an", "channel", 1));
  shortName_ = settings_->ReadString("an", "shortname", "Korvane Tessaly");
  longName_ = settings_->ReadString("an", "longname", DefaultLongName());
  const QString protocol = settings_->ReadString("input", "protocol", "artnet").toLower();
  // Read in lower case, so "sACN" works; an unknown word such as "dmx" falls back to Art-Net.
  input_.protocol = protocol == "sacn" || protocol == "both" ? protocol : QStringLiteral("artnet");
  input_.sacnUniverse = settings_->ReadInteger("sacn", "universe", 1);
  input_.allowedSources = settings_->ReadString("input", "allow", "");
  ApplyInputChoice();
}

void Player::LoadRdmSettings() {
  // A registered manufacturer ID replaces the one for prototypes; ESTA's IDs end at 0x7fff.
  const int manufacturer = settings_->ReadInteger("rdm", "manufacturer", kRdmDefaultManufacturer);
  // Out-of-range values, such as 0 or 0x8000, fall back to the default before the cast can cut
  // them to 16 bits.
  rdm_->SetUid({static_cast<std::uint16_t>(manufacturer >= 1 && manufacturer <= 0x7fff
                                               ? manufacturer
                                               : kRdmDefaultManufacturer),
                rdm_->DeviceUid().device});
  const int count = static_cast<int>(rdm_->Description().personalities.size());
  const int personality = settings_->ReadInteger("rdm", "personality", count);
  // Personalities count from 1 and the last is the default. With three of them, 2 is kept while 0
  // and 4 both become 3, so the index below stays inside the list.
  personality_ = personality >= 1 && personality <= count ? personality : count;
  show_->SetFootprintChannels(rdm_->Description().personalities[personality_ - 1].footprint);
}

void Player::SaveNetworkSettings() {
  // Universe and channel are taken from the show, not from members here, so SetPatch must have run
  // before this is called.
  settings_->WriteString("an", "bind", bindAddress_);
  settings_->WriteInteger("an", "port", port_);
  settings_->WriteInteger("an", "universe", show_->Universe());
  settings_->WriteInteger("an", "channel", show_->StartChannel());
  settings_->WriteString("input", "protocol", input_.protocol);
  settings_->WriteInteger("sacn", "universe", input_.sacnUniverse);
  settings_->WriteString("input", "allow", input_.allowedSources);
}

void Player::ApplyInputChoice() {
  // A universe out of range (a hand-edited file) listens to none rather than to another.
  const int universe = input_.sacnUniverse;
  const bool sacnUniverseValid = universe >= sacn::kMinUniverse && universe <= sacn::kMaxUniverse;
  show_->SetProtocols(input_.UsesArtNet(), input_.UsesSacn() && sacnUniverseValid, universe);
  // 0 marks sACN as having no universe; KeepInputBound reads it back and leaves the socket closed.
  sacn_.SetUniverse(static_cast<std::uint16_t>(sacnUniverseValid ? universe : 0));
  // Every patch change passes here or through ArtAddress: the reader drops other universes.
  artNet_.SetUniverse(show_->Universe());
  // A stored list that cannot be read lets nobody in: the operator sees the banner and fixes it.
  auto filter = SourceFilter::Parse(input_.allowedSources.toStdString());
  // The same filter goes to every receiver, so an address refused by one is refused by the others.
  const SourceFilter applied = filter ? *filter : SourceFilter::Nobody();
  artNet_.SetFilter(applied);
  sacn_.SetFilter(applied);
  window_->SetNoSignalText(BannerText(input_));
  UpdateFirstRunText();
  // LoadNetworkSettings comes here before the console exists; ConsoleLink::Create reads the list
  // itself then.
  if (console_) console_->SetAllowList(applied);
  if (sync_) sync_->SetAllowList(applied);
}

void Player::FlushSettings() {
  try {
    if (settings_) settings_->UpdateFile();
  } catch (...) {
    // A failed flush changes nothing the operator can act on; every write already went through.
  }
}

QRect Player::LoadPlacement() {
  return screens_->NormalPlacementOnTarget(StoredPlacement());
}

QRect Player::StoredPlacement() const {
  // Used while the settings are closed; the same numbers are the defaults for missing keys.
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
// Input

void Player::RestartInput() {
  // KeepInputBound starts only sources that are not active. Stopping both first makes it reopen
  // them on the new address and port, and leaves a protocol no longer chosen closed.
  artNet_.Stop();
  sacn_.Stop();
  KeepInputBound();
}

// Brings the sockets in line with the settings and the network, and does nothing to one that
// already fits, so it can run every half second. After a failed start the source is still inactive
// and the next tick tries again.
void Player::KeepInputBound() {
  // Addresses come and go (a network up after the desktop): the first-run text follows them.
  if (show_->FirstRunShown()) UpdateFirstRunText();
  const QHostAddress bind(bindAddress_);
  const bool present = IsLocalAddress(bind);
  const bool artNet = input_.UsesArtNet();
  const bool sacn = input_.UsesSacn() && sacn_.Universe() != 0;
  // A socket left on an address that has gone hears nothing even once the address is back.
  if (!present) {
    artNet_.Stop();
    sacn_.Stop();
  }
  // sACN is multicast, joined per network interface. Stopping here lets the test further down
  // start it again in the same pass, on the interfaces there are now.
  if (sacn && sacn_.InterfacesChanged()) sacn_.Stop();
  if (artNet && !artNet_.Active() && present) {
    // Caught separately for each source, so that an Art-Net port in use does not keep sACN from
    // starting.
    try {
      // The stored port is taken modulo 65536, as a 16-bit port field would.
      artNet_.Start(bindAddress_, static_cast<quint16>(port_));
    } catch (...) {
      // Retried on the next tick; the banner tells the operator meanwhile.
    }
  }
  if (sacn && !sacn_.Active() && present) {
    try {
      // port_ applies to Art-Net alone; sACN has a fixed port.
      sacn_.Start(bindAddress_, sacn::kPort);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Art-Net node duties

NodeStatus Player::CurrentNodeStatus() const {
  NodeStatus s;
  // The mask keeps a stored universe beyond the protocol's range from spilling into bits that a
  // port address does not have.
  s.portAddress = static_cast<std::uint16_t>(show_->Universe() & artnet::kMaxPortAddress);
  s.shortName = shortName_.toStdString();
  s.longName = longName_.toStdString();
  QStringList report{show_->Status()};
  for (const QString& part : {timecode_->Report(), sync_->Report()})
    if (!part.isEmpty()) report << part;
  s.report = report.join(", ").toStdString();
  s.receiving = show_->ReceivingData();
  // With "both" chosen this is false: the node reports sACN only when Art-Net is not in use.
  s.sacnSelected = !input_.UsesArtNet();
  return s;
}

void Player::ApplyArtAddress(const artnet::AddressResult& result,
                             const artnet::NodeProgramming& programming) {
  window_->Guarded([&] {
    if (result.portAddressChanged) {
      // The network sets only the universe, so the start channel is passed back unchanged.
      show_->SetPatch(programming.portAddress, show_->StartChannel());
      // The reader drops other universes by its own copy; without this line it would go on
      // filtering for the old one.
      artNet_.SetUniverse(show_->Universe());
      if (settings_) settings_->WriteInteger("an", "universe", programming.portAddress);
      UpdateFirstRunText();
    }
    if (result.shortNameChanged) {
      shortName_ = QString::fromStdString(programming.shortName);
      if (settings_) settings_->WriteString("an", "shortname", shortName_);
    }
    if (result.longNameChanged) {
      longName_ = QString::fromStdString(programming.longName);
      if (settings_) settings_->WriteString("an", "longname", longName_);
    }
    switch (result.command) {
      case artnet::AddressCommand::LedLocate:
        Identify();
        break;
      case artnet::AddressCommand::LedNormal:
        // The timer is stopped too, or it would later hide a banner that a newer request had put
        // up.
        identifyTimer_.stop();
        window_->HideIdentify();
        break;
      case artnet::AddressCommand::SelectArtNet:
      case artnet::AddressCommand::SelectSacn:
        // Either command picks a single protocol, so a player set to "both" gives up the other
        // one.
        input_.protocol = result.command == artnet::AddressCommand::SelectSacn ? "sacn" : "artnet";
        if (settings_) settings_->WriteString("input", "protocol", input_.protocol);
        // Has to come before RestartInput, which looks at the sACN universe set here to decide
        // whether to open that socket.
        ApplyInputChoice();
        RestartInput();
        break;
      default:
        break;
    }
  });
  // The sender hears of it in its reply; pollers that asked for changes hear of it here.
  artNet_.NotifyChanged();
}

// ---------------------------------------------------------------------------------------------
// RDM: what a desk reads and sets

bool Player::Change(const std::function<void()>& body) {
  // Set only after body has finished, so a desk is told no both when the settings are closed and
  // when body is left by an exception that Guarded absorbs. It also means that body may use
  // settings_ without testing it.
  bool done = false;
  window_->Guarded([&] {
    if (!settings_) return;
    body();
    done = true;
  });
  artNet_.NotifyChanged();
  return done;
}

// One name for the node: the long name of ArtAddress and the settings, as RDM's device label.
std::string Player::Label() const {
  return longName_.toStdString();
}

bool Player::SetLabel(const std::string& label) {
  return Change([&] {
    const QString name = QString::fromUtf8(label);
    // Written before the member changes, so a write that throws leaves the old name in use.
    // SetStartAddress and SetPersonality keep the same order.
    settings_->WriteString("an", "longname", name);
    longName_ = name;
  });
}

std::uint16_t Player::StartAddress() const {
  // The show may hold a hand-edited channel that RDM cannot express: 0 is reported as 1, and 600
  // as 512.
  return static_cast<std::uint16_t>(std::clamp(show_->StartChannel(), 1, 512));
}

bool Player::SetStartAddress(std::uint16_t address) {
  return Change([&] {
    settings_->WriteInteger("an", "channel", address);
    show_->SetPatch(show_->Universe(), address);
  });
}

// personality must lie between 1 and the number of personalities described, as it is used below,
// less one, as an index without a check.
bool Player::SetPersonality(std::uint8_t personality) {
  return Change([&] {
    settings_->WriteInteger("rdm", "personality", personality);
    personality_ = personality;
    show_->SetFootprintChannels(rdm_->Description().personalities[personality - 1].footprint);
  });
}

bool Player::Identifying() const {
  // Asks the picture itself, so an identify begun by ArtAddress is reported as well. isHidden,
  // unlike isVisible, does not depend on whether the parent window is showing.
  return !window_->IdentifyPicture()->isHidden();
}

// Until the desk turns it off, as RDM's identify is meant.
void Player::SetIdentify(bool on) {
  window_->Guarded([&] {
    // Ends a countdown left by an earlier ArtAddress identify. Identify then starts a new one,
    // which is why it is stopped a second time below.
    identifyTimer_.stop();
    if (on) {
      Identify();
      identifyTimer_.stop();
    } else {
      window_->HideIdentify();
    }
  });
}

std::vector<rdm::StatusMessage> Player::StatusMessages() const {
  std::vector<rdm::StatusMessage> messages;
  if (!show_->ReceivingData()) messages.push_back({rdm::kStatusWarning, kStatusNoData, 0, 0});
  // 0 means that no video is missing. Otherwise its number travels as the first data value and
  // fills the %d of the status text.
  if (const int missing = show_->MissingVideo()) {
    messages.push_back({rdm::kStatusWarning, kStatusNoFile, static_cast<std::int16_t>(missing), 0});
  }
  return messages;
}

QStringList Player::NodeAddresses() const {
  QStringList addresses;
  // A player bound to one address lists just that one, even while it is absent; one bound to all
  // lists each IPv4 address except loopback.
  if (bindAddress_ != "0.0.0.0") {
    addresses << bindAddress_;
  } else {
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
      if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
        addresses << a.toString();
      }
    }
  }
  return addresses;
}

void Player::UpdateFirstRunText() {
  QStringList lines;
  lines << QStringLiteral("No videos yet. Put them in %1")
               .arg(QDir::toNativeSeparators(options_.mediaDir))
        << QStringLiteral(
               "named 1.mp4, 2.mp4 ... 255.mp4 (also .wmv .avi .mov .mkv .webm .mpg, or stills "
               ".jpg .png), and the picture to show between them as nothing.jpg.");
  QStringList addresses = NodeAddresses();
  if (addresses.isEmpty()) addresses << QStringLiteral("no network address yet");
  QStringList patch;
  if (input_.UsesArtNet()) {
    patch << QStringLiteral("Art-Net universe %1 (port %2)").arg(show_->Universe()).arg(port_);
  }
  if (input_.UsesSacn()) patch << QStringLiteral("sACN universe %1").arg(input_.sacnUniverse);
  // The two-argument arg fills %1 and %2 in one pass, which leaves %3 as the lowest marker for the
  // channel.
  lines << QStringLiteral("This player: %1, %2, start channel %3.")
               .arg(addresses.join(", "), patch.join(", "))
               .arg(show_->StartChannel());
  lines << QStringLiteral(
      "To change these, move the mouse and click CONFIG at the top left of the screen.");
  window_->SetFirstRunText(lines.join('\n'));
}

void Player::Identify() {
  QStringList lines{shortName_, NodeAddresses().join("  ")};
  if (input_.UsesArtNet()) lines << QStringLiteral("Art-Net universe %1").arg(show_->Universe());
  if (input_.UsesSacn()) {
    lines << QStringLiteral("sACN universe %1").arg(input_.sacnUniverse);
  }
  lines << QStringLiteral("Start channel %1").arg(show_->StartChannel());
  window_->ShowIdentify(lines);
  // Started again on each call, so a repeated request gets the full 30 seconds.
  identifyTimer_.start();
}

// ---------------------------------------------------------------------------------------------
// CONFIG

void Player::Configure() {
  window_->Guarded([this] {
    int universe = show_->Universe();
    int channel = show_->StartChannel();
    QString screen = screens_->Choice();
    {
      ConfigDialog dialog(window_.get());
      // The last start channel at which the whole footprint still fits in 512: with 8 channels it
      // is 513 - 8 = 505.
      dialog.SetLastStartChannel(kMaxChannel + 1 - show_->FootprintChannels());
      dialog.Execute(bindAddress_, port_, universe, channel, input_, screen);
    }
    ApplyConfiguration(universe, channel, screen);
  });
  artNet_.NotifyChanged();
}

void Player::ApplyConfiguration(int universe, int channel, const QString& screen) {
  // The order counts. ApplyInputChoice and SaveNetworkSettings read the patch back from the show,
  // so it is set first; the sockets are reopened last, when the protocol, universe and filter are
  // settled. The callers have already put address, port and input choice into the members.
  show_->SetPatch(universe, channel);
  ApplyInputChoice();
  SaveNetworkSettings();
  FlushSettings();
  RestartInput();
  // Stored only when changed, so that OK does not store this run's --screen.
  if (screen != screens_->Choice()) {
    screens_->SetChoice(screen);
    settings_->WriteString("display", "screen", screen);
  }
}

// ---------------------------------------------------------------------------------------------
// Web console

void Player::NoteFrame(const DmxFrame& frame) {
  if (frame.protocol == DmxProtocol::ArtNet) {
    ++seen_.artNetFrames;
  } else {
    ++seen_.sacnFrames;
  }
  // Another universe's frames are counted but are not what the player reads.
  if (!show_->Accepts(frame)) return;
  seen_.lastUs = options_.clock->NowUs();
  seen_.protocol = frame.protocol;
  seen_.source = frame.sourceIPv4;
  const auto priority =
      frame.protocol == DmxProtocol::Sacn ? sacn_.ControllerPriority() : std::nullopt;
  // -1 stands for no priority, which covers Art-Net frames and an sACN source that gives none; 0
  // is a valid sACN priority and could not serve.
  seen_.sacnPriority = priority ? *priority : -1;
  for (std::size_t i = 0; i < seen_.footprint.size(); ++i) {
    // A channel for which there is no value is stored as -1, so that it cannot be mistaken for a
    // level of 0. The sum is made in 64 bits so that a huge stored start channel does not
    // overflow.
    const std::uint8_t* v = frame.Value(show_->StartChannel() + static_cast<std::int64_t>(i));
    seen_.footprint[i] = v ? *v : -1;
  }
}

QString Player::ApplyConsoleSettings(const web::ConsoleSettings& s) {
  QString error;
  window_->Guarded([&] {
    // Caught here, inside Guarded, so that the message goes back to the browser as the result.
    try {
      bindAddress_ = s.bind;
      port_ = s.port;
      input_.protocol = s.protocol;
      input_.sacnUniverse = s.sacnUniverse;
      input_.allowedSources = s.allow;
      ApplyConfiguration(s.universe, s.channel, s.screen);
      const int preroll = std::clamp(s.preroll, 0, 8);
      show_->SetPrerollLimit(preroll);
      settings_->WriteInteger("video", "preroll", preroll);
    } catch (const std::exception& e) {
      error = QString::fromLocal8Bit(e.what());
      // The failure may have come from a write, before ApplyConfiguration reached its own restart;
      // the new address and port are already in the members, so the sockets are brought in line
      // with them.
      RestartInput();
    }
  });
  artNet_.NotifyChanged();
  return error;
}

QString Player::Preview(int video) {
  // The desk is the master of the show: a browser may try a cue only while none sends.
  if (seen_.lastUs != 0 && options_.clock->NowUs() - seen_.lastUs < kPreviewQuietUs) {
    // With the last accepted frame at 10.0 s, a preview at 12.9 s is refused and one at 13.0 s
    // goes through. Frames for another universe do not count, as NoteFrame leaves lastUs alone for
    // them.
    return QStringLiteral("A desk is sending: preview works only while no desk data arrives.");
  }
  std::array<std::uint8_t, 512> values{};
  const std::int64_t start = show_->StartChannel();
  // The cue takes eight channels: from 505 it ends at 512 and fits, from 506 it would end at 513.
  // The check also keeps the copy below inside the array.
  if (start < 1 || start + 7 > 512) return QStringLiteral("The start channel leaves no room.");
  const std::uint8_t cue[] = {static_cast<std::uint8_t>(video), 0, 0, 255, 0, 0, 0, 0};
  // Channels count from 1 and the array from 0: start 505 fills elements 504 to 511. The rest stay
  // 0.
  std::copy(std::begin(cue), std::end(cue), values.begin() + (start - 1));
  DmxFrame frame;
  // The frame bears a protocol and universe the player is set to, so that the show takes it as its
  // own. With both protocols chosen it goes as Art-Net.
  frame.protocol = input_.UsesArtNet() ? DmxProtocol::ArtNet : DmxProtocol::Sacn;
  frame.universe =
      static_cast<std::uint16_t>(input_.UsesArtNet() ? show_->Universe() : input_.sacnUniverse);
  frame.values = values;
  // Straight to the show, not through the input: it does not count as a desk.
  window_->Guarded([&] { show_->HandleFrame(frame); });
  return {};
}

}  // namespace kt
