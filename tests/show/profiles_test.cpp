// The fixture profiles for desks against the footprint table and the show: the profiles in the
// repository are what the generator makes, each one's channels and ranges are the footprint's,
// and the show does what their ranges and physical values say.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <map>
#include <vector>

#include "ShowFixture.h"
#include "show/FixtureProfiles.h"
#include "show/Footprint.h"

namespace kt::test {
namespace {

// A range as a profile states it.
struct Range {
  int from, to;
  QString meaning;
  double physicalFrom = 0, physicalTo = 0;
  bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << r.from << "-" << r.to << " \"" << r.meaning.toStdString() << "\" (" << r.physicalFrom
            << " to " << r.physicalTo << ")";
}

std::vector<Range> FootprintRanges(const SlotFunction& f, bool withPhysical) {
  std::vector<Range> out;
  for (const SlotRange& r : f.ranges) {
    out.push_back({r.from, r.to, QString::fromUtf8(r.meaning.data(), r.meaning.size()),
                   withPhysical ? r.physicalFrom : 0, withPhysical ? r.physicalTo : 0});
  }
  return out;
}

QString Name(const SlotFunction& f) {
  return QString::fromUtf8(f.name.data(), f.name.size());
}

// Physical values as the profiles write them: six significant digits.
double Rounded(double v) {
  return QString::number(v, 'g', 6).toDouble();
}

TEST(FootprintTable, EachSlotCoversEveryValueOnceInOrder) {
  for (std::size_t i = 0; i < kFootprint.size(); ++i) {
    const SlotFunction& f = kFootprint[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(static_cast<std::size_t>(f.slot), i + 1);
    ASSERT_FALSE(f.ranges.empty());
    int next = 0;
    for (const SlotRange& r : f.ranges) {
      EXPECT_EQ(r.from, next);
      EXPECT_LE(r.from, r.to);
      next = r.to + 1;
    }
    EXPECT_EQ(next, 256);
  }
}

TEST(FixtureProfiles, RepositoryHoldsWhatTheGeneratorMakes) {
  for (const ProfileFile& file : FixtureProfiles()) {
    SCOPED_TRACE(file.name.toStdString());
    QFile kept(QString(KT_SOURCE_DIR) + "/fixtures/" + file.name);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << kept.fileName().toStdString();
    EXPECT_TRUE(kept.readAll() == file.content)
        << "fixtures/ is out of date: run korvane-tessaly --write-fixtures fixtures";
  }
}

// ---------------------------------------------------------------------------------------------
// QLC+

struct QlcChannel {
  int defaultValue = 0;
  QString preset;
  std::vector<Range> capabilities;
};

struct QlcProfile {
  QString manufacturer, model;
  std::map<QString, QlcChannel> channels;
  std::map<QString, QStringList> modes;  // channel names in channel order
};

QlcProfile ReadQlc(const QByteArray& xml) {
  QlcProfile p;
  QXmlStreamReader x(xml);
  QString channel, mode;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isEndElement() && x.name() == QLatin1String("Mode")) mode.clear();
    if (!x.isStartElement()) continue;
    const auto a = x.attributes();
    if (x.name() == QLatin1String("Manufacturer")) {
      p.manufacturer = x.readElementText();
    } else if (x.name() == QLatin1String("Model")) {
      p.model = x.readElementText();
    } else if (x.name() == QLatin1String("Mode")) {
      mode = a.value("Name").toString();
    } else if (x.name() == QLatin1String("Channel") && !mode.isEmpty()) {
      EXPECT_EQ(a.value("Number").toInt(), p.modes[mode].size());
      p.modes[mode] << x.readElementText();
    } else if (x.name() == QLatin1String("Channel")) {
      channel = a.value("Name").toString();
      p.channels[channel].defaultValue = a.value("Default").toInt();
      p.channels[channel].preset = a.value("Preset").toString();
    } else if (x.name() == QLatin1String("Capability")) {
      Range r{a.value("Min").toInt(), a.value("Max").toInt(), {}};
      if (a.hasAttribute("Res1")) r.physicalFrom = a.value("Res1").toDouble();
      if (a.hasAttribute("Res2")) r.physicalTo = a.value("Res2").toDouble();
      r.meaning = x.readElementText();
      p.channels[channel].capabilities.push_back(r);
    }
  }
  EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
  return p;
}

TEST(FixtureProfiles, QlcDefinitionHasTheFootprintsChannelsAndRanges) {
  const QlcProfile p = ReadQlc(QlcFixtureDefinition());
  EXPECT_EQ(p.manufacturer, "Korvane");
  EXPECT_EQ(p.model, "Tessaly");
  // Each mode holds the first channels of the footprint, the optional last one in the larger.
  ASSERT_EQ(p.modes.size(), std::size(kProfileModes));
  for (const ProfileMode& mode : kProfileModes) {
    ASSERT_TRUE(p.modes.count(mode.name));
    QStringList names;
    for (int i = 0; i < mode.channels; ++i) names << Name(kFootprint[i]);
    EXPECT_EQ(p.modes.at(mode.name), names);
  }
  EXPECT_EQ(kProfileModes[0].channels, kRequiredChannels);
  EXPECT_EQ(kProfileModes[1].channels, kFootprintChannels);

  for (const SlotFunction& f : kFootprint) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(p.channels.count(Name(f)));
    const QlcChannel& c = p.channels.at(Name(f));
    EXPECT_EQ(c.defaultValue, f.home);
    if (!c.preset.isEmpty()) {
      // A channel preset brings one capability of its own over 0 to 255.
      EXPECT_TRUE(c.capabilities.empty());
      ASSERT_EQ(f.ranges.size(), 1u);
      EXPECT_EQ(f.ranges[0].from, 0);
      EXPECT_EQ(f.ranges[0].to, 255);
      continue;
    }
    std::vector<Range> want = FootprintRanges(f, false);
    for (std::size_t i = 0; i < want.size() && i < c.capabilities.size(); ++i) {
      // Frequencies go with the strobe range only; where given they are the footprint's.
      if (c.capabilities[i].physicalTo != 0) {
        want[i].physicalFrom = Rounded(f.ranges[i].physicalFrom);
        want[i].physicalTo = Rounded(f.ranges[i].physicalTo);
      }
    }
    EXPECT_EQ(c.capabilities, want);
  }
  EXPECT_EQ(p.channels.size(), kFootprint.size());
}

// ---------------------------------------------------------------------------------------------
// GDTF

int DmxValue(const QStringView v) {
  return v.left(v.indexOf('/')).toInt();
}

struct GdtfChannel {
  int offset = 0;
  QString geometry, initialFunction, logicalAttribute;
  std::vector<Range> sets;
  std::vector<std::pair<QString, int>> functions;  // name, DMXFrom
  std::vector<int> defaults;
  std::vector<QString> attributes;  // of the logical channel and each function
};

struct GdtfProfile {
  QString dataVersion, fixtureTypeId;
  QStringList children;  // FixtureType's children in order
  QStringList features, attributes, geometries;
  std::vector<std::pair<QString, QString>> attributeFeatures;  // attribute, feature
  std::map<QString, QString> mainAttributes;
  std::map<QString, QString> modeGeometry;
  std::map<QString, std::vector<GdtfChannel>> modes;
};

GdtfProfile ReadGdtf(const QByteArray& xml) {
  GdtfProfile p;
  QXmlStreamReader x(xml);
  QString group, mode;
  int depth = 0;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isEndElement()) --depth;
    if (!x.isStartElement()) continue;
    ++depth;
    const auto a = x.attributes();
    const QStringView n = x.name();
    if (depth == 3) p.children << n.toString();  // GDTF > FixtureType > child
    if (n == QLatin1String("GDTF")) {
      p.dataVersion = a.value("DataVersion").toString();
    } else if (n == QLatin1String("FixtureType")) {
      p.fixtureTypeId = a.value("FixtureTypeID").toString();
    } else if (n == QLatin1String("FeatureGroup")) {
      group = a.value("Name").toString();
    } else if (n == QLatin1String("Feature")) {
      p.features << group + "." + a.value("Name").toString();
    } else if (n == QLatin1String("Attribute")) {
      p.attributes << a.value("Name").toString();
      p.attributeFeatures.emplace_back(a.value("Name").toString(), a.value("Feature").toString());
      if (a.hasAttribute("MainAttribute")) {
        p.mainAttributes[a.value("Name").toString()] = a.value("MainAttribute").toString();
      }
    } else if (n == QLatin1String("Geometry")) {
      p.geometries << a.value("Name").toString();
    } else if (n == QLatin1String("DMXMode")) {
      mode = a.value("Name").toString();
      p.modeGeometry[mode] = a.value("Geometry").toString();
    } else if (n == QLatin1String("DMXChannel")) {
      GdtfChannel c;
      c.offset = a.value("Offset").toInt();
      c.geometry = a.value("Geometry").toString();
      c.initialFunction = a.value("InitialFunction").toString();
      p.modes[mode].push_back(c);
    } else if (n == QLatin1String("LogicalChannel")) {
      p.modes[mode].back().logicalAttribute = a.value("Attribute").toString();
      p.modes[mode].back().attributes.push_back(a.value("Attribute").toString());
    } else if (n == QLatin1String("ChannelFunction")) {
      GdtfChannel& c = p.modes[mode].back();
      c.functions.emplace_back(a.value("Name").toString(), DmxValue(a.value("DMXFrom")));
      c.defaults.push_back(DmxValue(a.value("Default")));
      c.attributes.push_back(a.value("Attribute").toString());
    } else if (n == QLatin1String("ChannelSet")) {
      GdtfChannel& c = p.modes[mode].back();
      const int from = DmxValue(a.value("DMXFrom"));
      if (!c.sets.empty()) c.sets.back().to = from - 1;
      c.sets.push_back({from, 255, a.value("Name").toString(), a.value("PhysicalFrom").toDouble(),
                        a.value("PhysicalTo").toDouble()});
    }
  }
  EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
  return p;
}

// A desk that matches an RDM device to the GDTF profile finds the IDs the responder reports, and
// each personality's mode has the footprint DEVICE_INFO gives for it.
TEST(FixtureProfiles, GdtfRdmSectionMatchesWhatTheResponderReports) {
  QXmlStreamReader x(GdtfDescription());
  QString manufacturer, model, version;
  std::map<int, QString> personalities;
  std::map<QString, int> modeChannels;
  QString mode;
  while (!x.atEnd()) {
    if (x.readNext() != QXmlStreamReader::StartElement) continue;
    const auto a = x.attributes();
    if (x.name() == u"FTRDM") {
      manufacturer = a.value("ManufacturerID").toString();
      model = a.value("DeviceModelID").toString();
    } else if (x.name() == u"SoftwareVersionID") {
      version = a.value("Value").toString();
    } else if (x.name() == u"DMXPersonality") {
      personalities[a.value("Value").toString().toInt(nullptr, 16)] = a.value("DMXMode").toString();
    } else if (x.name() == u"DMXMode") {
      mode = a.value("Name").toString();
    } else if (x.name() == u"DMXChannel") {
      ++modeChannels[mode];
    }
  }
  ASSERT_FALSE(x.hasError()) << x.errorString().toStdString();
  EXPECT_EQ(manufacturer.toUInt(nullptr, 16), kRdmDefaultManufacturer)
      << manufacturer.toStdString();
  EXPECT_EQ(model.toUInt(nullptr, 16), kRdmModelId);
  EXPECT_EQ(version.toUInt(nullptr, 16), RdmSoftwareVersion());
  const std::vector<rdm::Personality> rdmPersonalities = RdmPersonalities();
  ASSERT_EQ(personalities.size(), rdmPersonalities.size());
  for (std::size_t n = 1; n <= rdmPersonalities.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(personalities.count(static_cast<int>(n)));
    const QString& name = personalities.at(static_cast<int>(n));
    EXPECT_EQ(name.toStdString(), rdmPersonalities[n - 1].description);
    EXPECT_EQ(modeChannels[name], rdmPersonalities[n - 1].footprint);
  }
  // The responder's slot descriptions are the footprint's names, in channel order.
  const std::vector<rdm::SlotDefinition> slotTable = RdmSlots();
  ASSERT_EQ(slotTable.size(), kFootprint.size());
  for (std::size_t i = 0; i < slotTable.size(); ++i) {
    EXPECT_EQ(slotTable[i].description, kFootprint[i].name);
    EXPECT_EQ(slotTable[i].defaultValue, kFootprint[i].home);
  }
}

TEST(FixtureProfiles, GdtfDescriptionHasTheFootprintsChannelsAndRanges) {
  const GdtfProfile p = ReadGdtf(GdtfDescription());
  EXPECT_EQ(p.dataVersion, "1.2");
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                  .match(p.fixtureTypeId)
                  .hasMatch())
      << p.fixtureTypeId.toStdString();
  // The children that are there, in the order the format requires.
  const QStringList order = {"AttributeDefinitions",
                             "Wheels",
                             "PhysicalDescriptions",
                             "Models",
                             "Geometries",
                             "DMXModes",
                             "Revisions",
                             "FTPresets",
                             "Protocols"};
  qsizetype last = -1;
  for (const QString& child : p.children) {
    EXPECT_GT(order.indexOf(child), last) << child.toStdString();
    last = order.indexOf(child);
  }
  for (const char* required : {"AttributeDefinitions", "Geometries", "DMXModes"}) {
    EXPECT_TRUE(p.children.contains(required)) << required;
  }
  // Every reference resolves.
  for (const auto& [attribute, feature] : p.attributeFeatures) {
    EXPECT_TRUE(p.features.contains(feature)) << attribute.toStdString();
  }
  for (const auto& [attribute, main] : p.mainAttributes) {
    EXPECT_TRUE(p.attributes.contains(main)) << attribute.toStdString();
  }
  QStringList attributes = p.attributes;
  EXPECT_EQ(attributes.removeDuplicates(), 0);

  ASSERT_EQ(p.modes.size(), std::size(kProfileModes));
  for (const ProfileMode& mode : kProfileModes) {
    ASSERT_TRUE(p.modes.count(mode.name));
    EXPECT_TRUE(p.geometries.contains(p.modeGeometry.at(mode.name)));
    ASSERT_EQ(p.modes.at(mode.name).size(), static_cast<std::size_t>(mode.channels));
  }
  // The larger mode's channels, each with the footprint's ranges; the smaller is its beginning.
  const std::vector<GdtfChannel>& channels = p.modes.at(kProfileModes[1].name);
  ASSERT_EQ(channels.size(), kFootprint.size());
  for (std::size_t i = 0; i < kFootprint.size(); ++i) {
    const SlotFunction& f = kFootprint[i];
    const GdtfChannel& c = channels[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(c.offset, static_cast<int>(i) + 1);
    EXPECT_TRUE(p.geometries.contains(c.geometry));
    for (const QString& attribute : c.attributes) {
      EXPECT_TRUE(p.attributes.contains(attribute)) << attribute.toStdString();
    }
    std::vector<Range> want = FootprintRanges(f, true);
    for (Range& r : want) {
      r.physicalFrom = Rounded(r.physicalFrom);
      r.physicalTo = Rounded(r.physicalTo);
    }
    EXPECT_EQ(c.sets, want);
    // The desk starts in the function that holds the home value, at the home value.
    std::size_t home = 0;
    while (home + 1 < c.functions.size() && c.functions[home + 1].second <= f.home) ++home;
    EXPECT_EQ(c.defaults[home], f.home);
    EXPECT_EQ(c.initialFunction,
              QString("%1_%2.%2.%3").arg(c.geometry, c.logicalAttribute, c.functions[home].first));
  }
}

// The .gdtf file read back by a zip reader we did not write.
TEST(FixtureProfiles, GdtfFileIsAZipOfTheDescription) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(kGdtfFileName);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(FixtureProfiles().at(1).content);
  file.close();
  QProcess python;
  python.start("python3", {"-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "assert z.namelist() == ['description.xml'], z.namelist()\n"
                           "sys.stdout.buffer.write(z.read('description.xml'))\n",
                           path});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  EXPECT_TRUE(python.readAllStandardOutput() == GdtfDescription());
}

// ---------------------------------------------------------------------------------------------
// The show does what the profiles promise.

using ProfilesAndShow = ShowFixture;

// Both ends of the hue and audio ranges give the physical values the profiles carry.
TEST_F(ProfilesAndShow, HueAndVolumeAtTheRangeEnds) {
  const auto& hue = FootprintFunction(Slot::Hue).ranges[0];
  const auto& audio = FootprintFunction(Slot::AudioLevel).ranges[0];
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "to" : "from");
    const std::uint8_t h = atEnd ? hue.to : hue.from;
    const std::uint8_t v = atEnd ? audio.to : audio.from;
    // Start from values that differ, so that both act.
    Send(Slots(0, 0, 0, 1, 0, h ^ 1, v ^ 1));
    Take();
    Send(Slots(0, 0, 0, 1, 0, h, v));
    const QStringList calls = Take();
    const double degrees = atEnd ? hue.physicalTo : hue.physicalFrom;
    const double volume = atEnd ? audio.physicalTo : audio.physicalFrom;
    EXPECT_TRUE(calls.contains(QString("SetHue %1").arg(degrees)))
        << calls.join(", ").toStdString();
    EXPECT_TRUE(calls.contains(QString("SetVolume %1").arg(volume)))
        << calls.join(", ").toStdString();
  }
}

// The strobe's frequency at both ends of its range, from the ticks of the strobe timer.
TEST_F(ProfilesAndShow, StrobeFrequencyAtTheRangeEnds) {
  const SlotRange& strobe = FootprintFunction(Slot::Strobe).ranges[1];
  for (const auto& [value, hz] :
       {std::pair{strobe.from, strobe.physicalFrom}, std::pair{strobe.to, strobe.physicalTo}}) {
    SCOPED_TRACE(value);
    P().Strobe() = value;
    P().StrobeDark() = false;
    P().StrobeTicks() = 0;
    // One lit and one dark phase: ticks until the picture changed twice.
    int ticks = 0;
    for (int changes = 0; changes < 2;) {
      Take();
      show->StrobeTick();
      ++ticks;
      if (!Take().isEmpty()) ++changes;
    }
    EXPECT_DOUBLE_EQ(1000.0 / (ticks * show->StrobeTimer().interval()), hz);
  }
}

// The first value of each two-range slot's second range is where the show changes its mind.
TEST_F(ProfilesAndShow, DecisionsTurnWhereTheRangesMeet) {
  Touch("1.mp4");
  Send(Slots(1, 0, 0, 1, 0, 0, 0));
  const std::uint8_t pause = FootprintFunction(Slot::PlayPause).ranges[1].from;
  const std::uint8_t noLoop = FootprintFunction(Slot::Loop).ranges[1].from;
  const std::uint8_t strobe = FootprintFunction(Slot::Strobe).ranges[1].from;

  Send(Slots(1, pause - 1, noLoop - 1, 1, strobe - 1, 0, 0));
  EXPECT_FALSE(P().PauseRequested());
  EXPECT_TRUE(P().Loop());
  EXPECT_FALSE(show->StrobeTimer().isActive());
  Send(Slots(1, pause, noLoop, 1, strobe, 0, 0));
  EXPECT_TRUE(P().PauseRequested());
  EXPECT_FALSE(P().Loop());
  EXPECT_TRUE(show->StrobeTimer().isActive());
}

}  // namespace
}  // namespace kt::test
