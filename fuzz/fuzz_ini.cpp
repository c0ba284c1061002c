// The settings store. Input: the text of an integer, and the same bytes as a whole INI file that is
// read, written to twice and read again.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_ini: invariant broken: %s\n", what);
  std::abort();
}

// An integer text read the long way round, to compare with ParseIniInteger.
std::optional<std::int32_t> ReferenceInteger(std::string_view t) {
  t.remove_prefix(std::min(t.find_first_not_of(" \t"), t.size()));
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (t.starts_with(prefix)) {
      t.remove_prefix(prefix.size());
      base = 16;
      break;
    }
  }
  if (t.empty() || (base == 16 && t.size() > 8)) return std::nullopt;
  if (t.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") !=
      std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;  // beyond 64 bits
  if (base == 10 && magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

void CheckInteger(std::string_view text) {
  const std::optional<std::int32_t> v = kt::ParseIniInteger(text);
  Check(v == ReferenceInteger(text), "ParseIniInteger agrees with the reference");
  if (v) {
    Check(kt::ParseIniInteger(std::to_string(*v)) == v, "a value written in decimal reads back");
  }
}

struct Key {
  const char* section;
  const char* key;
  const char* sectionOtherCase;
  const char* keyOtherCase;
};
constexpr Key kKeys[] = {
    {"an", "bind", "AN", "Bind"},         {"an", "port", "An", "PORT"},
    {"an", "universe", "aN", "uniVerse"}, {"an", "channel", "AN", "CHANNEL"},
    {"form", "top", "FORM", "Top"},       {"form", "width", "Form", "WIDTH"},
    {"fuzz", "k", "FUZZ", "K"},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];
// No value can hold a line end, so this default tells a missing key from any stored value.
const QString kMissing = QStringLiteral("\n");

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  QString path;
};

Fixture& Files() {
  static Fixture f = [] {
    Fixture x;
    // Every run writes the file three times; keep that off the disk where possible.
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QDir(shm).exists() ? shm : QDir::tempPath();
    x.dir = std::make_unique<QTemporaryDir>(base + "/kt-fuzz-ini-XXXXXX");
    Check(x.dir->isValid(), "temporary folder");
    x.path = x.dir->filePath("fuzz.ini");
    return x;
  }();
  return f;
}

QByteArray Contents(const QString& path) {
  QFile f(path);
  Check(f.open(QIODevice::ReadOnly), "settings file readable");
  return f.readAll();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArray Trimmed(QByteArray s) {
  while (!s.isEmpty() && IsBlank(s.front())) s.remove(0, 1);
  while (!s.isEmpty() && IsBlank(s.back())) s.chop(1);
  return s;
}

// Whether the line holding offset `at` of `text` is a line of `key`.
bool IsLineOf(const QByteArray& text, qsizetype at, const char* key) {
  // lastIndexOf from -1 would search from the end.
  const qsizetype begin = at == 0 ? 0 : text.lastIndexOf('\n', at - 1) + 1;
  qsizetype end = text.indexOf('\n', at);
  if (end < 0) end = text.size();
  const QByteArray line = text.mid(begin, end - begin);
  const qsizetype equals = line.indexOf('=');
  return equals >= 0 &&
         QString::fromUtf8(Trimmed(line.left(equals))).compare(key, Qt::CaseInsensitive) == 0;
}

// Whether `after` is `before` with at most the inside of one line replaced, and something
// inserted: every other line of `before` is kept byte for byte.
bool OneLineEdit(const QByteArray& before, const QByteArray& after, const char* key,
                 bool prefixFirst) {
  const qsizetype limit = std::min(before.size(), after.size());
  qsizetype p = 0;
  qsizetype s = 0;
  auto prefix = [&] {
    while (p + s < limit && before[p] == after[p]) ++p;
  };
  auto suffix = [&] {
    while (p + s < limit && before[before.size() - 1 - s] == after[after.size() - 1 - s]) ++s;
  };
  if (prefixFirst) {
    prefix();
    suffix();
  } else {
    suffix();
    prefix();
  }
  const QByteArray removed = before.mid(p, before.size() - s - p);
  if (removed.isEmpty()) return true;
  return !removed.contains('\n') && IsLineOf(before, p, key);
}

void CheckEdit(const QByteArray& before, const QByteArray& after, const Key& k) {
  Check(OneLineEdit(before, after, k.key, true) || OneLineEdit(before, after, k.key, false),
        "a write keeps every other line byte for byte");
}

bool SameKey(const Key& a, const Key& b) {
  return QString(a.section).compare(b.section, Qt::CaseInsensitive) == 0 &&
         QString(a.key).compare(b.key, Qt::CaseInsensitive) == 0;
}

struct Reads {
  QString text[kKeyCount];
};

// Every lookup reads the whole file: the thorough checks run on the original text only.
Reads ReadAll(const kt::IniFile& ini, bool thorough) {
  Reads r;
  for (int i = 0; i < kKeyCount; ++i) {
    const Key& k = kKeys[i];
    r.text[i] = ini.ReadString(k.section, k.key, kMissing);
    if (!thorough) continue;
    Check(ini.ReadString(k.sectionOtherCase, k.keyOtherCase, kMissing) == r.text[i],
          "names match without regard to case");
    Check(r.text[i] == kMissing || r.text[i].size() <= 2047, "at most 2047 characters");
    const std::int32_t def = -12345;
    const std::int32_t expected =
        r.text[i] == kMissing ? def : kt::ParseIniInteger(r.text[i].toStdString()).value_or(def);
    Check(ini.ReadInteger(k.section, k.key, def) == expected, "ReadInteger parses ReadString");
  }
  return r;
}

// After writing key `written`, every other key reads as it did.
void CheckOthersKept(const Reads& before, const Reads& after, const Key& written) {
  for (int i = 0; i < kKeyCount; ++i) {
    if (SameKey(kKeys[i], written)) continue;
    Check(after.text[i] == before.text[i], "a write leaves the other keys' values");
  }
}

std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckInteger(std::string_view(reinterpret_cast<const char*>(data), size));

  const Fixture& fx = Files();
  const QByteArray original(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    QFile f(fx.path);
    Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "settings file writable");
    Check(f.write(original) == original.size(), "settings file written");
  }
  kt::IniFile ini(fx.path);
  const Reads first = ReadAll(ini, true);

  // The keys and values written are picked by the input, so the fuzzer steers them too.
  const std::uint32_t h = Hash(data, size);
  const Key& stringKey = kKeys[h % kKeyCount];
  const Key& intKey = kKeys[(h >> 8) % kKeyCount];
  QString token;
  for (std::size_t i = 0; i < size && token.size() < 24; ++i) {
    const char c = static_cast<char>(data[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
        c == ':' || c == '-') {
      token += QChar(c);
    }
  }
  const auto number = static_cast<std::int32_t>(h * 2654435761u);

  ini.WriteString(stringKey.section, stringKey.key, token);
  const QByteArray second = Contents(fx.path);
  CheckEdit(original, second, stringKey);
  const Reads afterString = ReadAll(ini, false);
  Check(afterString.text[&stringKey - kKeys] == token, "a written string reads back");
  CheckOthersKept(first, afterString, stringKey);

  ini.WriteInteger(intKey.section, intKey.key, number);
  CheckEdit(second, Contents(fx.path), intKey);
  const Reads afterInteger = ReadAll(ini, false);
  Check(ini.ReadInteger(intKey.section, intKey.key, number ^ 1) == number,
        "a written integer reads back");
  CheckOthersKept(afterString, afterInteger, intKey);
  return 0;
}
