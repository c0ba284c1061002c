// RDM (E1.20) messages, the responder's parameters, and Art-Net's RDM packets.

#include "input/Rdm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/ArtNetRdm.h"
#include "input/RdmResponder.h"

namespace kt::rdm {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Uid kOurs{0x7ff0, 0x12345678};
constexpr Uid kController{0x4f4c, 0x00000001};

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------------
// The message codec

// A GET DEVICE_INFO written out from the standard's table, checksum summed by hand.
TEST(RdmMessage, KnownRequestByteByByte) {
  const Bytes wire = {0xcc, 0x01, 24,                      // start codes, length
                      0x7f, 0xf0, 0x12, 0x34, 0x56, 0x78,  // destination
                      0x4f, 0x4c, 0x00, 0x00, 0x00, 0x01,  // source
                      0x05, 0x01, 0x00, 0x00, 0x00,        // TN, port, count, sub
                      0x20, 0x00, 0x60, 0x00,              // GET DEVICE_INFO, PDL 0
                      0x04, 0x8a};
  const auto m = ParseMessage(wire);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->destination, kOurs);
  EXPECT_EQ(m->source, kController);
  EXPECT_EQ(m->transaction, 5);
  EXPECT_EQ(m->portOrResponseType, 1);
  EXPECT_EQ(m->commandClass, kGet);
  EXPECT_EQ(m->pid, pid::kDeviceInfo);
  EXPECT_TRUE(m->data.empty());
  EXPECT_EQ(BuildMessage(*m), wire);
  EXPECT_EQ(kOurs.ToString(), "7ff0:12345678");
}

TEST(RdmMessage, MalformedMessagesAreDropped) {
  Message m;
  m.destination = kOurs;
  m.source = kController;
  m.commandClass = kSet;
  m.pid = pid::kDeviceLabel;
  m.data = Text("abc");
  const Bytes good = BuildMessage(m);
  ASSERT_TRUE(ParseMessage(good));
  // Padding after the checksum is allowed.
  Bytes padded = good;
  padded.push_back(0);
  EXPECT_TRUE(ParseMessage(padded));

  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"start code", 0, 0xcd},
      {"sub-start code", 1, 0x02},
      {"message length below the header", 2, 23},
      {"message length beyond the data", 2, 30},
      {"parameter data length disagrees", 23, 2},
      {"checksum", good.size() - 1, 0x00},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(ParseMessage(bad)) << c.name;
  }
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(ParseMessage(Bytes(good.begin(), good.begin() + n))) << n << " bytes";
  }
}

// ---------------------------------------------------------------------------------------------
// The responder

struct FakeDevice : RdmDevice {
  std::string label = "Stage left";
  std::uint16_t start = 1;
  std::uint8_t personality = 2;
  bool identifying = false;
  bool writable = true;
  std::vector<StatusMessage> status;

  std::string Label() const override { return label; }
  bool SetLabel(const std::string& l) override { return writable && (label = l, true); }
  std::uint16_t StartAddress() const override { return start; }
  bool SetStartAddress(std::uint16_t a) override { return writable && (start = a, true); }
  std::uint8_t Personality() const override { return personality; }
  bool SetPersonality(std::uint8_t p) override { return writable && (personality = p, true); }
  bool Identifying() const override { return identifying; }
  void SetIdentify(bool on) override { identifying = on; }
  std::vector<StatusMessage> StatusMessages() const override { return status; }
};

DeviceDescription Description() {
  DeviceDescription d;
  d.uid = kOurs;
  d.modelId = 0x0001;
  d.modelDescription = "Tessaly video player";
  d.manufacturerLabel = "Korvane";
  d.softwareVersion = 0x00010203;
  d.softwareVersionLabel = "1.2.3";
  d.personalities = {{"7 channels", 7}, {"8 channels", 8}};
  d.slotTable = {{0xffff, "Video number", 0},  {0x0502, "Play/pause", 0}, {0x0502, "Loop", 0},
                 {0x0001, "Dimmer", 0},        {0x0404, "Strobe", 0},     {0x0216, "Hue", 0},
                 {0xffff, "Audio level", 127}, {0xffff, "Next video", 0}};
  d.statusDescriptions = {{0x8001, "No DMX data"}, {0x8002, "Video %d has no file"}};
  return d;
}

class Responder : public ::testing::Test {
 protected:
  Message Request(std::uint8_t cc, std::uint16_t pid, Bytes data = {},
                  std::uint16_t subDevice = kRootDevice, Uid to = kOurs) {
    Message m;
    m.destination = to;
    m.source = kController;
    m.transaction = ++transaction_;
    m.portOrResponseType = 1;
    m.subDevice = subDevice;
    m.commandClass = cc;
    m.pid = pid;
    m.data = std::move(data);
    return m;
  }
  // Through the wire format both ways, as the node does it.
  std::optional<Message> Send(const Message& request) {
    const auto reply = responder_.Handle(BuildMessage(request));
    if (!reply) return std::nullopt;
    auto parsed = ParseMessage(*reply);
    EXPECT_TRUE(parsed) << "the response does not parse";
    return parsed;
  }

  FakeDevice device_;
  RdmResponder responder_{Description(), device_};
  std::uint8_t transaction_ = 0;
};

Bytes Nack(std::uint16_t reason) {
  return {static_cast<std::uint8_t>(reason >> 8), static_cast<std::uint8_t>(reason)};
}

// Each parameter: its GET, its SET, a wrong size, a value out of range, a wrong sub-device.
TEST_F(Responder, AnswersEachParameter) {
  device_.status = {{kStatusWarning, 0x8001, 0, 0}, {kStatusAdvisory, 0x8002, 9, 0}};
  struct Case {
    const char* name;
    std::uint8_t cc;
    std::uint16_t pid;
    Bytes data;
    std::uint8_t type;
    Bytes want;
    std::uint16_t subDevice = kRootDevice;
  };
  const Case cases[] = {
      {"device info",
       kGet,
       pid::kDeviceInfo,
       {},
       kAck,
       {0x01, 0x00, 0x00, 0x01, 0x09, 0x02, 0x00, 0x01, 0x02, 0x03, 0x00, 8, 2, 2, 0x00, 0x01, 0x00,
        0x00, 0x00}},
      {"device info with data", kGet, pid::kDeviceInfo, {0}, kNackReason, Nack(kFormatError)},
      {"device info set", kSet, pid::kDeviceInfo, {}, kNackReason, Nack(kUnsupportedCommandClass)},
      {"device info of a sub-device",
       kGet,
       pid::kDeviceInfo,
       {},
       kNackReason,
       Nack(kSubDeviceOutOfRange),
       1},
      {"device info of all sub-devices",
       kGet,
       pid::kDeviceInfo,
       {},
       kNackReason,
       Nack(kSubDeviceOutOfRange),
       kAllSubDevices},
      {"supported parameters",
       kGet,
       pid::kSupportedParameters,
       {},
       kAck,
       {0x00, 0x20, 0x00, 0x30, 0x00, 0x31, 0x00, 0x70, 0x00, 0x80, 0x00,
        0x81, 0x00, 0x82, 0x00, 0xa0, 0x00, 0xb0, 0x00, 0xc1, 0x00, 0xc2,
        0x00, 0xe0, 0x00, 0xe1, 0x01, 0x20, 0x01, 0x21, 0x01, 0x22}},
      {"unknown parameter", kGet, 0x0400, {}, kNackReason, Nack(kUnknownPid)},
      {"unknown parameter set", kSet, 0x8123, {1}, kNackReason, Nack(kUnknownPid)},
      {"model description",
       kGet,
       pid::kDeviceModelDescription,
       {},
       kAck,
       Text("Tessaly video player")},
      {"manufacturer label", kGet, pid::kManufacturerLabel, {}, kAck, Text("Korvane")},
      {"software version label", kGet, pid::kSoftwareVersionLabel, {}, kAck, Text("1.2.3")},
      {"boot software version", kGet, pid::kBootSoftwareVersionId, {}, kAck, {0, 1, 2, 3}},
      {"product details", kGet, pid::kProductDetailIdList, {}, kAck, {0x02, 0x00}},
      {"language", kGet, pid::kLanguage, {}, kAck, Text("en")},
      {"language set", kSet, pid::kLanguage, Text("en"), kAck, {}},
      {"language set to one we lack", kSet, pid::kLanguage, Text("de"), kNackReason,
       Nack(kDataOutOfRange)},
      {"language set short", kSet, pid::kLanguage, Text("e"), kNackReason, Nack(kFormatError)},
      {"label", kGet, pid::kDeviceLabel, {}, kAck, Text("Stage left")},
      {"label too long", kSet, pid::kDeviceLabel, Bytes(33, 'a'), kNackReason, Nack(kFormatError)},
      {"label of a sub-device", kSet, pid::kDeviceLabel, Text("x"), kNackReason,
       Nack(kSubDeviceOutOfRange), 3},
      {"start address", kGet, pid::kDmxStartAddress, {}, kAck, {0x00, 0x01}},
      {"start address 0",
       kSet,
       pid::kDmxStartAddress,
       {0x00, 0x00},
       kNackReason,
       Nack(kDataOutOfRange)},
      {"start address past 512 - 8 + 1",
       kSet,
       pid::kDmxStartAddress,
       {0x01, 0xfa},
       kNackReason,
       Nack(kDataOutOfRange)},
      {"start address of one byte",
       kSet,
       pid::kDmxStartAddress,
       {0x01},
       kNackReason,
       Nack(kFormatError)},
      {"personality", kGet, pid::kDmxPersonality, {}, kAck, {2, 2}},
      {"personality 0", kSet, pid::kDmxPersonality, {0}, kNackReason, Nack(kDataOutOfRange)},
      {"personality 3", kSet, pid::kDmxPersonality, {3}, kNackReason, Nack(kDataOutOfRange)},
      {"personality of two bytes",
       kSet,
       pid::kDmxPersonality,
       {1, 0},
       kNackReason,
       Nack(kFormatError)},
      {"personality description",
       kGet,
       pid::kDmxPersonalityDescription,
       {1},
       kAck,
       {1, 0, 7, '7', ' ', 'c', 'h', 'a', 'n', 'n', 'e', 'l', 's'}},
      {"personality description 3",
       kGet,
       pid::kDmxPersonalityDescription,
       {3},
       kNackReason,
       Nack(kDataOutOfRange)},
      {"personality description without one",
       kGet,
       pid::kDmxPersonalityDescription,
       {},
       kNackReason,
       Nack(kFormatError)},
      {"slot description",
       kGet,
       pid::kSlotDescription,
       {0, 3},
       kAck,
       {0, 3, 'D', 'i', 'm', 'm', 'e', 'r'}},
      {"slot description past the footprint",
       kGet,
       pid::kSlotDescription,
       {0, 8},
       kNackReason,
       Nack(kDataOutOfRange)},
      {"slot description of one byte",
       kGet,
       pid::kSlotDescription,
       {0},
       kNackReason,
       Nack(kFormatError)},
      {"identify", kGet, pid::kIdentifyDevice, {}, kAck, {0}},
      {"identify 2", kSet, pid::kIdentifyDevice, {2}, kNackReason, Nack(kDataOutOfRange)},
      {"identify empty", kSet, pid::kIdentifyDevice, {}, kNackReason, Nack(kFormatError)},
      {"status messages, warnings up",
       kGet,
       pid::kStatusMessages,
       {kStatusWarning},
       kAck,
       {0, 0, kStatusWarning, 0x80, 0x01, 0, 0, 0, 0}},
      {"status messages, all",
       kGet,
       pid::kStatusMessages,
       {kStatusAdvisory},
       kAck,
       {0, 0, kStatusWarning, 0x80, 0x01, 0, 0, 0, 0, 0, 0, kStatusAdvisory, 0x80, 0x02, 0, 9, 0,
        0}},
      {"status messages, none", kGet, pid::kStatusMessages, {kStatusNone}, kAck, {}},
      {"status messages of type 5",
       kGet,
       pid::kStatusMessages,
       {5},
       kNackReason,
       Nack(kDataOutOfRange)},
      {"status messages without a type",
       kGet,
       pid::kStatusMessages,
       {},
       kNackReason,
       Nack(kFormatError)},
      {"status id description",
       kGet,
       pid::kStatusIdDescription,
       {0x80, 0x02},
       kAck,
       Text("Video %d has no file")},
      {"status id description unknown",
       kGet,
       pid::kStatusIdDescription,
       {0x80, 0x09},
       kNackReason,
       Nack(kDataOutOfRange)},
      {"queued message of type none",
       kGet,
       pid::kQueuedMessage,
       {kStatusNone},
       kNackReason,
       Nack(kDataOutOfRange)},
  };
  for (const Case& c : cases) {
    const Message request = Request(c.cc, c.pid, c.data, c.subDevice);
    const auto reply = Send(request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->destination, kController) << c.name;
    EXPECT_EQ(reply->source, kOurs) << c.name;
    EXPECT_EQ(reply->transaction, request.transaction) << c.name;
    EXPECT_EQ(reply->subDevice, c.subDevice) << c.name;
    EXPECT_EQ(reply->commandClass, c.cc + 1) << c.name;
    EXPECT_EQ(reply->pid, c.pid) << c.name;
    EXPECT_EQ(reply->portOrResponseType, c.type) << c.name;
    EXPECT_EQ(reply->data, c.want) << c.name;
  }
  // Nothing was changed by the refused sets.
  EXPECT_EQ(device_.label, "Stage left");
  EXPECT_EQ(device_.start, 1);
  EXPECT_EQ(device_.personality, 2);
  EXPECT_FALSE(device_.identifying);
}

TEST_F(Responder, SetsChangeTheDevice) {
  EXPECT_EQ(Send(Request(kSet, pid::kDmxStartAddress, {0x01, 0xf9}))->portOrResponseType, kAck);
  EXPECT_EQ(device_.start, 505);
  // Eight slots from 505 end at 512; seven from 506 too, once the personality has seven.
  EXPECT_EQ(Send(Request(kSet, pid::kDmxPersonality, {1}))->portOrResponseType, kAck);
  EXPECT_EQ(device_.personality, 1);
  EXPECT_EQ(Send(Request(kSet, pid::kDmxStartAddress, {0x01, 0xfa}))->portOrResponseType, kAck);
  EXPECT_EQ(device_.start, 506);
  // Eight slots would run past 512 now.
  EXPECT_EQ(Send(Request(kSet, pid::kDmxPersonality, {2}))->data, Nack(kDataOutOfRange));
  EXPECT_EQ(device_.personality, 1);
  // Seven slots: slot 8 is no longer described.
  EXPECT_EQ(Send(Request(kGet, pid::kSlotInfo))->data.size(), 7u * 5);
  EXPECT_EQ(Send(Request(kGet, pid::kDefaultSlotValue))->data,
            (Bytes{0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 127}));

  // Control characters become spaces; a NUL ends the label.
  EXPECT_EQ(Send(Request(kSet, pid::kDeviceLabel, Text(std::string("Rear\tscreen\0pad", 15))))
                ->portOrResponseType,
            kAck);
  EXPECT_EQ(device_.label, "Rear screen");
  EXPECT_EQ(Send(Request(kSet, pid::kDeviceLabel, Bytes(32, 'b')))->portOrResponseType, kAck);
  EXPECT_EQ(device_.label, std::string(32, 'b'));

  EXPECT_EQ(Send(Request(kSet, pid::kIdentifyDevice, {1}))->portOrResponseType, kAck);
  EXPECT_TRUE(device_.identifying);
  EXPECT_EQ(Send(Request(kGet, pid::kIdentifyDevice))->data, Bytes{1});
  // A set to all sub-devices reaches the root.
  EXPECT_TRUE(Send(Request(kSet, pid::kIdentifyDevice, {0}, kAllSubDevices)));
  EXPECT_FALSE(device_.identifying);
}

TEST_F(Responder, LabelsLongerThan32BytesAreCutOnACharacter) {
  device_.label = std::string(31, 'a') + "\xc3\xa9" + "z";  // é straddles byte 32
  EXPECT_EQ(Send(Request(kGet, pid::kDeviceLabel))->data, Bytes(31, 'a'));
}

TEST_F(Responder, AWriteThatCannotBeKeptIsAHardwareFault) {
  device_.writable = false;
  for (const auto& [pid, data] : {std::pair<std::uint16_t, Bytes>{pid::kDeviceLabel, Text("x")},
                                  {pid::kDmxStartAddress, {0, 9}},
                                  {pid::kDmxPersonality, {1}}}) {
    EXPECT_EQ(Send(Request(kSet, pid, data))->data, Nack(kHardwareFault)) << pid;
  }
}

TEST_F(Responder, BroadcastsAreActedOnWithoutAReply) {
  const Uid all{kAllManufacturers, kAllDevices};
  const Uid allOfOurs{kOurs.manufacturer, kAllDevices};
  const Uid allOfOthers{0x1234, kAllDevices};
  EXPECT_FALSE(Send(Request(kSet, pid::kDmxStartAddress, {0, 100}, kRootDevice, all)));
  EXPECT_EQ(device_.start, 100);
  EXPECT_FALSE(Send(Request(kSet, pid::kIdentifyDevice, {1}, kRootDevice, allOfOurs)));
  EXPECT_TRUE(device_.identifying);
  EXPECT_FALSE(Send(Request(kSet, pid::kDmxStartAddress, {0, 200}, kRootDevice, allOfOthers)));
  EXPECT_EQ(device_.start, 100);
  // No one answers a GET broadcast, nor a message to another device.
  EXPECT_FALSE(Send(Request(kGet, pid::kDeviceInfo, {}, kRootDevice, all)));
  EXPECT_FALSE(Send(Request(kGet, pid::kDeviceInfo, {}, kRootDevice, {kOurs.manufacturer, 1})));
  EXPECT_FALSE(Send(Request(kSet, pid::kDmxStartAddress, {1, 44}, kRootDevice, {0x7ff0, 1})));
  EXPECT_EQ(device_.start, 100);
}

TEST_F(Responder, DiscoveryMuteAndQueuedMessages) {
  auto reply = Send(Request(kDiscovery, pid::kDiscMute));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->commandClass, kDiscoveryResponse);
  EXPECT_EQ(reply->data, (Bytes{0, 0}));
  EXPECT_TRUE(responder_.Muted());
  EXPECT_FALSE(Send(
      Request(kDiscovery, pid::kDiscUnMute, {}, kRootDevice, {kAllManufacturers, kAllDevices})));
  EXPECT_FALSE(responder_.Muted());
  EXPECT_FALSE(Send(Request(kDiscovery, pid::kDiscUniqueBranch, Bytes(12, 0))));

  // Nothing queued: a queued-message GET is answered as STATUS_MESSAGES, and "last message"
  // repeats the last list sent.
  device_.status = {{kStatusError, 0x8003, 4, 0}};
  reply = Send(Request(kGet, pid::kQueuedMessage, {kStatusAdvisory}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->pid, pid::kStatusMessages);
  EXPECT_EQ(reply->data, (Bytes{0, 0, kStatusError, 0x80, 0x03, 0, 4, 0, 0}));
  device_.status.clear();
  EXPECT_EQ(Send(Request(kGet, pid::kStatusMessages, {kStatusGetLastMessage}))->data,
            (Bytes{0, 0, kStatusError, 0x80, 0x03, 0, 4, 0, 0}));
  EXPECT_TRUE(Send(Request(kGet, pid::kStatusMessages, {kStatusAdvisory}))->data.empty());
}

}  // namespace
}  // namespace kt::rdm

// ---------------------------------------------------------------------------------------------
// Art-Net's RDM packets

namespace kt::artnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ArtNetRdm, TodDataByteByByte) {
  const rdm::Uid uids[] = {{0x7ff0, 0x0a0b0c0d}};
  const Bytes want = {'A',  'r', 't', '-', 'N',  'e',  't',  0,    0x00, 0x81, 0, 14,
                      1,  // RdmVer
                      1,  // Port
                      0,    0,   0,   0,   0,    0,
                      1,     // BindIndex
                      0x12,  // Net
                      0,     // TodFull
                      0x34,  // Address
                      0,    1,   0,   1,   0x7f, 0xf0, 0x0a, 0x0b, 0x0c, 0x0d};
  EXPECT_EQ(BuildTodData(0x1234, uids), want);
  const auto parsed = ParseTodData(want);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->portAddress, 0x1234);
  EXPECT_EQ(parsed->uids, std::vector<rdm::Uid>(std::begin(uids), std::end(uids)));
}

TEST(ArtNetRdm, TodRequestsAskForPortAddresses) {
  const std::uint8_t addresses[] = {0x05, 0x34};
  auto packet = BuildTodRequest(0x12, addresses);
  auto request = ParseTodRequest(packet);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->Asks(0x1234));
  EXPECT_TRUE(request->Asks(0x1205));
  EXPECT_FALSE(request->Asks(0x1334));
  EXPECT_FALSE(request->Asks(0x1235));
  // An AdCount beyond the datagram reads what is there.
  packet[23] = 200;
  request = ParseTodRequest(packet);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->addresses, (Bytes{0x05, 0x34}));
  packet.resize(23);
  EXPECT_FALSE(ParseTodRequest(packet));

  const auto control = ParseTodControl(BuildTodControl(0x0105, kAtcFlush));
  ASSERT_TRUE(control);
  EXPECT_EQ(control->PortAddress(), 0x0105);
  EXPECT_EQ(control->command, kAtcFlush);
  EXPECT_FALSE(ParseTodControl(BuildTodRequest(0, addresses)));  // wrong OpCode
}

TEST(ArtNetRdm, ArtRdmCarriesTheMessageWithOrWithoutItsStartCode) {
  rdm::Message m;
  m.destination = {0x7ff0, 1};
  m.commandClass = rdm::kGet;
  m.pid = rdm::pid::kDeviceInfo;
  const Bytes full = rdm::BuildMessage(m);
  const Bytes bare(full.begin() + 1, full.end());
  for (const Bytes& carried : {full, bare}) {
    const Bytes packet = BuildArtRdm(0x0105, carried);
    const auto parsed = ParseArtRdm(packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->PortAddress(), 0x0105);
    EXPECT_EQ(parsed->command, kArProcess);
    EXPECT_EQ(parsed->HasStartCode(), carried.size() == full.size());
    EXPECT_EQ(parsed->WithStartCode(), full);
  }
  Bytes header = BuildArtRdm(0, {});
  EXPECT_TRUE(ParseArtRdm(header));  // an empty message is the responder's to refuse
  header.pop_back();
  EXPECT_FALSE(ParseArtRdm(header));
}

}  // namespace
}  // namespace kt::artnet
