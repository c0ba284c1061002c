#include <xcb/xcb.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QThread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstring>
#include <memory>

#include "app/Folders.h"
#include "app/Player.h"
#include "app/StopSignals.h"
#include "app/Trace.h"
#include "base/ThreadPriority.h"
#include "settings/IniFile.h"
#include "show/FixtureProfiles.h"
#include "ui/ScreenPlacement.h"
#include "video/VlcEngine.h"

namespace {

struct Options {
  QCommandLineOption mediaDir{"media-dir",
                              "Folder of the videos and nothing.jpg (default: videos/ beside "
                              "the program; installed: Korvane Tessaly in the videos folder).",
                              "DIR"};
  QCommandLineOption settings{"settings",
                              "Settings file (default: the program's path with \".ini\"; "
                              "installed: korvane-tessaly/korvane-tessaly.ini in the config "
                              "folder).",
                              "FILE"};
  QCommandLineOption screen{
      "screen",
      "Fill this screen (a name or a number from --list-screens) for this run, whatever the "
      "settings say.",
      "NAME|N"};
  QCommandLineOption webPort{
      "web-port",
      "Serve the web console on this port for this run (its settings: [web] in the settings "
      "file).",
      "PORT"};
  QCommandLineOption listScreens{"list-screens",
                                 "Print the screens (number, name, geometry) and exit."};
  QCommandLineOption trace{
      "trace", "Write one time-stamped line per datagram, engine call and engine event to FILE.",
      "FILE"};
  QCommandLineOption writeFixtures{
      "write-fixtures",
      "Write the fixture profiles for lighting desks (QLC+ .qxf, GDTF) into DIR and exit.", "DIR"};

  void AddTo(QCommandLineParser& parser) const {
    parser.setApplicationDescription(
        "Full-screen video player driven by a lighting desk over Art-Net.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(mediaDir);
    parser.addOption(settings);
    parser.addOption(trace);
    parser.addOption(writeFixtures);
    parser.addOption(screen);
    parser.addOption(listScreens);
    parser.addOption(webPort);
  }
};

void Name() {
  QCoreApplication::setApplicationName("Korvane Tessaly");
  QCoreApplication::setApplicationVersion(KT_VERSION);
}

// Help, version and the fixture profiles must answer without a display.
bool NeedsNoDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* flag : {"-h", "--help", "--help-all", "-v", "--version", "-?"}) {
      if (std::strcmp(argv[i], flag) == 0) return true;
    }
    if (std::strncmp(argv[i], "--write-fixtures", 16) == 0) return true;
  }
  return false;
}

int WriteFixtures(const QString& dir) {
  QString error;
  const QStringList written = kt::WriteFixtureProfiles(dir, error);
  QTextStream out(stdout);
  for (const QString& path : written) out << path << "\n";
  if (!error.isEmpty()) {
    QTextStream(stderr) << error << "\n";
    return 1;
  }
  return 0;
}

// Qt aborts when it cannot reach the display, with advice to reinstall it: say what is missing
// instead. Empty when the display answers, or when another platform was chosen.
QString MissingDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) return {};
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) {
    return QStringLiteral(
        "Korvane Tessaly needs a graphical display, and there is none: DISPLAY and "
        "WAYLAND_DISPLAY are both unset. Start it from a graphical session (or on a virtual "
        "display such as Xvfb, with DISPLAY set).");
  }
  xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (!failed) return {};
  return QStringLiteral(
             "Korvane Tessaly cannot open the display %1 (DISPLAY): the X server is not running "
             "there, or this user may not use it.")
      .arg(QString::fromLocal8Bit(display));
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Video frames get mappings of their own when the heaps have no room for them, given back when
  // freed. Otherwise glibc, after the first one is freed, serves them from its heaps and keeps
  // what a media switch frees there: some 100 MB resident for nothing. What still lands in the
  // heaps is given back past a bound after each clip (`HeapTrim`). Set before any thread starts.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // What is smaller (a decoder's planes and buffers) stays in the heaps when freed, up to 32 MB
  // each: the next clip reuses it, where fresh pages would cost a fault each and a cue would
  // wait several milliseconds for them. Two heaps in all keep that bounded (each clip's decoder
  // threads would otherwise spread over up to 16 of them).
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
  const Options cli;
  if (NeedsNoDisplay(argc, argv)) {
    QCoreApplication core(argc, argv);
    Name();
    QCommandLineParser parser;
    cli.AddTo(parser);
    parser.process(core);  // help and version print and exit here
    return WriteFixtures(parser.value(cli.writeFixtures));
  }
  // Staying on top and placing the window need X11 (Wayland leaves both to the compositor): use
  // XWayland unless the user chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  if (const QString missing = MissingDisplay(); !missing.isEmpty()) {
    QTextStream(stderr) << missing << "\n";
    return 1;
  }
  QApplication app(argc, argv);
  Name();
  QCommandLineParser parser;
  cli.AddTo(parser);
  parser.process(app);

  if (parser.isSet(cli.listScreens)) {
    QTextStream(stdout) << kt::DescribeScreens(kt::CurrentScreens());
    return 0;
  }

  const kt::Folders folders =
      kt::ChooseFolders(QCoreApplication::applicationFilePath(), parser.value(cli.mediaDir),
                        parser.value(cli.settings));
  kt::CreateFolders(folders);
  kt::PlayerOptions options;
  options.mediaDir = folders.mediaDir;
  options.settingsPath = folders.settingsPath;
  if (parser.isSet(cli.screen)) {
    options.screen = parser.value(cli.screen);
    if (!options.screen->trimmed().isEmpty() &&
        kt::FindScreen(*options.screen, kt::CurrentScreens()) < 0) {
      QTextStream(stderr) << "Screen " << *options.screen
                          << " is not there: using the primary screen until it is\n";
    }
  }
  if (parser.isSet(cli.webPort)) {
    bool ok = false;
    const int port = parser.value(cli.webPort).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
      QTextStream(stderr) << "--web-port needs a port from 1 to 65535\n";
      return 2;
    }
    options.webPort = port;
  }
  // The engine lives as long as the program: its close need not unload libvlc's plug-ins.
  options.engineFactory = kt::VlcEngineFactory(kt::VlcTeardown::LeaveInstance);
  if (parser.isSet(cli.trace)) {
    options.trace = kt::Trace::Open(parser.value(cli.trace));
    if (!options.trace) {
      QTextStream(stderr) << "Cannot write the trace file " << parser.value(cli.trace) << "\n";
      return 2;
    }
    // Each libvlc call, those of the UI thread apart: a desk's change waits for them.
    options.engineFactory = kt::TracingEngineFactory(
        kt::VlcEngineFactory(
            kt::VlcTeardown::LeaveInstance,
            [trace = options.trace](const char* what, std::int64_t us) {
              const bool ui = QThread::currentThread() == qApp->thread();
              trace->Line(QString("%1 %2 %3").arg(ui ? "vlc" : "vlc-worker", what).arg(us));
            }),
        options.trace);
  }

  // The UI thread hands the desk's changes to the show: raised like the network reader, so that
  // decoding never keeps a change waiting for the processor. Threads it starts stay normal.
  kt::RaiseThisThread();
  kt::Player player(std::move(options));
  // A stop from outside (systemd, a shutdown, Ctrl-C) ends the program as CLOSE does.
  const kt::StopSignals stop([&player](int) { player.Window().Quit(); });
  player.Window().show();
  return app.exec();
}
