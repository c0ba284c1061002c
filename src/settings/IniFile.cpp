#include "settings/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <limits>
#include <string>

namespace kt {

namespace {

// GetPrivateProfileString hands back at most this many characters (a 2048-character buffer).
constexpr qsizetype kMaxValueLength = 2047;
// A settings file is a few hundred bytes; anything this large is not ours, and reading it whole
// on every lookup could exhaust memory.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

struct Span {
  qsizetype begin = 0;
  qsizetype end = 0;
};

Span Trimmed(const QByteArray& data, Span s) {
  while (s.begin < s.end && IsBlank(data[s.begin])) ++s.begin;
  while (s.end > s.begin && IsBlank(data[s.end - 1])) --s.end;
  return s;
}

QString Decode(const QByteArray& data, Span s) {
  return QString::fromUtf8(data.constData() + s.begin, s.end - s.begin);
}

bool SameName(const QByteArray& data, Span s, const QString& name) {
  return Decode(data, s).compare(name, Qt::CaseInsensitive) == 0;
}

// Where one key of one section sits in the raw bytes of the file. Only the first section of a
// name counts, and in it the first line of the key, as with the private-profile functions.
struct Location {
  bool sectionFound = false;
  // Offset where a new key line goes: after the section's last key line, or after its header.
  qsizetype insertAt = 0;
  // Whether the line before insertAt lacks a line end (the file's last line).
  bool insertNeedsLineEnd = false;
  bool keyFound = false;
  Span value;             // trimmed value
  qsizetype lineEnd = 0;  // end of the key line, before its line end
};

Location Locate(const QByteArray& data, const QString& section, const QString& key) {
  Location loc;
  bool inSection = false;
  qsizetype pos = data.startsWith(kUtf8Bom) ? qsizetype(sizeof kUtf8Bom - 1) : 0;
  while (pos < data.size()) {
    const qsizetype newline = data.indexOf('\n', pos);
    const qsizetype end = newline < 0 ? data.size() : newline;
    const qsizetype next = newline < 0 ? data.size() : newline + 1;
    qsizetype contentEnd = end;
    if (contentEnd > pos && data[contentEnd - 1] == '\r') --contentEnd;
    const Span line = Trimmed(data, {pos, contentEnd});

    if (line.begin < line.end && data[line.begin] == '[') {
      const qsizetype close = data.lastIndexOf(']', line.end - 1);
      if (close > line.begin) {
        if (inSection) break;
        if (!loc.sectionFound && SameName(data, Trimmed(data, {line.begin + 1, close}), section)) {
          inSection = loc.sectionFound = true;
          loc.insertAt = next;
          loc.insertNeedsLineEnd = newline < 0;
        }
        pos = next;
        continue;
      }
    }
    if (inSection && line.begin < line.end && data[line.begin] != ';') {
      const qsizetype equals = data.indexOf('=', line.begin);
      if (equals >= 0 && equals < line.end) {
        const Span name = Trimmed(data, {line.begin, equals});
        if (name.begin < name.end) {
          loc.insertAt = next;
          loc.insertNeedsLineEnd = newline < 0;
          if (!loc.keyFound && SameName(data, name, key)) {
            loc.keyFound = true;
            loc.value = Trimmed(data, {equals + 1, line.end});
            loc.lineEnd = contentEnd;
          }
        }
      }
    }
    pos = next;
  }
  return loc;
}

QByteArray LineEndOf(const QByteArray& data) {
  const qsizetype newline = data.indexOf('\n');
  if (newline < 0) {
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
  }
  return newline > 0 && data[newline - 1] == '\r' ? "\r\n" : "\n";
}

QByteArray WithValue(QByteArray data, const QString& section, const QString& key,
                     const QString& value) {
  QByteArray text = value.toUtf8();
  // A line break in a value would start new lines of its own, even a section.
  text.replace('\r', ' ').replace('\n', ' ');
  const Location loc = Locate(data, section, key);
  if (loc.keyFound) {
    return data.replace(loc.value.begin, loc.lineEnd - loc.value.begin, text);
  }
  const QByteArray eol = LineEndOf(data);
  const QByteArray keyLine = key.toUtf8() + '=' + text + eol;
  if (loc.sectionFound) {
    return data.insert(loc.insertAt, loc.insertNeedsLineEnd ? eol + keyLine : keyLine);
  }
  if (!data.isEmpty() && !data.endsWith('\n')) data += eol;
  return data + '[' + section.toUtf8() + ']' + eol + keyLine;
}

// Missing, unreadable or unlikely files all read as empty, so every lookup gives its default.
QByteArray ReadAllOrNothing(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() > kMaxFileSize) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // read(n) reserves n bytes up front: ask for the size measured above, not for the limit.
  QByteArray data = file.read(std::min(info.size(), kMaxFileSize) + 1);
  return data.size() > kMaxFileSize ? QByteArray() : data;
}

}  // namespace

SettingsWriteError::SettingsWriteError(const QString& path)
    : std::runtime_error(
          ("Unable to write to " + QFileInfo(path).absoluteFilePath()).toStdString()) {}

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view digits = text.substr(i);
  std::uint32_t magnitude = 0;
  if (digits.starts_with("0x") || digits.starts_with("0X") || digits.starts_with('$') ||
      digits.starts_with('x') || digits.starts_with('X')) {
    digits.remove_prefix(digits.front() == '0' ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    for (const char c : digits) {
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      magnitude = magnitude << 4 | digit;
    }
  } else {
    if (digits.empty()) return std::nullopt;
    const std::uint64_t limit =
        std::uint64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + std::uint64_t(c - '0');
      if (value > limit) return std::nullopt;
    }
    magnitude = static_cast<std::uint32_t>(value);
  }
  return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

QString SettingsPathFor(const QString& executablePath) {
  QString base = executablePath;
  if (base.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) base.chop(4);
  return base + QLatin1String(".ini");
}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const QByteArray data = ReadAllOrNothing(path_);
  const Location loc = Locate(data, section, key);
  if (!loc.keyFound) return def;
  Span value = loc.value;
  if (value.end - value.begin >= 2 && (data[value.begin] == '"' || data[value.begin] == '\'') &&
      data[value.end - 1] == data[value.begin]) {
    ++value.begin;
    --value.end;
  }
  QString text = Decode(data, value);
  if (text.size() > kMaxValueLength) {
    text.truncate(kMaxValueLength);
    if (text.back().isHighSurrogate()) text.chop(1);
  }
  return text;
}

std::int32_t IniFile::ReadInteger(const QString& section, const QString& key,
                                  std::int32_t def) const {
  const std::string text = ReadString(section, key, QString()).toStdString();
  return ParseIniInteger(text).value_or(def);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  // QSaveFile writes through a symbolic link to its target, so check what it will replace.
  QFileInfo target(path_);
  for (int depth = 0; depth < 128 && target.isSymLink(); ++depth) {
    target.setFile(target.symLinkTarget());
  }
  const QFileInfo folder(target.absolutePath());
  // A rename replaces a read-only file without asking, and a missing folder is not created.
  const bool exists = target.exists() || target.isSymLink();
  if ((exists && (!target.isFile() || !target.isWritable())) || !folder.isDir() ||
      !folder.isWritable()) {
    throw SettingsWriteError(path_);
  }

  QByteArray data;
  if (exists) {
    // Rewriting a file we could not read whole would lose what we did not read.
    QFile current(target.absoluteFilePath());
    if (target.size() > kMaxFileSize || !current.open(QIODevice::ReadOnly)) {
      throw SettingsWriteError(path_);
    }
    data = current.readAll();
    if (current.error() != QFileDevice::NoError) throw SettingsWriteError(path_);
  }
  data = WithValue(std::move(data), section, key, value);

  // commit() misses a failure of its own final flush and renames the cut-short file into place
  // (Qt 6.4), so flush and check first.
  QSaveFile out(path_);
  if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.flush() ||
      !out.commit()) {
    throw SettingsWriteError(path_);
  }
}

void IniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) {
  WriteString(section, key, QString::number(value));
}

// QSaveFile has already synced and renamed the file by the time a write returns.
void IniFile::UpdateFile() {}

}  // namespace kt
