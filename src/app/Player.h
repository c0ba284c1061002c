#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "input/ArtNetSource.h"
#include "input/RdmResponder.h"
#include "input/SacnSource.h"
#include "show/Clock.h"
#include "show/ShowView.h"
#include "ui/ConfigDialog.h"
#include "ui/MainWindow.h"
#include "video/MediaEngine.h"

namespace kt {

class IniFile;
class Show;
class PointerHider;
class ScreenPlacement;
class TimecodeLink;
class SyncLink;
class Trace;
class ConsoleLink;
namespace web {
struct ConsoleSettings;
}

struct PlayerOptions {
  QString mediaDir;      // ends with a separator
  QString settingsPath;  // the INI file
  MediaEngineFactory engineFactory;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  ErrorBox errorBox;  // null: the standard error box
  // Opt-in trace of received datagrams (engine calls are traced by wrapping the engine factory).
  std::shared_ptr<Trace> trace;
  // --screen: the screen for this run, in place of the stored choice.
  std::optional<QString> screen;
  // --web-port: the web console on this port for this run, whatever the settings say.
  std::optional<int> webPort;
};

// What the input last handed to the show, for the web console.
struct InputSeen {
  std::uint64_t artNetFrames = 0;
  std::uint64_t sacnFrames = 0;
  std::int64_t lastUs = 0;  // the last frame from a desk; 0: none yet
  DmxProtocol protocol = DmxProtocol::ArtNet;
  std::uint32_t source = 0;
  int sacnPriority = -1;           // of the source in control when the frame came; -1 for Art-Net
  std::array<int, 8> footprint{};  // -1 where the frame did not carry the slot
};

// Puts the program together: the settings file, the network input, the show and the window, and
// the flows between them (start-up, CONFIG, closing).
class Player : public QObject, private PlacementStore, private InputGate, private rdm::RdmDevice {
  Q_OBJECT
  friend struct PlayerProbe;  // tests read the private state
  friend class ConsoleLink;   // the web console reads the status and applies changes

 public:
  explicit Player(PlayerOptions options);
  ~Player() override;

  MainWindow& Window() { return *window_; }
  Show& Decisions() { return *show_; }
  ArtNetSource& ArtNet() { return artNet_; }
  SacnSource& Sacn() { return sacn_; }
  // Binds the input a second after start.
  QTimer& ConnectTimer() { return connectTimer_; }
  // Keeps the input bound while addresses come and go.
  QTimer& RetryTimer() { return retryTimer_; }
  QTimer& IdentifyTimer() { return identifyTimer_; }
  ScreenPlacement& Screens() { return *screens_; }
  PointerHider& Pointer() { return *pointer_; }
  // The RDM responder the Art-Net node answers with.
  rdm::RdmResponder& Rdm() { return *rdm_; }

  // Rebinds the input to the stored address and port; a failure leaves it unbound (the banner
  // tells the operator) until a retry succeeds.
  void RestartInput();
  // Binds what is not bound, and lets go of an address that has gone.
  void KeepInputBound();
  // CONFIG: the dialog, then save, flush and rebind (also after Cancel).
  void Configure();
  // The web console's settings change: what CONFIG's OK does. Returns the error text, or empty.
  QString ApplyConsoleSettings(const web::ConsoleSettings& settings);
  // A cue tried from the web console, refused while a desk sends; returns the refusal or empty.
  QString Preview(int video);

 private:
  void Create();
  void Close();
  void LoadNetworkSettings();
  // What CONFIG's OK does with the patch and screen chosen (the input fields set already):
  // apply, store, bind the input again.
  void ApplyConfiguration(int universe, int channel, const QString& screen);
  void SaveNetworkSettings();
  void FlushSettings();
  void ApplyInputChoice();
  NodeStatus CurrentNodeStatus() const;
  void ApplyArtAddress(const artnet::AddressResult& result,
                       const artnet::NodeProgramming& programming);
  void Identify();
  // The addresses the node answers on: the bound one, or every IPv4 one but loopback.
  QStringList NodeAddresses() const;
  void UpdateFirstRunText();
  void LoadRdmSettings();
  // rdm::RdmDevice: the desk's view of the label, patch, personality, identify and status.
  std::string Label() const override;
  bool SetLabel(const std::string& label) override;
  std::uint16_t StartAddress() const override;
  bool SetStartAddress(std::uint16_t address) override;
  std::uint8_t Personality() const override { return static_cast<std::uint8_t>(personality_); }
  bool SetPersonality(std::uint8_t personality) override;
  bool Identifying() const override;
  void SetIdentify(bool on) override;
  std::vector<rdm::StatusMessage> StatusMessages() const override;
  // Runs a change that writes the settings; false when it failed (the operator saw why).
  bool Change(const std::function<void()>& body);
  void NoteFrame(const DmxFrame& frame);
  QRect StoredPlacement() const;
  QRect LoadPlacement() override;
  void SavePlacement(const QRect& geometry) override;
  void Hold() override {
    artNet_.Hold();
    sacn_.Hold();
  }
  void Release() override {
    artNet_.Release();
    sacn_.Release();
  }

  PlayerOptions options_;
  std::unique_ptr<IniFile> settings_;
  QString bindAddress_;
  int port_ = 0;
  InputChoice input_;
  QString shortName_;
  QString longName_;
  int personality_ = 2;  // "8 channels"
  std::unique_ptr<rdm::RdmResponder> rdm_;
  ArtNetSource artNet_;
  SacnSource sacn_;
  QTimer connectTimer_;
  QTimer retryTimer_;
  QTimer identifyTimer_;
  std::unique_ptr<MainWindow> window_;
  // After the window: it drives the engine that the window's video area owns.
  std::unique_ptr<ShowView> tracedView_;
  std::unique_ptr<Show> show_;
  // After the show, which they read and move; a chase's codes go to the sync link.
  std::unique_ptr<SyncLink> sync_;
  std::unique_ptr<TimecodeLink> timecode_;
  ScreenPlacement* screens_ = nullptr;
  PointerHider* pointer_ = nullptr;
  InputSeen seen_;
  // Last: it reads everything above, and its threads stop before any of it goes.
  std::unique_ptr<ConsoleLink> console_;
};

}  // namespace kt
