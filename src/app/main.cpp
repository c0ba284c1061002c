#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "app/Trace.h"
#include "app/frMain.h"
#include "settings/IniFile.h"
#include "video/VlcEngine.h"

int main(int argc, char** argv) {
  // libvlc 3 cannot draw into a Wayland surface; use XWayland unless the user chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Korvane Tessaly");
  QApplication::setApplicationVersion(KT_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Full-screen video player driven by a lighting desk over Art-Net.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption mediaDir("media-dir",
                                    "Folder of the videos and nothing.jpg (default: videos/ "
                                    "beside the program).",
                                    "DIR");
  const QCommandLineOption settings(
      "settings", "Settings file (default: the program's path with \".ini\").", "FILE");
  const QCommandLineOption trace(
      "trace", "Write one time-stamped line per datagram, engine call and engine event to FILE.",
      "FILE");
  parser.addOption(mediaDir);
  parser.addOption(trace);
  parser.addOption(settings);
  parser.process(app);

  kt::MainOptions options;
  options.mediaDir = parser.isSet(mediaDir)
                         ? QDir(parser.value(mediaDir)).absolutePath()
                         : QCoreApplication::applicationDirPath() + "/videos";
  options.mediaDir += '/';
  options.settingsPath = parser.isSet(settings)
                             ? QFileInfo(parser.value(settings)).absoluteFilePath()
                             : kt::SettingsPathFor(QCoreApplication::applicationFilePath());
  options.engineFactory = kt::VlcEngineFactory();
  if (parser.isSet(trace)) {
    options.trace = kt::Trace::Open(parser.value(trace));
    if (!options.trace) {
      QTextStream(stderr) << "Cannot write the trace file " << parser.value(trace) << "\n";
      return 2;
    }
    options.engineFactory = kt::TracingEngineFactory(options.engineFactory, options.trace);
  }

  kt::TfrmMain window(std::move(options));
  window.show();
  return app.exec();
}
