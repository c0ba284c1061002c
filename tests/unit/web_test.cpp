// The web console's own decisions: names, content checks, cookies, sessions and the login
// throttle, password hashes, settings changes, and the media folder's uploads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <string>

#include "web/MediaLibrary.h"
#include "web/Password.h"
#include "web/Requests.h"
#include "web/Sessions.h"
#include "web/SettingsForm.h"

namespace kt::web {
namespace {

using namespace std::string_literals;

// In this table the number 0 stands for a refusal, which works because 0 can never be a valid
// result: "0.mp4" is itself among the refused rows. An accepted name comes back split, with its
// extension in lower case and with the dot, so "255.PNG" gives 255 and ".png".
TEST(WebNames, AcceptsOnlyANumberAndAKnownExtension) {
  struct Case {
    const char* text;
    int number;  // 0: refused
    const char* extension;
  };
  // The rows sit on both sides of each bound: 1 and 255 pass, 0 and 256 do not. "07.mp4" is
  // refused although 7 is in range, so a number has one spelling, and the twenty-digit name must
  // be refused rather than wrap round to a small number.
  const Case cases[] = {
      {"7.mp4", 7, ".mp4"},
      {"255.PNG", 255, ".png"},
      {"1.webm", 1, ".webm"},
      {"../x.mp4", 0, ""},
      {"..%2Fx.mp4", 0, ""},
      {"a/7.mp4", 0, ""},
      {"7.mp4/..", 0, ""},
      {"..\\7.mp4", 0, ""},
      {"0.mp4", 0, ""},
      {"256.mp4", 0, ""},
      {"07.mp4", 0, ""},
      {"7.exe", 0, ""},
      {"7", 0, ""},
      {".mp4", 0, ""},
      {"nothing.jpg", 0, ""},
      {"7.mp4.txt", 0, ""},
      {"-7.mp4", 0, ""},
      {"", 0, ""},
      {"99999999999999999999.mp4", 0, ""},
      {"7.ini", 0, ""},
  };
  for (const Case& c : cases) {
    // A new string for each case, so a text found after a refusal comes from this call and not
    // from the row before.
    std::string error;
    const auto name = ParseMediaName(c.text, error);
    if (c.number == 0) {
      EXPECT_FALSE(name) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
    } else {
      // This has to stop the test on failure, since the next two lines dereference the result.
      ASSERT_TRUE(name) << c.text << ": " << error;
      EXPECT_EQ(name->number, c.number);
      EXPECT_EQ(name->extension, c.extension);
    }
  }
}

TEST(WebNames, ChecksTheContentAgainstTheExtension) {
  // The s suffix keeps the zero bytes; as a plain C string this would end at its first byte and be
  // empty. The literal is split after \x20 because a hex escape takes in every hex digit that
  // follows, and the f of ftyp is one.
  const std::string mp4 =
      "\0\0\0\x20"
      "ftypisom\0\0\x02\0"s;
  const std::string avi = "RIFF\x10\0\0\0AVI LIST"s;
  const std::string wmv = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"s;
  const std::string mkv = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s;
  const std::string jpg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  const std::string text = "hello, this is not a video at all";
  EXPECT_TRUE(LooksLikeMedia(mp4, ".mp4"));
  // The same bytes pass as .MOV, so the extension is compared without regard to case and both
  // names share one signature.
  EXPECT_TRUE(LooksLikeMedia(mp4, ".MOV"));
  EXPECT_TRUE(LooksLikeMedia(avi, ".avi"));
  EXPECT_TRUE(LooksLikeMedia(wmv, ".wmv"));
  EXPECT_TRUE(LooksLikeMedia(mkv, ".mkv"));
  // WebM is a Matroska profile and begins with the same EBML header, so one signature serves both
  // names.
  EXPECT_TRUE(LooksLikeMedia(mkv, ".webm"));
  EXPECT_TRUE(LooksLikeMedia(jpg, ".jpg"));
  EXPECT_TRUE(LooksLikeMedia(png, ".png"));
  EXPECT_TRUE(LooksLikeMedia("\0\0\x01\xBA\x44"s, ".mpg"));
  for (const char* ext : {".mp4", ".avi", ".wmv", ".mkv", ".jpg", ".png", ".mpg"}) {
    EXPECT_FALSE(LooksLikeMedia(text, ext)) << ext;
    // Content of no bytes matches none of these types, so an empty upload cannot pass as a picture
    // or video.
    EXPECT_FALSE(LooksLikeMedia("", ext)) << ext;
  }
  // A picture renamed to a video is refused too: the engine would take it for one.
  EXPECT_FALSE(LooksLikeMedia(png, ".mp4"));
  EXPECT_FALSE(LooksLikeMedia(mp4, ".jpg"));
}

TEST(WebRequests, ReadsCookiesAndNumbers) {
  EXPECT_EQ(CookieValue("kt_session=abc", "kt_session"), "abc");
  EXPECT_EQ(CookieValue("a=1; kt_session=abc; b=2", "kt_session"), "abc");
  // The whole name has to match; a plain search for "kt_session=" would find it inside
  // "xkt_session=abc".
  EXPECT_EQ(CookieValue("xkt_session=abc", "kt_session"), "");
  EXPECT_EQ(CookieValue("kt_session", "kt_session"), "");
  EXPECT_EQ(CookieValue("", "kt_session"), "");
  // Empty parts between semicolons are skipped. An empty value gives the same answer as a missing
  // cookie, so callers cannot tell the two apart.
  EXPECT_EQ(CookieValue(";;; kt_session=;", "kt_session"), "");
  EXPECT_EQ(ParseDecimal("123", 1000), 123);
  // The second argument is the largest value allowed, so 1001 against 1000 is refused, not cut
  // down to it.
  EXPECT_FALSE(ParseDecimal("1001", 1000));
  EXPECT_FALSE(ParseDecimal("-1", 1000));
  EXPECT_FALSE(ParseDecimal("1 2", 1000));
  EXPECT_FALSE(ParseDecimal("", 1000));
  // This has more digits than 64 bits can hold. It must be refused as too large, not overflow into
  // a number below the limit.
  EXPECT_FALSE(ParseDecimal("99999999999999999999999", std::int64_t{1} << 50));
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A shared beginning is not enough: secrets of different length differ even where the shorter
  // one matches throughout.
  EXPECT_FALSE(SameSecret("abc", "abcd"));
}

TEST(WebSessions, OpensFindsAndExpires) {
  std::int64_t now = 1000;
  // Sessions reads the time through this function, which holds `now` by reference. Changing the
  // variable moves the clock, so no test here has to sleep.
  Sessions sessions([&] { return now; });
  const auto a = sessions.Open();
  const auto b = sessions.Open();
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.token, a.csrf);
  EXPECT_EQ(a.token.size(), 64u);
  ASSERT_TRUE(sessions.Find(a.token));
  EXPECT_EQ(sessions.Find(a.token)->csrf, a.csrf);
  EXPECT_FALSE(sessions.Find(""));
  // The csrf value belongs to the same session but does not work as its token.
  EXPECT_FALSE(sessions.Find(a.csrf));
  sessions.Close(a.token);
  EXPECT_FALSE(sessions.Find(a.token));
  // Use keeps a session; idleness ends it.
  now += Sessions::kIdleMs - 1;
  EXPECT_TRUE(sessions.Find(b.token));
  // This lands one millisecond past the idle limit, counted from the successful Find just above,
  // so even a session used that recently has ended.
  now += Sessions::kIdleMs + 1;
  EXPECT_FALSE(sessions.Find(b.token));
}

TEST(WebSessions, KeepsABoundedNumberDroppingTheOldest) {
  std::int64_t now = 0;
  Sessions sessions([&] { return now; });
  const auto first = sessions.Open();
  // With the first session this makes kMaxSessions + 1, one more than are kept, so one has to go.
  // The clock moves before each Open, which makes the first strictly the oldest and leaves no tie.
  for (std::size_t i = 0; i < Sessions::kMaxSessions; ++i) {
    ++now;
    sessions.Open();
  }
  EXPECT_FALSE(sessions.Find(first.token));
}

TEST(WebSessions, SlowsLoginsAfterFailuresPerAddress) {
  std::int64_t now = 0;
  Sessions sessions([&] { return now; });
  const std::uint32_t desk = 0x0a000001, other = 0x0a000002;
  EXPECT_EQ(sessions.LoginWaitMs(desk), 0);
  // The wait starts at one second and doubles with each failure: 1000, 2000, up to 32000. The
  // seventh would be 64000 and is held at 60000, where the eighth stays too.
  std::int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::int64_t wait : expected) {
    sessions.LoginFailed(desk);
    EXPECT_EQ(sessions.LoginWaitMs(desk), wait);
    // Waiting exactly the given time lets the address try again but does not forget its failures;
    // otherwise the next wait would be 1000 again and not the next in the list.
    now += wait;
    EXPECT_EQ(sessions.LoginWaitMs(desk), 0);
  }
  // Failures are counted for each address apart, so eight from `desk` cost `other` nothing.
  EXPECT_EQ(sessions.LoginWaitMs(other), 0);
  sessions.LoginFailed(desk);
  // A login that succeeds ends the wait left by the failure just before it, with no time passing
  // on the clock.
  sessions.LoginSucceeded(desk);
  EXPECT_EQ(sessions.LoginWaitMs(desk), 0);
}

TEST(WebPassword, HashesWithSaltAndChecks) {
  const std::string a = HashPassword("correct horse");
  const std::string b = HashPassword("correct horse");
  ASSERT_FALSE(a.empty());
  // A backward search from position 0 can match only there, so this asks whether the hash starts
  // with $y$, the crypt prefix of yescrypt.
  EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;
  // Each hash gets its own salt, so one password gives two different texts. Both still check below
  // because the salt is stored in the text itself.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("correct"), std::string::npos);
  EXPECT_TRUE(CheckPassword("correct horse", a));
  EXPECT_TRUE(CheckPassword("correct horse", b));
  EXPECT_FALSE(CheckPassword("correct horsE", a));
  EXPECT_FALSE(CheckPassword("", a));
  EXPECT_FALSE(CheckPassword("correct horse", ""));
  // A stored value that is the password in plain text must not match, nor may an empty or
  // malformed one: the stored side has to be a real hash.
  EXPECT_FALSE(CheckPassword("correct horse", "correct horse"));
  EXPECT_FALSE(CheckPassword("x", "$y$broken"));
}

TEST(WebSettings, RefusesWhatConfigWouldNotTakeAndNamesTheField) {
  SettingsChoices choices{{"0.0.0.0", "192.0.2.2"}, {}};
  struct Case {
    const char* body;
    const char* field;  // empty: accepted
  };
  // Numbers must be whole JSON numbers: the string "6454" and the fraction 6454.5 are refused
  // although 6454 is in range. Each range is tried at its last good value and the first bad one,
  // such as 505 and 506 for the channel.
  const Case cases[] = {
      {R"({"port":1025})", ""},
      {R"({"port":65355})", ""},
      {R"({"port":1024})", "port"},
      {R"({"port":65356})", "port"},
      {R"({"port":"6454"})", "port"},
      {R"({"port":6454.5})", "port"},
      {R"({"universe":255})", ""},
      {R"({"universe":256})", "universe"},
      {R"({"universe":-1})", "universe"},
      {R"({"channel":1})", ""},
      {R"({"channel":505})", ""},
      {R"({"channel":0})", "channel"},
      {R"({"channel":506})", "channel"},
      {R"({"sacnUniverse":63999})", ""},
      {R"({"sacnUniverse":0})", "sacnUniverse"},
      {R"({"sacnUniverse":64000})", "sacnUniverse"},
      {R"({"preroll":8})", ""},
      {R"({"preroll":9})", "preroll"},
      {R"({"bind":"192.0.2.2"})", ""},
      {R"({"bind":"10.9.9.9"})", "bind"},
      {R"({"bind":7})", "bind"},
      {R"({"protocol":"both"})", ""},
      {R"({"protocol":"dmx"})", "protocol"},
      {R"({"allow":"10.0.0.0/8; 192.168.1.20"})", ""},
      {R"({"allow":"10.0.0.300"})", "allow"},
      {R"({"allow":5})", "allow"},
      {R"({"screen":"HDMI-1"})", ""},
      {R"({"screen":5})", "screen"},
  };
  for (const Case& c : cases) {
    ConsoleSettings s;
    // The copy is taken before the call so that the whole settings object, not just the refused
    // field, can be compared afterwards.
    const ConsoleSettings before = s;
    QString field, error;
    const bool ok = ReadSettingsChange(c.body, choices, s, field, error);
    if (*c.field == 0) {
      EXPECT_TRUE(ok) << c.body << ": " << error.toStdString();
    } else {
      EXPECT_FALSE(ok) << c.body;
      EXPECT_EQ(field.toStdString(), c.field) << c.body;
      EXPECT_FALSE(error.isEmpty());
      EXPECT_EQ(s, before) << "a refused change must leave everything as it was: " << c.body;
    }
  }
  ConsoleSettings s;
  QString field, error;
  // An array is valid JSON but not an object of fields; the next line is not JSON at all. Both are
  // refused.
  EXPECT_FALSE(ReadSettingsChange("[1,2]", choices, s, field, error));
  EXPECT_FALSE(ReadSettingsChange("{", choices, s, field, error));
  // The port's text names CONFIG's own caption and range.
  ReadSettingsChange(R"({"port":1})", choices, s, field, error);
  EXPECT_EQ(error, "Art-Net port (default 6454): enter a whole number from 1025 to 65355.");
  ASSERT_TRUE(ReadSettingsChange(R"({"allow":" 10.1.2.3/8 ;192.168.1.20","channel":9})", choices, s,
                                 field, error));
  EXPECT_EQ(s.allow, "10.0.0.0/8, 192.168.1.20");
  EXPECT_EQ(s.channel, 9);
}

// Gives each test its own temporary folder with a videos folder inside, so that the settings file
// and link targets can lie outside the media folder. The folder is removed with the fixture.
class WebMedia : public ::testing::Test {
 protected:
  QString Dir() const { return dir_.path() + "/videos/"; }
  void SetUp() override { ASSERT_TRUE(QDir(dir_.path()).mkpath("videos")); }
  // Use it only with names that ParseMediaName accepts, since the result is dereferenced
  // unchecked.
  static MediaName Name(const char* text) {
    std::string error;
    return *ParseMediaName(text, error);
  }
  void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Hidden entries are included because unfinished uploads have names that start with a dot, and
  // System because Qt lists broken links only with it. QDir sorts by name, so tests can compare
  // with a fixed list.
  QStringList Everything() const {
    return QDir(Dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot);
  }
  // Sends the bytes through an upload and finishes it as if `declared` had been announced.
  QString Send(MediaLibrary& media, const char* name, const QByteArray& bytes,
               qint64 declared = -1) {
    // The result is empty on success and otherwise the text of the refusal. "write refused" is
    // this helper's own word for a Write that failed, where Finish is never reached.
    QString error;
    auto upload = media.BeginUpload(Name(name), error);
    if (!upload) return error;
    // The 5012 bytes of mp4_ go out as five pieces of 1000 and a last one of 12.
    for (qsizetype at = 0; at < bytes.size(); at += 1000) {
      if (!upload->Write(bytes.constData() + at, std::min<qsizetype>(1000, bytes.size() - at))) {
        return "write refused";
      }
    }
    return upload->Finish(declared < 0 ? bytes.size() : declared);
  }

  QTemporaryDir dir_;
  // The length 12 is given because the bytes start with zeros; without it the array would end at
  // the first one. The filler after the head only gives the file some size.
  const QByteArray mp4_ = QByteArray(
                              "\0\0\0\x20"
                              "ftypisom",
                              12) +
                          QByteArray(5000, 'v');
};

TEST_F(WebMedia, AnUploadReplacesAtOnceAndARefusedOneLeavesNothing) {
  MediaLibrary media(Dir(), dir_.path() + "/kt.ini", 1 << 20);
  Put(Dir() + "7.mp4", "old");
  EXPECT_EQ(Send(media, "7.mp4", mp4_), "");
  QFile f(Dir() + "7.mp4");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), mp4_);
  EXPECT_EQ(media.UploadedBytes(), static_cast<std::uint64_t>(mp4_.size()));

  EXPECT_TRUE(Send(media, "8.mp4", "this is text, not a video; padded to the head size")
                  .contains("not a video"));
  // 2000 bytes arrive where 5012 were announced, so Finish is what refuses this one.
  EXPECT_TRUE(Send(media, "8.mp4", mp4_.left(2000), mp4_.size()).contains("cut off"));
  {
    // Cut off without Finish: the connection went away.
    QString error;
    // The upload goes out of scope at the closing brace, and its destruction alone has to remove
    // what was written.
    auto upload = media.BeginUpload(Name("9.mp4"), error);
    ASSERT_TRUE(upload);
    upload->Write(mp4_.constData(), 100);
  }
  // Only the replaced file is left: neither refused name appeared, and no temporary file stayed
  // behind.
  EXPECT_EQ(Everything(), QStringList{"7.mp4"});
}

TEST_F(WebMedia, ALargeUploadArrivesWholeWhateverThePieces) {
  // Several of the pieces it is gathered into and written out in, and an odd end.
  QByteArray big = mp4_.left(12);
  big.reserve(17 << 20);
  // The bytes repeat every 251, a prime, so the pattern does not line up with pieces of a power of
  // two, and a lost or swapped piece changes the content. The product stays near 125 million, well
  // within an int.
  for (int i = 0; big.size() < (17 << 20) + 333; ++i) big.append(static_cast<char>(i * 7 % 251));
  MediaLibrary media(Dir(), dir_.path() + "/kt.ini", std::int64_t{1} << 30);
  // The sizes are small, one byte over a mebibyte, and several mebibytes, so pieces end at
  // different places against any fixed buffer.
  for (const qsizetype piece : {qsizetype{4096}, qsizetype{(1 << 20) + 1}, qsizetype{3 << 20}}) {
    QString error;
    auto upload = media.BeginUpload(Name("5.mp4"), error);
    ASSERT_TRUE(upload);
    for (qsizetype at = 0; at < big.size(); at += piece) {
      ASSERT_TRUE(upload->Write(big.constData() + at, std::min(piece, big.size() - at)));
    }
    ASSERT_EQ(upload->Finish(big.size()), "") << piece;
    QFile f(Dir() + "5.mp4");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a failure does not print two arrays of 17 MB.
    EXPECT_TRUE(f.readAll() == big) << piece;
  }
  // Cut off after some pieces went to the disk: nothing is kept.
  EXPECT_TRUE(Send(media, "6.mp4", big.left(5 << 20), big.size()).contains("cut off"));
  EXPECT_EQ(Everything(), QStringList{"5.mp4"});
}

TEST_F(WebMedia, RefusesWhatDoesNotFitBeforeAndWhileWriting) {
  MediaLibrary media(Dir(), dir_.path() + "/kt.ini", 4000);
  EXPECT_TRUE(media.CheckUpload(Name("7.mp4"), 4001).contains("upload limit"));
  EXPECT_TRUE(media.CheckUpload(Name("7.mp4"), -1).contains("Content-Length"));
  EXPECT_TRUE(media.CheckUpload(Name("7.mp4"), std::int64_t{1} << 50).contains("limit"));
  EXPECT_EQ(media.CheckUpload(Name("7.mp4"), 4000), "");
  // A sender that says less than it sends is stopped at the limit.
  EXPECT_EQ(Send(media, "7.mp4", mp4_, 100), "write refused");
  EXPECT_TRUE(Everything().isEmpty());
  // With the limit raised to 2^60 bytes, a length of 2^55 gets past that check and has to be
  // refused for lack of disk space.
  MediaLibrary huge(Dir(), dir_.path() + "/kt.ini", std::int64_t{1} << 60);
  EXPECT_TRUE(huge.CheckUpload(Name("7.mp4"), std::int64_t{1} << 55).contains("does not fit"));
}

TEST_F(WebMedia, NeverWritesThroughALinkOrOverTheSettings) {
  QTemporaryDir outside;
  const QString target = outside.path() + "/precious.mp4";
  Put(target, "precious");
  // The link has a valid media name, so the name check lets it through and only a look at the
  // entry itself can refuse it.
  ASSERT_TRUE(QFile::link(target, Dir() + "9.mp4"));
  // Settings kept in the media folder under a media name (a hand-made setup).
  MediaLibrary media(Dir(), Dir() + "8.mp4", 1 << 20);
  EXPECT_TRUE(media.CheckUpload(Name("9.mp4"), mp4_.size()).contains("symbolic link"));
  EXPECT_TRUE(Send(media, "9.mp4", mp4_).contains("symbolic link"));
  EXPECT_TRUE(media.Remove(Name("9.mp4")).contains("symbolic link"));
  EXPECT_TRUE(media.Rename(Name("9.mp4"), 10).contains("symbolic link"));
  // No 8.mp4 exists at this point, so the refusal goes by the settings path and not by finding a
  // file there.
  EXPECT_TRUE(media.CheckUpload(Name("8.mp4"), mp4_.size()).contains("settings file"));
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "precious");
  EXPECT_EQ(Everything(), QStringList{"9.mp4"});
}

TEST_F(WebMedia, ListsWhichFileWinsAndRenamesAndDeletes) {
  MediaLibrary media(Dir(), dir_.path() + "/kt.ini", 1 << 20);
  // Every file gets the same MP4 bytes, 4.png too, because the listing goes by names and does not
  // look inside.
  for (const char* name : {"3.mov", "3.avi", "4.png", "4.mkv", "5.mp4"}) Put(Dir() + name, mp4_);
  Put(Dir() + "notes.txt", "x");
  const QJsonArray list = media.List().value("media").toArray();
  // One entry for each number, 3, 4 and 5, not one for each file; notes.txt has no number and is
  // left out.
  ASSERT_EQ(list.size(), 3);
  const auto files = [&](int i) { return list[i].toObject().value("files").toArray(); };
  EXPECT_EQ(list[0].toObject().value("number").toInt(), 3);
  // .avi comes before .mov; any video before a still.
  EXPECT_EQ(files(0)[0].toObject().value("name").toString(), "3.avi");
  EXPECT_TRUE(files(0)[0].toObject().value("wins").toBool());
  EXPECT_FALSE(files(0)[1].toObject().value("wins").toBool());
  EXPECT_EQ(files(1)[0].toObject().value("name").toString(), "4.mkv");

  // A rename changes the number and keeps the extension, so 5.mp4 becomes 3.mp4 and can stand
  // beside 3.avi and 3.mov.
  EXPECT_TRUE(media.Rename(Name("5.mp4"), 3).isEmpty());
  // Renaming to its own number finds the file itself in the way and is refused like any other name
  // already taken.
  EXPECT_TRUE(media.Rename(Name("3.avi"), 3).contains("already exists"));
  EXPECT_TRUE(media.Rename(Name("4.png"), 256).contains("1 to 255"));
  EXPECT_TRUE(media.Rename(Name("6.mp4"), 7).contains("not in the media folder"));
  EXPECT_TRUE(media.Remove(Name("4.mkv")).isEmpty());
  EXPECT_TRUE(media.Remove(Name("4.mkv")).contains("not in the media folder"));
  QStringList expected{"3.avi", "3.mov", "3.mp4", "4.png", "notes.txt"};
  EXPECT_EQ(Everything(), expected);
}

TEST_F(WebMedia, StartUpClearsUploadsACrashCutOff) {
  Put(Dir() + ".upload-abc.part", "half");
  Put(Dir() + "1.mp4", mp4_);
  MediaLibrary media(Dir(), dir_.path() + "/kt.ini", 1 << 20);
  // The clearing is a call of its own and not part of the constructor. The half-written file is
  // hidden, so it would show in Everything if it stayed, while the finished 1.mp4 must survive.
  media.RemoveStaleUploads();
  EXPECT_EQ(Everything(), QStringList{"1.mp4"});
}

}  // namespace
}  // namespace kt::web
