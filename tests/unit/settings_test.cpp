#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "settings/IniFile.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kt {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

#ifdef Q_OS_WIN
const std::string kNewLine = "\r\n";
#else
const std::string kNewLine = "\n";
#endif

void Put(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

std::string Get(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll().toStdString();
}

// Each line followed by the line end.
std::string Joined(std::initializer_list<std::string> lines, const std::string& lineEnd) {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  return text;
}

QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::string WriteError(IniFile& ini) {
  try {
    ini.WriteInteger("an", "port", 1);
  } catch (const SettingsWriteError& e) {
    return e.what();
  }
  return "<no error>";
}

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

TEST_F(IniFileTest, ReadsIntegersAsThePrivateProfileFunctionsDo) {
  constexpr std::int32_t kDef = -7;
  struct Row {
    std::string lines;                     // under [an]
    std::optional<std::int32_t> expected;  // nothing: the default
  };
  const std::vector<Row> rows = {
      {"port=0x1936", 6454},
      {"port=0X1936", 6454},
      {"port=$1936", 6454},
      {"port=x1936", 6454},
      {"port=X1936", 6454},
      {"port=abc", {}},
      {"port=70000", 70000},
      {"port=-0x10", -16},
      {"port=+12", 12},
      {"port=0012", 12},
      {"port=$FFFFFFFF", -1},
      {"port=-$FFFFFFFF", 1},
      {"port=$80000000", kMin},
      {"port=-$80000000", kMin},
      {"port=$0000ffff", 65535},
      {"port=2147483647", kMax},
      {"port=-2147483648", kMin},
      {"port=2147483648", {}},
      {"port=-2147483649", {}},
      {"port=99999999999999999999999", {}},
      {"port=$123456789", {}},
      {"port=0x000000001", {}},
      {"port=", {}},
      {"port=-", {}},
      {"port=$", {}},
      {"port=0x", {}},
      {"port=- 12", {}},
      {"port=--12", {}},
      {"port=12abc", {}},
      {"port=1e3", {}},
      {"port=00x12", {}},
      {"port=0x-12", {}},
      {"port=$12G", {}},
      {"port=1 2", {}},
      // The file trims the value and drops matching quotes; the number keeps what is inside.
      {"port =   42  ", 42},
      {"port=\"42\"", 42},
      {"port='42'", 42},
      {"port=\"  42\"", 42},
      {"port=\"42 \"", {}},
      {"port=\"42'", {}},
      {"port=\"\"", {}},
      // The first of duplicate keys wins, even when it holds nothing usable.
      {"port=1\nport=2", 1},
      {"PORT=3\nport=4", 3},
      {"port=\nport=5", {}},
      {"port=abc\nport=5", {}},
      // Not the key.
      {"portx=5", {}},
      {"; port=5", {}},
      {"port5", {}},
      // The stored text is cut to 2047 characters before it is read.
      {"port=" + std::string(2046, '0') + "5", 5},
      {"port=" + std::string(2047, '0') + "5", 0},
  };
  const QString path = Path("table.ini");
  const IniFile ini(path);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines.substr(0, 60));
    Put(path, "[form]\nport=111\n[an]\n" + row.lines + "\n[more]\nport=222\n");
    EXPECT_EQ(ini.ReadInteger("an", "port", kDef), row.expected.value_or(kDef));
  }
}

TEST(ParseIniInteger, GivesNothingRatherThanAValue) {
  EXPECT_EQ(ParseIniInteger(" \t-0x10"), -16);
  EXPECT_EQ(ParseIniInteger("0"), 0);
  EXPECT_EQ(ParseIniInteger(""), std::nullopt);
  EXPECT_EQ(ParseIniInteger("abc"), std::nullopt);
  EXPECT_EQ(ParseIniInteger("12 "), std::nullopt);
  EXPECT_EQ(ParseIniInteger(std::string_view("12\0", 3)), std::nullopt);
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefaults) {
  const IniFile missing(Path("none.ini"));
  EXPECT_EQ(missing.ReadString("an", "bind", "0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(missing.ReadInteger("an", "port", 6454), 6454);

  Put(Path("s.ini"), "top=5\n[form]\ntop=5\n[an]\nbind=1.2.3.4\n");
  const IniFile ini(Path("s.ini"));
  EXPECT_EQ(ini.ReadInteger("form", "left", 0), 0);
  EXPECT_EQ(ini.ReadInteger("an", "top", 9), 9) << "a key of another section";
  EXPECT_EQ(ini.ReadInteger("", "top", 9), 9) << "lines before the first section";
  EXPECT_EQ(ini.ReadString("nothere", "bind", "0.0.0.0"), "0.0.0.0");

  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
  const IniFile folder(Path("folder.ini"));
  EXPECT_EQ(folder.ReadString("an", "bind", "0.0.0.0"), "0.0.0.0");
}

TEST_F(IniFileTest, ReadsStringsTrimmedAndUnquoted) {
  Put(Path("s.ini"),
      "[an]\n"
      "  bind =  \"10.0.0.5\"  \n"
      "name= 'it''s' \n"
      "half=\"open\n"
      "empty=\n"
      "utf8=Bühne ✓\n"
      "long=" +
          std::string(3000, 'x') + "\n");
  const IniFile ini(Path("s.ini"));
  EXPECT_EQ(ini.ReadString("an", "bind", "-"), "10.0.0.5");
  EXPECT_EQ(ini.ReadString("an", "name", "-"), "it''s");
  EXPECT_EQ(ini.ReadString("an", "half", "-"), "\"open");
  EXPECT_EQ(ini.ReadString("an", "empty", "-"), "") << "a key that is there is not missing";
  EXPECT_EQ(ini.ReadString("an", "utf8", "-"), QString::fromUtf8("Bühne ✓"));
  EXPECT_EQ(ini.ReadString("an", "long", "-"), QString(2047, 'x'));
}

TEST_F(IniFileTest, LooksUpSectionsAndKeysWithoutRegardToCase) {
  Put(Path("s.ini"), "[AN]\nPort = 5\n");
  IniFile ini(Path("s.ini"));
  EXPECT_EQ(ini.ReadInteger("an", "port", 0), 5);
  EXPECT_EQ(ini.ReadString("An", "PORT", "-"), "5");
  ini.WriteInteger("an", "PORT", 6);
  EXPECT_EQ(Get(Path("s.ini")), "[AN]\nPort = 6\n");
}

TEST_F(IniFileTest, FirstWriteCreatesTheFileAndIntegersAreWrittenInDecimal) {
  IniFile ini(Path("new.ini"));
  ini.WriteString("an", "bind", "192.168.1.20");
  ini.WriteInteger("an", "port", -16);
  ini.WriteInteger("form", "top", kMin);
  EXPECT_EQ(
      Get(Path("new.ini")),
      Joined({"[an]", "bind=192.168.1.20", "port=-16", "[form]", "top=-2147483648"}, kNewLine));
  EXPECT_EQ(ini.ReadString("an", "bind", "-"), "192.168.1.20");
  EXPECT_EQ(ini.ReadInteger("an", "port", 0), -16);
  EXPECT_EQ(ini.ReadInteger("form", "top", 0), kMin);
}

TEST_F(IniFileTest, WriteLeavesEveryOtherByteInPlace) {
  for (const std::string n : {"\n", "\r\n"}) {
    SCOPED_TRACE(n == "\n" ? "LF" : "CRLF");
    const QString path = Path("keep.ini");
    Put(path, Joined({"\xEF\xBB\xBF; hand-written \xFF not UTF-8", "[form]", "top=10",
                      "; note = not a key", "", "[empty]", "; nothing yet", "[an]",
                      "  Bind = \"10.0.0.5\"  ", "port=6454", "; desk in the booth", "", "[extra]"},
                     n) +
                  "misc=1");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("an", "bind", "-"), "10.0.0.5");
    EXPECT_EQ(ini.ReadInteger("an", "port", 0), 6454);
    EXPECT_EQ(ini.ReadInteger("extra", "misc", 0), 1);

    ini.WriteInteger("an", "port", 7000);
    ini.WriteString("an", "bind", "10.0.0.9");
    ini.WriteInteger("an", "channel", 12);
    ini.WriteInteger("form", "width", -5);
    ini.WriteString("empty", "k", "v");
    ini.WriteInteger("extra", "other", 2);
    ini.WriteInteger("new", "x", 1);

    EXPECT_EQ(Get(path), Joined({"\xEF\xBB\xBF; hand-written \xFF not UTF-8",
                                 "[form]",
                                 "top=10",
                                 "width=-5",
                                 "; note = not a key",
                                 "",
                                 "[empty]",
                                 "k=v",
                                 "; nothing yet",
                                 "[an]",
                                 "  Bind = 10.0.0.9",
                                 "port=7000",
                                 "channel=12",
                                 "; desk in the booth",
                                 "",
                                 "[extra]",
                                 "misc=1",
                                 "other=2",
                                 "[new]",
                                 "x=1"},
                                n));
    EXPECT_EQ(Entries(dir_.path()), QStringList{"keep.ini"});
  }
}

TEST_F(IniFileTest, WritesTheFirstOfDuplicateKeys) {
  Put(Path("s.ini"), "[an]\nport=1\nport=2\n");
  IniFile ini(Path("s.ini"));
  ini.WriteInteger("an", "port", 3);
  EXPECT_EQ(Get(Path("s.ini")), "[an]\nport=3\nport=2\n");
  EXPECT_EQ(ini.ReadInteger("an", "port", 0), 3);
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddLines) {
  Put(Path("s.ini"), "[an]\nbind=1.2.3.4\n[form]\ntop=5\n");
  IniFile ini(Path("s.ini"));
  ini.WriteString("an", "bind", "9.9.9.9\r\n[form]\ntop=99");
  EXPECT_EQ(ini.ReadInteger("form", "top", 0), 5);
  EXPECT_EQ(Get(Path("s.ini")), "[an]\nbind=9.9.9.9  [form] top=99\n[form]\ntop=5\n");
}

TEST_F(IniFileTest, GarbageFileReadsAsDefaultsAndAWriteKeepsIt) {
  std::mt19937 random(1936);
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += char(random() % 256);
  garbage += "[a";  // ends inside a line
  Put(Path("g.ini"), garbage);
  IniFile ini(Path("g.ini"));
  EXPECT_EQ(ini.ReadString("an", "bind", "0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(ini.ReadInteger("an", "port", 6454), 6454);

  ini.WriteInteger("an", "port", 99);
  const std::string written = Get(Path("g.ini"));
  EXPECT_EQ(written.substr(0, garbage.size()), garbage);
  EXPECT_EQ(ini.ReadInteger("an", "port", 6454), 99);
}

TEST_F(IniFileTest, RefusedWriteNamesTheFullPathAndCreatesNothing) {
  Put(Path("plain"), "not a folder");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
  const std::string prefix = "Unable to write to ";
  for (const char* name : {"plain/settings.ini", "missing/settings.ini", "folder.ini"}) {
    SCOPED_TRACE(name);
    IniFile ini(Path(name));
    EXPECT_EQ(WriteError(ini), prefix + Path(name).toStdString());
    EXPECT_THROW(ini.WriteString("an", "bind", "1.2.3.4"), SettingsWriteError);
  }
  EXPECT_EQ(Get(Path("plain")), "not a folder");
  EXPECT_TRUE(QDir(Path("folder.ini")).isEmpty());
  EXPECT_EQ(Entries(dir_.path()), (QStringList{"folder.ini", "plain"}));

  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  IniFile relative("plain/settings.ini");
  const std::string error = WriteError(relative);
  QDir::setCurrent(before);
  EXPECT_EQ(error, prefix + QFileInfo(Path("plain/settings.ini")).absoluteFilePath().toStdString());
}

#ifdef Q_OS_UNIX
// Stands in for a full disk: the file-size limit refuses writes even to root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string original =
      "[an]\nbind=10.0.0.5\nport=6454\n; " + std::string(8000, '#') + "\n[form]\ntop=1\n";
  Put(Path("s.ini"), original);
  IniFile ini(Path("s.ini"));
  std::string error;
  {
    const FileSizeLimit limit(4096);
    error = WriteError(ini);
  }
  EXPECT_EQ(error, "Unable to write to " + Path("s.ini").toStdString());
  EXPECT_EQ(Get(Path("s.ini")), original);
  EXPECT_EQ(Entries(dir_.path()), QStringList{"s.ini"});
}

TEST_F(IniFileTest, ReadOnlyFileOrFolderRefusesTheWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits refuse nothing to root";
  Put(Path("ro.ini"), "[an]\nport=1\n");
  ASSERT_TRUE(QFile::setPermissions(Path("ro.ini"), QFile::ReadOwner));
  IniFile readOnly(Path("ro.ini"));
  EXPECT_EQ(WriteError(readOnly), "Unable to write to " + Path("ro.ini").toStdString());
  EXPECT_EQ(readOnly.ReadInteger("an", "port", 0), 1);

  ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
  const QString inLocked = Path("locked/s.ini");
  Put(inLocked, "[an]\nport=2\n");
  ASSERT_TRUE(QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner));
  IniFile locked(inLocked);
  EXPECT_EQ(WriteError(locked), "Unable to write to " + inLocked.toStdString());
  EXPECT_EQ(Get(inLocked), "[an]\nport=2\n");
  QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(IniFileTest, WriteThroughALinkKeepsTheLink) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("etc"));
  Put(Path("etc/real.ini"), "[an]\nport=1\n");
  ASSERT_TRUE(QFile::link(Path("etc/real.ini"), Path("s.ini")));
  IniFile ini(Path("s.ini"));
  ini.WriteInteger("an", "port", 2);
  EXPECT_TRUE(QFileInfo(Path("s.ini")).isSymLink());
  EXPECT_EQ(Get(Path("etc/real.ini")), "[an]\nport=2\n");
}
#endif

TEST_F(IniFileTest, UpdateFileNeverThrows) {
  IniFile missing(Path("none.ini"));
  EXPECT_NO_THROW(missing.UpdateFile());
  IniFile blocked(Path("none/none.ini"));
  EXPECT_NO_THROW(blocked.UpdateFile());
}

TEST(SettingsPathFor, DropsAnExeSuffixAndAddsIni) {
  const std::vector<std::pair<QString, QString>> rows = {
      {"/a/b/korvane-tessaly", "/a/b/korvane-tessaly.ini"},
      {"C:/x/Player.EXE", "C:/x/Player.ini"},
      {"D:\\Show\\player.exe", "D:\\Show\\player.ini"},
      {"/opt/kt.exe.d/run", "/opt/kt.exe.d/run.ini"},
      {"/opt/player.exe.exe", "/opt/player.exe.ini"},
  };
  for (const auto& [exe, ini] : rows) EXPECT_EQ(SettingsPathFor(exe), ini) << exe.toStdString();
}

}  // namespace
}  // namespace kt
