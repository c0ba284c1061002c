#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_artnet_node, fuzz_sacn, fuzz_rdm and fuzz_group into fuzz/corpus/<target>/.

The files are kept in the repository; run this again only to change them.
"""

import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent / "corpus"
ART_ID = b"Art-Net\x00"


def artpoll(flags=0x02, top=0, bottom=0, size=22):
    p = ART_ID + b"\x00\x20" + bytes([0, 14, flags, 0x10])
    p += struct.pack(">HHHH", top, bottom, 0, 0x00FF)
    return p[:size]


def name(text, size):
    return text.encode()[: size - 1].ljust(size, b"\x00")


def artaddress(net=0x7F, bind=1, short="", long="", swin=(0x7F,) * 4, swout=(0x7F,) * 4,
               sub=0x7F, acn=255, command=0):
    return (ART_ID + b"\x00\x60" + bytes([0, 14, net, bind]) + name(short, 18) + name(long, 64)
            + bytes(swin) + bytes(swout) + bytes([sub, acn, command]))


def artpollreply(ip=(10, 0, 0, 5), port_address=0x0123, short="Korvane Tessaly",
                 long="Korvane Tessaly 0.1.0 on stage-pc", report="#0001 [0001] idle",
                 size=239):
    net, sub, uni = port_address >> 8 & 0x7F, port_address >> 4 & 0xF, port_address & 0xF
    r = ART_ID + b"\x00\x21" + bytes(ip) + b"\x36\x19" + b"\x00\x01" + bytes([net, sub])
    r += b"\x00\xff" + bytes([0, 0xD0]) + b"\x00\x00"
    r += name(short, 18) + name(long, 64) + name(report, 64)
    r += b"\x00\x01" + bytes([0x80, 0, 0, 0]) + bytes(4) + bytes([0x80, 0, 0, 0]) + bytes(4)
    r += bytes([uni, 0, 0, 0]) + bytes(3) + bytes(3) + bytes([0x02])
    r += bytes([2, 0, 0x5E, 0x10, 0x20, 0x30]) + bytes(ip) + bytes([1, 0x18]) + bytes([0xB0, 0, 0, 0])
    r = r.ljust(239, b"\x00")
    return r[:size]


ARTNET_NODE = {
    "poll-14": artpoll(size=14),
    "poll-18-targeted": artpoll(flags=0x22, top=0x0010, bottom=0x0001, size=18),
    "poll-22-targeted": artpoll(flags=0x20, top=0x7FFF, bottom=0x0100),
    "poll-22-diagnostics": artpoll(flags=0x0E),
    "address-program": artaddress(net=0x81, sub=0x82, swout=(0x83, 0x7F, 0x7F, 0x7F)),
    "address-reset": artaddress(net=0x00, sub=0x00, swout=(0x00, 0, 0, 0)),
    "address-names": artaddress(short="Stage Left", long="Stage left video, rack 2"),
    "address-full-names": artaddress(short="x" * 18, long="y" * 64)[:14] + b"x" * 18 + b"y" * 64
    + bytes([0x7F] * 8) + bytes([0x7F, 255, 0]),
    "address-locate": artaddress(command=0x04),
    "address-sacn": artaddress(command=0x70),
    "address-bind-2": artaddress(bind=2, net=0x85, short="other"),
    "reply-239": artpollreply(),
    "reply-207": artpollreply(size=207),
    "reply-utf8": artpollreply(short="Bühne links", report="#0001 [0002] Wiedergabe läuft"),
}


CID = bytes(range(0xA0, 0xB0))


def sacn(universe=7, slots=b"\x01\x00\x00\xff", priority=100, sequence=1, options=0,
         start_code=0, source="Desk", cid=CID, root_vector=4):
    n = 126 + len(slots)
    p = struct.pack(">HH", 0x0010, 0) + b"ASC-E1.17\x00\x00\x00"
    p += struct.pack(">HI", 0x7000 | (n - 16), root_vector) + cid
    p += struct.pack(">HI", 0x7000 | (n - 38), 2) + name(source, 64)
    p += struct.pack(">BHBBH", priority, 0, sequence, options, universe)
    p += struct.pack(">HBBHHH", 0x7000 | (n - 115), 0x02, 0xA1, 0, 1, len(slots) + 1)
    return p + bytes([start_code]) + slots


def sync_packet(sequence=1, sync=7):
    p = struct.pack(">HH", 0x0010, 0) + b"ASC-E1.17\x00\x00\x00"
    p += struct.pack(">HI", 0x7000 | 33, 8) + CID
    p += struct.pack(">HIBHH", 0x7000 | 11, 1, sequence, sync, 0)
    return p


def script(places, *steps):
    """The arbiter's number of places (1 to 8), then steps: (source, sequence, priority, flags,
    clock step)."""
    return bytes([places - 1]) + b"".join(bytes(s) for s in steps)


LEVELS, TERMINATE, PREVIEW, OTHER_START, EXPIRE = 0x00, 0x01, 0x02, 0x04, 0x1F

SACN = {
    "eight-slots": sacn(slots=bytes([1, 0, 0, 255, 0, 0, 200, 9])),
    "start-code-only": sacn(slots=b""),
    "full-512": sacn(slots=bytes((i * 7) & 0xFF for i in range(512))),
    "preview": sacn(options=0x80),
    "terminated": sacn(options=0x40, sequence=9),
    "per-slot-priority": sacn(start_code=0xDD, slots=bytes([100] * 16)),
    "priority-200-universe-63999": sacn(priority=200, universe=63999),
    "priority-201": sacn(priority=201),
    "universe-0": sacn(universe=0),
    "synchronization": sync_packet(),
    "name-64": sacn(source="n" * 64)[:44] + b"n" * 64 + sacn()[108:],
    # Arbiter scripts (also read as datagrams).
    "script-takeover": script(8, (1, 1, 100, LEVELS, 5), (2, 1, 150, LEVELS, 5),
                              (1, 2, 100, LEVELS, 5), (2, 2, 150, TERMINATE, 5),
                              (1, 3, 100, LEVELS, 5)),
    "script-equal": script(8, (1, 1, 100, LEVELS, 5), (2, 1, 100, LEVELS, 5),
                           (2, 2, 100, LEVELS, 5), (1, 2, 100, LEVELS, 5),
                           (1, 3, 100, TERMINATE, 5)),
    "script-sequence": script(8, (1, 10, 100, LEVELS, 1), (1, 9, 100, LEVELS, 1),
                              (1, 247, 100, LEVELS, 1), (1, 246, 100, LEVELS, 1),
                              (1, 246, 100, LEVELS, 1), (1, 0, 100, LEVELS, 1)),
    "script-timeout": script(8, (1, 1, 120, LEVELS, 10), (2, 1, 100, LEVELS, 10),
                             (0, 0, 0, EXPIRE | 0x80, 250), (0, 0, 0, EXPIRE | 0x80, 250),
                             (2, 2, 100, LEVELS, 1)),
    "script-preview-other": script(8, (1, 1, 100, LEVELS, 1), (2, 1, 200, PREVIEW, 1),
                                   (3, 1, 200, OTHER_START, 1), (1, 2, 100, LEVELS, 1)),
    "script-full": script(3, (1, 1, 150, LEVELS, 1), (2, 1, 120, LEVELS, 1),
                          (3, 1, 100, LEVELS | 0x10, 1), (4, 1, 90, LEVELS, 1),
                          (5, 1, 110, LEVELS, 1), (6, 1, 200, PREVIEW, 1),
                          (1, 2, 150, TERMINATE, 1), (7, 1, 130, LEVELS, 1)),
}


def rdm_message(cc, pid, data=b"", dest=(0x7FF0, 0x01020304), sub=0, tn=1):
    m = bytes([0xCC, 0x01, 24 + len(data)]) + struct.pack(">HI", *dest)
    m += struct.pack(">HI", 0x4F4C, 1) + bytes([tn, 1, 0]) + struct.pack(">H", sub)
    m += bytes([cc]) + struct.pack(">H", pid) + bytes([len(data)]) + data
    return m + struct.pack(">H", sum(m) & 0xFFFF)


def artrdm(message, port_address=0x0123, start_code=False):
    head = ART_ID + b"\x00\x83" + bytes([0, 14, 1, 0]) + bytes(7)
    head += bytes([port_address >> 8, 0, port_address & 0xFF])
    return head + (message if start_code else message[1:])


def art_tod_request(net=1, addresses=(0x23,)):
    return (ART_ID + b"\x00\x80" + bytes([0, 14, 0, 0]) + bytes(7)
            + bytes([net, 0, len(addresses)]) + bytes(addresses))


def art_tod_control(port_address=0x0123, command=1):
    return (ART_ID + b"\x00\x82" + bytes([0, 14, 0, 0]) + bytes(7)
            + bytes([port_address >> 8, command, port_address & 0xFF]))


RDM = {
    "artrdm-get-device-info": artrdm(rdm_message(0x20, 0x0060)),
    "artrdm-set-start-address": artrdm(rdm_message(0x30, 0x00F0, b"\x00\x0a")),
    "artrdm-set-label-with-start-code": artrdm(rdm_message(0x30, 0x0082, b"Rear screen"), start_code=True),
    "artrdm-broadcast-identify": artrdm(rdm_message(0x30, 0x1000, b"\x01", dest=(0xFFFF, 0xFFFFFFFF))),
    "artrdm-status-messages": artrdm(rdm_message(0x20, 0x0030, b"\x02")),
    "artrdm-slot-description": artrdm(rdm_message(0x20, 0x0121, b"\x00\x03")),
    "artrdm-mute": artrdm(rdm_message(0x10, 0x0002)),
    "tod-request": art_tod_request(),
    "tod-control-flush": art_tod_control(),
    # The third reading: command class, PID, sub-device, target, then data.
    "fields-set-personality": bytes([1, 0x00, 0xE0, 0, 0, 0, 1]),
    "fields-get-personality-description": bytes([0, 0x00, 0xE1, 0, 0, 0, 2]),
    "fields-get-sub-device": bytes([0, 0x00, 0x60, 0x80, 0x01, 0]),
}


def group_message(kind, body, group=4, sender=101):
    return b"KT-SYNC\x00" + bytes([1, kind]) + struct.pack(">HQ", group, sender) + body


# A script for one player's clock: the first 5 bytes start it, then steps of a presence heard
# (0), a round trip near the present (1), the time moving on (2) and a tick (3).
GROUP_SCRIPT = bytes([0, 0, 0, 1, 3]) + 40 * bytes(
    [0, 2, 1, 1, 1, 2, 0, 0, 10, 0, 0, 0, 5, 0, 0, 10, 0, 0, 0, 6, 0, 0, 10, 0, 0, 0, 6, 2, 0, 50, 3])

GROUP = {
    "presence": group_message(1, bytes([1]) + bytes(8)),
    "request": group_message(2, struct.pack(">q", 123456789), sender=102),
    "run": group_message(4, struct.pack(">HBqq", 7, 2, 5_000_000_000, 30_000_000)),
    "reply": group_message(3, struct.pack(">Qqqq", 102, 123456789, 5_000_000_000, 5_000_000_040),
                           sender=100),
    "script": GROUP_SCRIPT,
}


def write(folder, files):
    target = HERE / folder
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    for file_name, data in files.items():
        (target / file_name).write_bytes(data)


def main():
    write("fuzz_artnet_node", ARTNET_NODE)
    write("fuzz_sacn", SACN)
    write("fuzz_rdm", RDM)
    write("fuzz_group", GROUP)


if __name__ == "__main__":
    main()
