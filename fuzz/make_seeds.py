#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora in fuzz/corpus/ from the test vectors of the unit tests.

Run from anywhere; the corpora are kept in the repository, so this is only needed when the
vectors change. Each seed is named after what it holds."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def reply(d1, d2, kind=0x31):
    return bytes([0x01, 0x02, d1, d2, kind, 0x20, 0x20, 0x20, 0x20, 0x03, 0x04, 0x0D, 0x0A])


def status(n, kind=0x31):
    return reply(0x30 + n // 10, 0x30 + n % 10, kind)


# Settings files.
with open(os.path.join(ROOT, "res", "Glyphon.ini"), "rb") as f:
    put("fuzz_settings", "sample-ini", f.read())
put("fuzz_settings", "cli-test-ini",
    "[Printer]\n1=LX-200\n2=NoUnit\n3=NoHead\n4=NoTimeout\n5=TwoAreas\n"
    "[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nKE=1\nPSB_0=40\nWCB_0=24\nTTFB_0=20\nBFB_0=8\n"
    "[NoUnit]\nHead=1\nTimeout=1000\n[TwoAreas]\nUnit=64\nHead=1\nTimeout=1000\nPSB_0=0\n")
put("fuzz_settings", "quirks",
    "; comment\n[ printer ]\n 1 = \"LX-200\" \n2=\n[LX-200]\nUnit= -0x12\nUnit=7\nHead=99999999999\n"
    "Timeout=+42abc\nCom='9600,N,8,1,0'\n[Code]\n1=258\n2=-1\n3=\n" + "X" * 600 + "\r\n")
put("fuzz_settings", "no-newline-end", "[Printer]\n1=A\n[A]\nUnit=1")

# Status replies.
put("fuzz_status_reply", "ready", status(0))
put("fuzz_status_reply", "completed-type-2", status(56, 0x32))
put("fuzz_status_reply", "type-3", status(0, 0x33))
put("fuzz_status_reply", "two-replies", status(52) + status(53))
put("fuzz_status_reply", "noise-around", b"\xff\x00\x41" + status(56) + b"\x01\x01" + status(7) + b"\x02")
put("fuzz_status_reply", "cut-short", status(56)[:9])
bad = bytearray(status(0))
bad[12] = 0
put("fuzz_status_reply", "bad-tail", bytes(bad))

# Endpoint texts.
for i, text in enumerate(["192.168.200.99,8000", "127.0.0.1,", "10.0.0.1,80,90", "8000", "",
                          "1.2,80", "300.-1.x7. 12z,1", "4294967297.1.1.1,5", "1.2.3.4.5,6",
                          "127.0.0.1,00080", "0.0.0.0,70000", "127.0.0.1,65535"]):
    put("fuzz_endpoint", "endpoint-%02d" % i, text)

# File information: size, time, unit, percent, progress total (little-endian integers are
# what the fuzzer's reader takes from the end of the input; any bytes work).
for i, (size, seconds, unit, percent) in enumerate([
        (1023, 1299316020, 64, 50), (1946, 0, 64, 100), (65537, 4102444799, 64, 0),
        (2 ** 31 - 1, -1, 1, 99), (2 ** 63 - 1, 2 ** 62, 2 ** 31 - 1, 100),
        (-(2 ** 63), -(2 ** 63), -(2 ** 31), -(2 ** 31))]):
    put("fuzz_file_info", "info-%02d" % i,
        struct.pack("<qqqii", size, size // 2, seconds, unit, percent))


# Simulator frames: behaviour bytes, then operations; the frames are the program's own.
def frames(*parts):
    out = bytearray()
    for part in parts:
        out += part
    return bytes(out)


ws = b"{WS|}"
ldt = b"{LDT;\x00\x01\x00\x00,\x00\x80|}"
xf = b"{XF;05,10,02|}"
payload = bytes((i * 7 + i // 251) & 0xFF for i in range(1024))
checksum = (-sum(payload + b"|}")) & 0xFF
lp = b"{LP;" + payload + b"|}" + bytes([checksum])
put("fuzz_sim_frames", "status", b"\x00\x01\x00\x34" + ws)
put("fuzz_sim_frames", "download", b"\x00\x01\x00\x34\x00" + ws + ldt + lp + ws)
put("fuzz_sim_frames", "allocate", b"\x00\x01\x00\x34" + xf + ws)
put("fuzz_sim_frames", "noise", b"\x01\x02\x03\x04\x02" + b"\x00\xff" + ws + b"{W" + b"S|}")

# Serial settings texts and device names.
for i, text in enumerate(["9600,N,8,1,0", "38400,N,8,1,2", "115200,N,8,1,1", "9600,n,8,1,0",
                          "9600, N,8,1,0", "9600,N,6,1,0", "9600,N,8,3,0", "14400,N,8,1,0",
                          "9600,N,8", "", "9600,X,8,1,0", "2400,E,7,2,4", "COM1", "COM257",
                          "LPT10", "COMx", "COM99999999999"]):
    put("fuzz_serial_settings", "text-%02d" % i, text)

# USB selection texts, each followed by path texts.
for i, text in enumerate(["ZEF", "zef", "", "PRODUCTID=255", "PRODUCTID=1,PRODUCTID=2,SERIALNO=AB12",
                          "SERIALNO=AB12,PRODUCTID=1", "SERIALNO=AB12", "PRODUCTID=,SERIALNO=",
                          "\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-3"]):
    put("fuzz_usb_selection", "text-%02d" % i,
        text + "\n\\\\?\\usb#vid_1a2b&pid_00ff#AB12#1-3\n\\\\?\\usb#vid_1a2b&pid_0001##1-4.2")

# Session scripts: device, size, time-out, cancel and printer choices, as raw bytes.
for i, script in enumerate([b"\x00" * 64, b"\x01" * 64, b"\xff" * 64, bytes(range(256)),
                            bytes(range(255, -1, -1)), status(52) * 5]):
    put("fuzz_session", "script-%02d" % i, script)
