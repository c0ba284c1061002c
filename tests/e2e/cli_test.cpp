// Command-line options of the real program.
#include <gtest/gtest.h>

#include <QProcess>

namespace {

struct Outcome {
  int status;
  QString output;
};

Outcome RunPlayer(const QStringList& args, bool withDisplay) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!withDisplay) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
  }
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(KT_PLAYER_EXE, args);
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
  EXPECT_TRUE(version.output.startsWith("Korvane Tessaly ")) << version.output.toStdString();
}

TEST(Cli, UnknownOptionIsRefused) {
  const Outcome r = RunPlayer({"--no-such-option"}, true);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.output.contains("no-such-option")) << r.output.toStdString();
}

}  // namespace
