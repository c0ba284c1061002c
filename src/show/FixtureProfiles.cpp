#include "show/FixtureProfiles.h"

#include <QDir>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "show/Footprint.h"

namespace kt {
namespace {

constexpr const char* kManufacturer = "Korvane";
constexpr const char* kModel = "Tessaly";
// Ours, fixed for good: desks recognise a fixture type by it when a newer file is imported.
constexpr const char* kFixtureTypeId = "18D79972-3036-492E-BB24-1100B27097AF";
constexpr const char* kGeometry = "Body";

// How a desk should see each slot, beyond what the footprint says. Per footprint range, in order.
struct DeskView {
  Slot slot;
  // QLC+: a channel preset (whose one capability covers 0 to 255), or a group whose capabilities
  // are the footprint's ranges, each with an optional capability preset.
  const char* qlcChannelPreset;
  const char* qlcGroup;
  std::array<const char*, 2> qlcCapabilityPresets;
  // GDTF: the attribute of each range; ranges that share one are channel sets of one channel
  // function, named after the slot unless a name is given here.
  std::array<const char*, 2> gdtfAttributes;
  std::array<const char*, 2> gdtfFunctionNames;
  bool snap;         // jumps, never fades: a number, a switch
  bool grandMaster;  // follows the desk's grand master
};

constexpr DeskView kDeskViews[] = {
    {Slot::Video, nullptr, "Effect", {}, {"MediaContent1", "MediaContent1"}, {}, true, false},
    {Slot::PlayPause, nullptr, "Effect", {}, {"Playmode", "Playmode"}, {}, true, false},
    {Slot::Loop, nullptr, "Effect", {}, {"Control1", "Control1"}, {}, true, false},
    {Slot::Dimmer, "IntensityDimmer", nullptr, {}, {"Dimmer"}, {}, false, true},
    {Slot::Strobe,
     nullptr,
     "Shutter",
     {"ShutterOpen", "StrobeFreqRange"},
     {"Shutter1", "Shutter1Strobe"},
     {"Open", "Strobe"},
     false,
     false},
    {Slot::Hue, nullptr, "Colour", {}, {"VideoHueShift"}, {}, false, false},
    {Slot::AudioLevel, nullptr, "Effect", {}, {"VideoSoundVolume1"}, {}, false, false},
    {Slot::NextVideo, nullptr, "Effect", {}, {"MediaContent2", "MediaContent2"}, {}, true, false},
};
static_assert(std::size(kDeskViews) == kFootprint.size());

// E1.20's slot label of each slot, for RDM's SLOT_INFO; the rest have no label of their own.
constexpr std::uint16_t kRdmSlotLabels[] = {
    rdm::kSlotUndefined, rdm::kSlotFixtureControl, rdm::kSlotFixtureControl,
    rdm::kSlotIntensity, rdm::kSlotStrobe,         rdm::kSlotHue,
    rdm::kSlotUndefined, rdm::kSlotUndefined,
};
static_assert(std::size(kRdmSlotLabels) == kFootprint.size());

// GDTF's own attribute definitions (its attribute listing) for the attributes used above.
struct GdtfAttribute {
  std::string_view name;
  const char* pretty;
  const char* featureGroup;
  const char* feature;
  const char* physicalUnit;
  const char* mainAttribute;
};

constexpr GdtfAttribute kGdtfAttributes[] = {
    {"MediaContent1", "Media Content1", "Gobo", "Media", "None", nullptr},
    {"MediaContent2", "Media Content2", "Gobo", "Media", "None", nullptr},
    {"Playmode", "Playmode", "Gobo", "Media", "None", nullptr},
    {"Control1", "Ctrl1", "Control", "Control", "None", nullptr},
    {"Dimmer", "Dim", "Dimmer", "Dimmer", "None", nullptr},
    {"Shutter1", "Sh1", "Beam", "Beam", "None", nullptr},
    {"Shutter1Strobe", "Strobe1", "Beam", "Beam", "Frequency", "Shutter1"},
    {"VideoHueShift", "Hue Shift", "Color", "HSBC_Shift", "Angle", nullptr},
    {"VideoSoundVolume1", "Volume1", "Video", "Video", "Percent", nullptr},
};

const GdtfAttribute& Attribute(std::string_view name) {
  for (const GdtfAttribute& a : kGdtfAttributes) {
    if (a.name == name) return a;
  }
  throw std::logic_error("no GDTF attribute definition");
}

QString Str(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString Num(double v) {
  return QString::number(v, 'g', 6);
}
QString Dmx(int v) {
  return QString("%1/1").arg(v);
}
QString Hex(std::uint32_t v, int digits) {
  return QString("0x%1").arg(v, digits, 16, QChar('0')).toUpper().replace("0X", "0x");
}

// ---------------------------------------------------------------------------------------------
// QLC+

void WriteQlcChannel(QXmlStreamWriter& x, const SlotFunction& f, const DeskView& view) {
  x.writeStartElement("Channel");
  x.writeAttribute("Name", Str(f.name));
  if (f.home != 0) x.writeAttribute("Default", QString::number(f.home));
  if (view.qlcChannelPreset) {
    x.writeAttribute("Preset", view.qlcChannelPreset);
    x.writeEndElement();
    return;
  }
  x.writeStartElement("Group");
  x.writeAttribute("Byte", "0");
  x.writeCharacters(view.qlcGroup);
  x.writeEndElement();
  for (std::size_t i = 0; i < f.ranges.size(); ++i) {
    const SlotRange& r = f.ranges[i];
    x.writeStartElement("Capability");
    x.writeAttribute("Min", QString::number(r.from));
    x.writeAttribute("Max", QString::number(r.to));
    if (const char* preset = view.qlcCapabilityPresets[i]) {
      x.writeAttribute("Preset", preset);
      // A frequency range carries its ends in hertz.
      if (std::string_view(preset) == "StrobeFreqRange") {
        x.writeAttribute("Res1", Num(r.physicalFrom));
        x.writeAttribute("Res2", Num(r.physicalTo));
      }
    }
    x.writeCharacters(Str(r.meaning));
    x.writeEndElement();
  }
  x.writeEndElement();
}

// ---------------------------------------------------------------------------------------------
// GDTF

void WriteGdtfAttributeDefinitions(QXmlStreamWriter& x) {
  std::vector<const GdtfAttribute*> used;
  for (const DeskView& view : kDeskViews) {
    for (const char* name : view.gdtfAttributes) {
      if (!name) continue;
      const GdtfAttribute* a = &Attribute(name);
      if (std::find(used.begin(), used.end(), a) == used.end()) used.push_back(a);
    }
  }
  x.writeStartElement("AttributeDefinitions");
  x.writeStartElement("FeatureGroups");
  std::vector<QString> groups;
  for (const GdtfAttribute* a : used) {
    if (std::find(groups.begin(), groups.end(), a->featureGroup) == groups.end()) {
      groups.push_back(a->featureGroup);
    }
  }
  for (const QString& group : groups) {
    x.writeStartElement("FeatureGroup");
    x.writeAttribute("Name", group);
    x.writeAttribute("Pretty", group);
    std::vector<QString> features;
    for (const GdtfAttribute* a : used) {
      if (group == a->featureGroup &&
          std::find(features.begin(), features.end(), a->feature) == features.end()) {
        features.push_back(a->feature);
      }
    }
    for (const QString& feature : features) {
      x.writeEmptyElement("Feature");
      x.writeAttribute("Name", feature);
    }
    x.writeEndElement();
  }
  x.writeEndElement();
  x.writeStartElement("Attributes");
  for (const GdtfAttribute* a : used) {
    x.writeEmptyElement("Attribute");
    x.writeAttribute("Name", Str(a->name));
    x.writeAttribute("Pretty", a->pretty);
    if (a->mainAttribute) x.writeAttribute("MainAttribute", a->mainAttribute);
    x.writeAttribute("Feature", QString("%1.%2").arg(a->featureGroup, a->feature));
    x.writeAttribute("PhysicalUnit", a->physicalUnit);
  }
  x.writeEndElement();
  x.writeEndElement();
}

void WriteGdtfChannel(QXmlStreamWriter& x, int offset, const SlotFunction& f,
                      const DeskView& view) {
  const QString logical = view.gdtfAttributes[0];
  const QString channelName = QString("%1_%2").arg(kGeometry, logical);
  // Ranges [first, last] that share an attribute make one channel function.
  struct Function {
    std::size_t first, last;
    QString name;
  };
  std::vector<Function> functions;
  for (std::size_t i = 0; i < f.ranges.size(); ++i) {
    if (!functions.empty() &&
        std::string_view(view.gdtfAttributes[i]) == view.gdtfAttributes[functions.back().first]) {
      functions.back().last = i;
      continue;
    }
    const char* name = view.gdtfFunctionNames[i];
    functions.push_back({i, i, name ? QString(name) : Str(f.name)});
  }

  x.writeStartElement("DMXChannel");
  x.writeAttribute("DMXBreak", "1");
  x.writeAttribute("Offset", QString::number(offset));
  for (const Function& fn : functions) {
    if (f.ranges[fn.first].from <= f.home && f.home <= f.ranges[fn.last].to) {
      x.writeAttribute("InitialFunction", QString("%1.%2.%3").arg(channelName, logical, fn.name));
    }
  }
  x.writeAttribute("Highlight", view.grandMaster ? Dmx(255) : QString("None"));
  x.writeAttribute("Geometry", kGeometry);
  x.writeStartElement("LogicalChannel");
  x.writeAttribute("Attribute", logical);
  x.writeAttribute("Snap", view.snap ? "Yes" : "No");
  x.writeAttribute("Master", view.grandMaster ? "Grand" : "None");
  x.writeAttribute("MibFade", "0");
  x.writeAttribute("DMXChangeTimeLimit", "0");
  for (const Function& fn : functions) {
    const SlotRange& first = f.ranges[fn.first];
    const SlotRange& last = f.ranges[fn.last];
    const bool holdsHome = first.from <= f.home && f.home <= last.to;
    x.writeStartElement("ChannelFunction");
    x.writeAttribute("Name", fn.name);
    x.writeAttribute("Attribute", view.gdtfAttributes[fn.first]);
    x.writeAttribute("OriginalAttribute", Str(f.name));
    x.writeAttribute("DMXFrom", Dmx(first.from));
    x.writeAttribute("Default", Dmx(holdsHome ? f.home : first.from));
    x.writeAttribute("PhysicalFrom", Num(first.physicalFrom));
    x.writeAttribute("PhysicalTo", Num(last.physicalTo));
    x.writeAttribute("RealFade", "0");
    x.writeAttribute("RealAcceleration", "0");
    for (std::size_t i = fn.first; i <= fn.last; ++i) {
      const SlotRange& r = f.ranges[i];
      x.writeEmptyElement("ChannelSet");
      x.writeAttribute("Name", Str(r.meaning));
      x.writeAttribute("DMXFrom", Dmx(r.from));
      x.writeAttribute("PhysicalFrom", Num(r.physicalFrom));
      x.writeAttribute("PhysicalTo", Num(r.physicalTo));
    }
    x.writeEndElement();
  }
  x.writeEndElement();
  x.writeEndElement();
}

// ---------------------------------------------------------------------------------------------
// Zip

std::uint32_t Crc32(const QByteArray& data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : data) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void Put16(QByteArray& out, std::uint32_t v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(QByteArray& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

QByteArray QlcFixtureDefinition() {
  QByteArray out;
  QXmlStreamWriter x(&out);
  x.setAutoFormatting(true);
  x.setAutoFormattingIndent(1);
  x.writeStartDocument();
  x.writeDTD("<!DOCTYPE FixtureDefinition>");
  x.writeStartElement("FixtureDefinition");
  x.writeDefaultNamespace("http://www.qlcplus.org/FixtureDefinition");
  x.writeStartElement("Creator");
  x.writeTextElement("Name", "Korvane Tessaly");
  x.writeTextElement("Version", "1");
  x.writeTextElement("Author", kManufacturer);
  x.writeEndElement();
  x.writeTextElement("Manufacturer", kManufacturer);
  x.writeTextElement("Model", kModel);
  // QLC+ has no media-server type.
  x.writeTextElement("Type", "Other");
  for (std::size_t i = 0; i < kFootprint.size(); ++i) {
    WriteQlcChannel(x, kFootprint[i], kDeskViews[i]);
  }
  for (const ProfileMode& mode : kProfileModes) {
    x.writeStartElement("Mode");
    x.writeAttribute("Name", mode.name);
    for (int i = 0; i < mode.channels; ++i) {
      x.writeStartElement("Channel");
      x.writeAttribute("Number", QString::number(i));
      x.writeCharacters(Str(kFootprint[i].name));
      x.writeEndElement();
    }
    x.writeEndElement();
  }
  x.writeEndElement();
  x.writeEndDocument();
  return out;
}

QByteArray GdtfDescription() {
  QByteArray out;
  QXmlStreamWriter x(&out);
  x.setAutoFormatting(true);
  x.setAutoFormattingIndent(2);
  x.writeStartDocument();
  x.writeStartElement("GDTF");
  x.writeAttribute("DataVersion", "1.2");
  x.writeStartElement("FixtureType");
  x.writeAttribute("Name", kModel);
  x.writeAttribute("ShortName", kModel);
  x.writeAttribute("LongName", QString("%1 %2").arg(kManufacturer, kModel));
  x.writeAttribute("Manufacturer", kManufacturer);
  x.writeAttribute("Description",
                   "Full-screen video player driven over Art-Net or sACN: video number, "
                   "play/pause, loop, dimmer, strobe, hue and audio level.");
  x.writeAttribute("FixtureTypeID", kFixtureTypeId);
  x.writeAttribute("Thumbnail", "");
  x.writeAttribute("RefFT", "");
  x.writeAttribute("CanHaveChildren", "No");

  WriteGdtfAttributeDefinitions(x);
  x.writeEmptyElement("Wheels");
  x.writeEmptyElement("PhysicalDescriptions");
  x.writeStartElement("Models");
  x.writeEmptyElement("Model");
  x.writeAttribute("Name", kGeometry);
  x.writeAttribute("Length", "0.3");
  x.writeAttribute("Width", "0.2");
  x.writeAttribute("Height", "0.05");
  x.writeAttribute("PrimitiveType", "Cube");
  x.writeEndElement();
  x.writeStartElement("Geometries");
  x.writeEmptyElement("Geometry");
  x.writeAttribute("Name", kGeometry);
  x.writeAttribute("Model", kGeometry);
  x.writeAttribute("Position", "{1,0,0,0}{0,1,0,0}{0,0,1,0}{0,0,0,1}");
  x.writeEndElement();

  x.writeStartElement("DMXModes");
  for (const ProfileMode& mode : kProfileModes) {
    x.writeStartElement("DMXMode");
    x.writeAttribute("Name", mode.name);
    x.writeAttribute("Geometry", kGeometry);
    x.writeStartElement("DMXChannels");
    for (int i = 0; i < mode.channels; ++i) {
      WriteGdtfChannel(x, i + 1, kFootprint[i], kDeskViews[i]);
    }
    x.writeEndElement();
    x.writeEmptyElement("Relations");
    x.writeEmptyElement("FTMacros");
    x.writeEndElement();
  }
  x.writeEndElement();

  x.writeEmptyElement("Revisions");
  x.writeEmptyElement("FTPresets");
  x.writeStartElement("Protocols");
  // Desks that match RDM devices to profiles find the mode from the personality.
  x.writeStartElement("FTRDM");
  x.writeAttribute("ManufacturerID", Hex(kRdmDefaultManufacturer, 4));
  x.writeAttribute("DeviceModelID", Hex(kRdmModelId, 4));
  x.writeStartElement("SoftwareVersionID");
  x.writeAttribute("Value", Hex(RdmSoftwareVersion(), 8));
  for (std::size_t i = 0; i < std::size(kProfileModes); ++i) {
    x.writeEmptyElement("DMXPersonality");
    x.writeAttribute("Value", Hex(static_cast<std::uint32_t>(i + 1), 4));
    x.writeAttribute("DMXMode", kProfileModes[i].name);
  }
  x.writeEndElement();
  x.writeEndElement();
  x.writeEmptyElement("Art-Net");
  x.writeEmptyElement("sACN");
  x.writeEndElement();
  x.writeEndElement();
  x.writeEndElement();
  x.writeEndDocument();
  return out;
}

QByteArray StoredZip(const std::vector<ProfileFile>& files) {
  constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the earliest
  QByteArray out;
  QByteArray directory;
  for (const ProfileFile& file : files) {
    const QByteArray name = file.name.toUtf8();
    const std::uint32_t crc = Crc32(file.content);
    const auto size = static_cast<std::uint32_t>(file.content.size());
    const auto offset = static_cast<std::uint32_t>(out.size());

    Put32(out, 0x04034b50);  // local file header
    Put16(out, 10);          // version needed: 1.0, stored
    Put16(out, 0);           // flags
    Put16(out, 0);           // method: stored
    Put16(out, 0);           // time
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<std::uint32_t>(name.size()));
    Put16(out, 0);  // extra field length
    out.append(name);
    out.append(file.content);

    Put32(directory, 0x02014b50);  // central directory header
    Put16(directory, 20);          // made by: 2.0
    Put16(directory, 10);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, kDosDate);
    Put32(directory, crc);
    Put32(directory, size);
    Put32(directory, size);
    Put16(directory, static_cast<std::uint32_t>(name.size()));
    Put16(directory, 0);  // extra field length
    Put16(directory, 0);  // comment length
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory.append(name);
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out.append(directory);
  Put32(out, 0x06054b50);  // end of central directory
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(files.size()));
  Put16(out, static_cast<std::uint32_t>(files.size()));
  Put32(out, static_cast<std::uint32_t>(directory.size()));
  Put32(out, directoryOffset);
  Put16(out, 0);  // comment length
  return out;
}

std::vector<ProfileFile> FixtureProfiles() {
  return {{kQlcFileName, QlcFixtureDefinition()},
          {kGdtfFileName, StoredZip({{"description.xml", GdtfDescription()}})}};
}

QStringList WriteFixtureProfiles(const QString& dir, QString& error) {
  QStringList written;
  if (!QDir().mkpath(dir)) {
    error = QString("Cannot create the folder %1").arg(dir);
    return written;
  }
  for (const ProfileFile& file : FixtureProfiles()) {
    const QString path = QDir(dir).filePath(file.name);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file.content) != file.content.size() ||
        !out.commit()) {
      error = QString("Cannot write %1").arg(path);
      return written;
    }
    written << path;
  }
  return written;
}

std::uint32_t RdmSoftwareVersion() {
  return KT_VERSION_ID;
}

std::vector<rdm::Personality> RdmPersonalities() {
  std::vector<rdm::Personality> out;
  for (const ProfileMode& mode : kProfileModes) {
    out.push_back({mode.name, static_cast<std::uint16_t>(mode.channels)});
  }
  return out;
}

std::vector<rdm::SlotDefinition> RdmSlots() {
  std::vector<rdm::SlotDefinition> out;
  for (std::size_t i = 0; i < kFootprint.size(); ++i) {
    out.push_back({kRdmSlotLabels[i], std::string(kFootprint[i].name), kFootprint[i].home});
  }
  return out;
}

}  // namespace kt
