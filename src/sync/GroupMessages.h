#pragma once

// The datagrams players of one sync group exchange: who is there, and the clock exchange by which
// each follower learns the group's time from the player that leads. Fields are in network order.
//
//   0  8  "KT-SYNC\0"
//   8  1  version (1)
//   9  1  kind: 1 presence, 2 time request, 3 time reply, 4 run
//  10  2  group (1-65535)
//  12  8  sender's member id (non-zero)
//  presence      20 1 flags (bit 0: ready to lead, bit 1: leading)            29 bytes
//  time request  20 8 t1, the requester's own time when sent (us)             28 bytes
//  time reply    20 8 requester's id, 28 8 t1 echoed, 36 8 t2 group time when
//                received, 44 8 t3 group time when sent (us)                  52 bytes
//  run           20 2 clip number (0: none), 22 1 flags (bit 0: paused, bit 1:
//                looping), 23 8 start: the group time of the clip's time 0
//                (us), 31 8 the clip's length (us)                             39 bytes
// Longer datagrams are accepted (later versions may append fields); shorter ones are not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kt::sync {

enum class Kind : std::uint8_t { Presence = 1, TimeRequest = 2, TimeReply = 3, Run = 4 };

struct Header {
  Kind kind = Kind::Presence;
  std::uint16_t group = 0;
  std::uint64_t sender = 0;
};

struct Presence {
  bool ready = false;
  bool leading = false;
};

struct TimeRequest {
  std::int64_t t1 = 0;
};

struct TimeReply {
  std::uint64_t requester = 0;
  std::int64_t t1 = 0;
  std::int64_t t2 = 0;
  std::int64_t t3 = 0;
};

// What a member plays, so that the others keep the same clip at the same place.
struct Run {
  std::uint16_t clip = 0;
  bool paused = false;
  bool looping = false;
  std::int64_t startUs = 0;
  std::int64_t lengthUs = 0;
  bool operator==(const Run&) const = default;
};

struct Message {
  Header header;
  Presence presence;
  TimeRequest request;
  TimeReply reply;
  Run run;
};

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kPresenceSize = 29;
constexpr std::size_t kRequestSize = 28;
constexpr std::size_t kReplySize = 52;
constexpr std::size_t kRunSize = 39;

// Nothing for a datagram that is not a well-formed message of ours (wrong magic or version,
// unknown kind, too short, group or sender 0).
std::optional<Message> Parse(const std::uint8_t* data, std::size_t size);

std::vector<std::uint8_t> BuildPresence(std::uint16_t group, std::uint64_t sender,
                                        const Presence& presence);
std::vector<std::uint8_t> BuildRequest(std::uint16_t group, std::uint64_t sender,
                                       const TimeRequest& request);
std::vector<std::uint8_t> BuildReply(std::uint16_t group, std::uint64_t sender,
                                     const TimeReply& reply);
std::vector<std::uint8_t> BuildRun(std::uint16_t group, std::uint64_t sender, const Run& run);

}  // namespace kt::sync
