#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The files are kept in the repository; run this again only to change them.
"""

import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent / "corpus"
I32_MAX = 2**31 - 1
I64_MAX = 2**63 - 1


def artdmx(universe, data, length=None, opcode=b"\x00\x50"):
    """An ArtDmx datagram; `length` overrides the announced Length."""
    n = len(data) if length is None else length
    return (b"Art-Net\x00" + opcode + bytes([0, 14, 0, 0, universe & 0xFF, universe >> 8])
            + bytes([n >> 8, n & 0xFF]) + bytes(data))


def slots(*values):
    return list(values)


FULL = [(i * 7) & 0xFF for i in range(512)]

ARTDMX = {
    # (start channel as int64, datagram)
    "seven-slots": (1, artdmx(0, slots(1, 0, 0, 255, 0, 0, 200))),
    "length-2": (1, artdmx(0, [3, 200])),
    "short-19": (1, artdmx(0, [3, 200])[:19]),
    "full-505": (505, artdmx(0, FULL)),
    "full-int32-max": (I32_MAX, artdmx(0, FULL)),
    "full-int64-top": (I64_MAX - 3, artdmx(0, FULL)),
    "negative-start": (-6, artdmx(0, slots(9, 127, 126, 10, 9, 128))),
    "length-beyond-data": (1, artdmx(0, [5] * 10, length=512)),
    "length-513": (1, artdmx(0, FULL + [1])),
    "opcode-swapped": (1, artdmx(0, slots(1, 2, 3), opcode=b"\x50\x00")),
    "net-1": (1, artdmx(256, slots(4, 0, 0, 255))),
}

DATAGRAM = {
    # (start channel, universe as int32, datagram)
    "play-video-1": (1, 0, artdmx(0, slots(1, 0, 0, 255, 0, 0, 200))),
    "video-2-paused-strobe": (1, 0, artdmx(0, slots(2, 200, 127, 128, 10, 255, 0))),
    "idle-image": (1, 0, artdmx(0, slots(0, 126, 126, 1, 9, 1, 255))),
    "channel-505": (505, 0, artdmx(0, FULL)),
    "universe-1": (1, 1, artdmx(1, slots(3, 0, 0, 255))),
    "universe-256": (1, 256, artdmx(256, slots(1, 0))),
    "channel-int32-max": (I32_MAX, 0, artdmx(0, FULL)),
    "channel-minus-3": (-3, 0, artdmx(0, slots(1, 2, 3, 4, 5, 6))),
    "short-19": (1, 0, artdmx(0, [1, 0])[:19]),
    "other-universe": (1, 7, artdmx(0, slots(1, 0, 0, 255))),
}

INI = {
    "defaults.ini": b"[form]\ntop=0\nleft=0\nwidth=300\nheight=300\n"
                    b"[an]\nbind=0.0.0.0\nport=6454\nuniverse=0\nchannel=1\n",
    "hex-crlf.ini": b"[AN]\r\nbind=10.0.0.5\r\nport=0x1936\r\nuniverse=$10\r\nchannel=x1F\r\n"
                    b"[Form]\r\nTop=-0x10\r\nwidth=$FFFFFFFF\r\n",
    "quoted-comments.ini": b"; settings\n[ an ]\n ; bind=1.2.3.4\n Port = \"6454\" \n"
                           b"bind='192.168.1.10'\nchannel = +512\n\n[other]\nk=v\n",
    "duplicates-no-eol.ini": b"[an]\nport=1\nPORT=2\n[form]\ntop=5\n[an]\nchannel=9\nuniverse=3",
    "bom-out-of-range.ini": b"\xef\xbb\xbf[an]\nport=70000\nchannel=2147483648\n"
                            b"universe=-2147483648\n[form]\nleft=abc\nheight=12 \n",
    "garbage.ini": bytes(range(256)) + b"\n[an\nport\n=5\n[]\n]\n[an]]\n",
    "empty.ini": b"",
    "integer-neg-hex": b"-0x10",
    "integer-min": b"-2147483648",
    "integer-pattern": b"$FFFFFFFF",
    "integer-signed-blank": b" \t+12",
}


def write(folder, files):
    target = HERE / folder
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    for name, data in files.items():
        (target / name).write_bytes(data)


def main():
    write("fuzz_artdmx", {n: struct.pack("<q", s) + d for n, (s, d) in ARTDMX.items()})
    write("fuzz_datagram",
          {n: struct.pack("<ii", c, u) + d for n, (c, u, d) in DATAGRAM.items()})
    write("fuzz_ini", INI)


if __name__ == "__main__":
    main()
