// Command-line options of the real program.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// What one run left behind. A status of -1 stands for no usable exit code: the program did not
// start, ran past the time limit or crashed. In the first two cases output is empty too.
struct Outcome {
  int status;
  QString output;
};

// withDisplay false: DISPLAY and WAYLAND_DISPLAY unset, or DISPLAY set to `display`.
Outcome RunPlayer(const QStringList& args, bool withDisplay, const QString& display = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!withDisplay) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // A platform inherited from the caller, such as offscreen, would let Qt start without any
    // display, and the cases that expect a failure would not meet one.
    env.remove("QT_QPA_PLATFORM");
    if (!display.isEmpty()) env.insert("DISPLAY", display);
  }
  p.setProcessEnvironment(env);
  // Errors and normal output arrive as one text, so the tests can search for a message whichever
  // stream it went to.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(KT_PLAYER_EXE, args);
  // After 30 seconds the run is given up; p's destructor then kills a program still running.
  if (!p.waitForFinished(30000)) return {-1, {}};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromLocal8Bit(p.readAll())};
}

TEST(Cli, HelpAndVersionAnswerWithoutADisplay) {
  const Outcome help = RunPlayer({"--help"}, false);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--media-dir", "--settings", "--version"}) {
    EXPECT_TRUE(help.output.contains(option)) << option;
  }
  const Outcome version = RunPlayer({"--version"}, false);
  EXPECT_EQ(version.status, 0);
  // Since the streams are merged, a warning printed ahead of the version fails this as well.
  EXPECT_TRUE(version.output.startsWith("Korvane Tessaly ")) << version.output.toStdString();
}

TEST(Cli, FixtureProfilesNeedNoDisplay) {
  QTemporaryDir dir;
  const Outcome r = RunPlayer({"--write-fixtures", dir.path()}, false);
  EXPECT_EQ(r.status, 0) << r.output.toStdString();
  EXPECT_TRUE(QFile::exists(dir.filePath("Korvane-Tessaly.qxf"))) << r.output.toStdString();
}

// Qt would abort (status 134) with advice to reinstall; the program says what is missing.
TEST(Cli, WithoutADisplayTheProgramSaysSoAndFails) {
  struct Case {
    const char* name;
    QStringList args;
    QString display;  // empty: unset
    const char* says;
  };
  const Case cases[] = {
      {"--list-screens, no DISPLAY", {"--list-screens"}, {}, "DISPLAY and WAYLAND_DISPLAY"},
      {"a start, no DISPLAY", {}, {}, "DISPLAY and WAYLAND_DISPLAY"},
      {"--list-screens, no server there",
       {"--list-screens"},
       ":987",
       "cannot open the display :987"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = RunPlayer(c.args, false, c.display);
    EXPECT_EQ(r.status, 1) << r.output.toStdString();  // -1 would be a crash or an abort
    EXPECT_TRUE(r.output.contains(c.says)) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains("Reinstalling")) << r.output.toStdString();
  }
}

TEST(Cli, UnknownOptionIsRefused) {
  // The environment is passed on unchanged, so the helper adds no display failure of its own;
  // finding the option's name in the output ties the refusal to it.
  const Outcome r = RunPlayer({"--no-such-option"}, true);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.output.contains("no-such-option")) << r.output.toStdString();
}

}  // namespace
