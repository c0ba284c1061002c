#!/usr/bin/python3
"""Sends RDM requests a desk may get wrong through olad (ola-python's client, OLA's Art-Net plugin
as the controller) and checks the responder's answers: wrong sizes, values out of range, unknown
parameters, wrong sub-devices, and that none of them changed anything.

  ola-rdm-requests.py UNIVERSE UID

Prints one line per request ("ok NAME" or "FAIL NAME: ..."); exits 1 when any failed. Runs where
olad's RPC port is, i.e. inside OLA's namespace.
"""
import sys

from ola.ClientWrapper import ClientWrapper
from ola.OlaClient import OlaClient
from ola.UID import UID

FORMAT_ERROR, UNKNOWN_PID, UNSUPPORTED_COMMAND_CLASS = 1, 0, 5
DATA_OUT_OF_RANGE, SUB_DEVICE_OUT_OF_RANGE = 6, 9
ACK = None

DEVICE_INFO, DEVICE_LABEL, LANGUAGE = 0x0060, 0x0082, 0x00B0
DMX_PERSONALITY, DMX_PERSONALITY_DESCRIPTION = 0x00E0, 0x00E1
DMX_START_ADDRESS, SLOT_DESCRIPTION, STATUS_MESSAGES = 0x00F0, 0x0121, 0x0030
IDENTIFY_DEVICE, DEVICE_HOURS, STATUS_ID_DESCRIPTION = 0x1000, 0x0400, 0x0031

# name, set?, sub-device, PID, data, the NACK reason expected (None: an ACK) and its data
REQUESTS = [
    ("start address with one byte", True, 0, DMX_START_ADDRESS, b"\x00", FORMAT_ERROR),
    ("start address with three bytes", True, 0, DMX_START_ADDRESS, b"\x00\x01\x00", FORMAT_ERROR),
    ("start address 0", True, 0, DMX_START_ADDRESS, b"\x00\x00", DATA_OUT_OF_RANGE),
    ("start address 506 with eight slots", True, 0, DMX_START_ADDRESS, b"\x01\xfa",
     DATA_OUT_OF_RANGE),
    ("start address 513", True, 0, DMX_START_ADDRESS, b"\x02\x01", DATA_OUT_OF_RANGE),
    ("start address GET with data", False, 0, DMX_START_ADDRESS, b"\x00", FORMAT_ERROR),
    ("personality 0", True, 0, DMX_PERSONALITY, b"\x00", DATA_OUT_OF_RANGE),
    ("personality 3", True, 0, DMX_PERSONALITY, b"\x03", DATA_OUT_OF_RANGE),
    ("personality without data", True, 0, DMX_PERSONALITY, b"", FORMAT_ERROR),
    ("personality description 9", False, 0, DMX_PERSONALITY_DESCRIPTION, b"\x09",
     DATA_OUT_OF_RANGE),
    ("label of 33 bytes", True, 0, DEVICE_LABEL, b"x" * 33, FORMAT_ERROR),
    ("identify 2", True, 0, IDENTIFY_DEVICE, b"\x02", DATA_OUT_OF_RANGE),
    ("identify with two bytes", True, 0, IDENTIFY_DEVICE, b"\x01\x01", FORMAT_ERROR),
    ("slot description 8 of 8 slots", False, 0, SLOT_DESCRIPTION, b"\x00\x08", DATA_OUT_OF_RANGE),
    ("status messages of type 9", False, 0, STATUS_MESSAGES, b"\x09", DATA_OUT_OF_RANGE),
    ("status description unknown", False, 0, STATUS_ID_DESCRIPTION, b"\x80\x7f",
     DATA_OUT_OF_RANGE),
    ("language de", True, 0, LANGUAGE, b"de", DATA_OUT_OF_RANGE),
    ("device hours, not supported", False, 0, DEVICE_HOURS, b"", UNKNOWN_PID),
    ("a manufacturer's PID", False, 0, 0x8ABC, b"", UNKNOWN_PID),
    ("device info SET", True, 0, DEVICE_INFO, b"", UNSUPPORTED_COMMAND_CLASS),
    ("device info of sub-device 1", False, 1, DEVICE_INFO, b"", SUB_DEVICE_OUT_OF_RANGE),
    ("label of sub-device 4", True, 4, DEVICE_LABEL, b"x", SUB_DEVICE_OUT_OF_RANGE),
    # Afterwards the patch is as it was.
    ("start address still 1", False, 0, DMX_START_ADDRESS, b"", ACK, b"\x00\x01"),
    ("personality still 2 of 2", False, 0, DMX_PERSONALITY, b"", ACK, b"\x02\x02"),
]


def main():
    universe, uid = int(sys.argv[1]), UID.FromString(sys.argv[2])
    wrapper = ClientWrapper()
    client = wrapper.Client()
    failures = []
    pending = list(REQUESTS)

    def send_next():
        if not pending:
            wrapper.Stop()
            return
        request = pending.pop(0)
        name, is_set, sub_device, pid, data, want = request[:6]
        want_data = request[6] if len(request) > 6 else None
        send = client.RDMSet if is_set else client.RDMGet

        def done(response):
            problem = None
            if not response.status.Succeeded():
                problem = "request failed: %s" % response.status.message
            elif response.response_code != OlaClient.RDM_COMPLETED_OK:
                problem = "no answer: %s" % response.ResponseCodeAsString()
            elif want is ACK:
                if response.response_type != OlaClient.RDM_ACK:
                    problem = "not an ACK: %s" % response
                elif want_data is not None and bytes(response.data) != want_data:
                    problem = "data %r, want %r" % (bytes(response.data), want_data)
            elif response.response_type != OlaClient.RDM_NACK_REASON:
                problem = "not a NACK: %s" % response
            elif response.nack_reason.value != want:
                problem = "NACK %s, want %d" % (response.nack_reason, want)
            if problem:
                failures.append(name)
                print("FAIL %s: %s" % (name, problem), flush=True)
            else:
                print("ok %s" % name, flush=True)
            send_next()

        send(universe, uid, sub_device, pid, done, data)

    send_next()
    wrapper.Run()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
