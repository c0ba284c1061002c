#pragma once

// Fixture profiles for lighting desks, made from the footprint table (Footprint.h): a QLC+ fixture
// definition and a GDTF file, which grandMA3, Eos and most other desks import.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "input/RdmResponder.h"

namespace kt {

struct ProfileFile {
  QString name;
  QByteArray content;
};

inline constexpr const char* kQlcFileName = "Korvane-Tessaly.qxf";
inline constexpr const char* kGdtfFileName = "Korvane@Tessaly.gdtf";
// The modes: the seven functions, and with them the optional "next video" slot.
struct ProfileMode {
  const char* name;
  int channels;
};
inline constexpr ProfileMode kProfileModes[] = {{"7 channels", 7}, {"8 channels", 8}};
inline constexpr const char* kProfileModeName = kProfileModes[0].name;

// RDM: the model's ID under a manufacturer ID, the manufacturer ID it has unless the settings
// name a registered one (ESTA's range for prototypes and development), and the software version.
inline constexpr std::uint16_t kRdmModelId = 0x0001;
inline constexpr std::uint16_t kRdmDefaultManufacturer = 0x7ff0;
std::uint32_t RdmSoftwareVersion();
// The personalities are the modes; the slots are the footprint's, as a desk's RDM view shows them.
std::vector<rdm::Personality> RdmPersonalities();
std::vector<rdm::SlotDefinition> RdmSlots();

// The QLC+ 4 fixture definition (.qxf).
QByteArray QlcFixtureDefinition();
// The GDTF 1.2 description.xml.
QByteArray GdtfDescription();
// A zip archive of the files, uncompressed and with fixed times: the same files give the same
// bytes, so the profiles kept in the repository can be compared with what this code makes.
QByteArray StoredZip(const std::vector<ProfileFile>& files);
// Both profiles, named as desks expect them; the GDTF file is description.xml in a zip.
std::vector<ProfileFile> FixtureProfiles();

// Writes FixtureProfiles() into dir, creating it if needed. Returns the paths written; on failure
// returns what was written so far and sets error.
QStringList WriteFixtureProfiles(const QString& dir, QString& error);

}  // namespace kt
