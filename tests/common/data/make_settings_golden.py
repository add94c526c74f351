#!/usr/bin/env python3
"""Writes the satellite settings golden files of this directory.

The files are the device's own binary formats, 16-bit numbers high byte first:
  sat.omu, sat_user.omu   16 records of 161 bytes (2576)
  sat_f_r.omu             16 records of 12 bytes + 29 unused bytes (221)
plus short and long variants, and the files as the daemon's writers must leave them after a
recall of satellite slot 1 (a PT100) with the pages below. Run it from anywhere; the output goes
next to this script.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put16(buf, pos, v):
    buf[pos:pos + 2] = struct.pack('>h' if v < 0 else '>H', v)


def offset_pos(g, c):
    return 17 + 16 * (g - 1) + 2 * c


def cal_pos(g, c):
    return 65 + 32 * (g - 1) + 4 * c


def record(buf, s):
    return 161 * s


def sat_omu():
    b = bytearray(2576)
    # Slot 0: AI, float layout, every mode once.
    r = record(b, 0)
    b[r:r + 6] = bytes([1, 16, 1, 7, 3, 1])
    b[r + 9:r + 17] = bytes([1, 2, 3, 4, 5, 6, 0, 7])
    for c in range(8):
        put16(b, r + offset_pos(1, c), 100 * (c + 1))
        put16(b, r + offset_pos(2, c), -10 * (c + 1))
        put16(b, r + offset_pos(3, c), 1000 + c)
    put16(b, r + offset_pos(1, 0), -240)
    for g in (1, 2, 3):
        for c in range(8):
            put16(b, r + cal_pos(g, c), 0x1000 * g + 0x11 * g)
            put16(b, r + cal_pos(g, c) + 2, 100 * g + c)
    put16(b, r + cal_pos(1, 1) + 2, -5)
    # Slot 1: PT100, integer layout, all channels mode 3, references 80 and 220 ohm.
    r = record(b, 1)
    b[r:r + 6] = bytes([2, 8, 2, 0, 5, 0])
    b[r + 9:r + 17] = bytes([3] * 8)
    for c in range(8):
        put16(b, r + offset_pos(3, c), 0x0123 + 0x10 * c)
        put16(b, r + cal_pos(3, c), -9136)  # 0xDC50: high 220, low 80
        put16(b, r + cal_pos(3, c) + 2, 0x0456 + 0x10 * c)
    put16(b, r + offset_pos(3, 7), 0x0202)  # equal bytes: no calibration line
    # Slot 2: relay satellite.
    r = record(b, 2)
    b[r:r + 6] = bytes([3, 1, 3, 0, 0, 1])
    # Slot 5: marked empty with 255, yet float flag and modes are present.
    r = record(b, 5)
    b[r:r + 6] = bytes([255, 9, 2, 0, 0, 1])
    b[r + 9:r + 17] = bytes([1] * 8)
    put16(b, r + offset_pos(1, 0), 77)
    # Slot 12: AI beyond the polled slots, 4-20 mA.
    r = record(b, 12)
    b[r:r + 6] = bytes([13, 4, 1, 0, 0, 0])
    b[r + 9:r + 17] = bytes([6] * 8)
    for c in range(8):
        put16(b, r + offset_pos(2, c), 33)
    return b


def sat_user_omu():
    b = bytearray(2576)
    ref = sat_omu()
    for s in (0, 1):
        r = record(b, s)
        b[r:r + 17] = ref[r:r + 17]
    r = record(b, 0)
    for c in range(8):
        put16(b, r + offset_pos(1, c), c + 1)
        put16(b, r + offset_pos(2, c), -(c + 1))
        put16(b, r + offset_pos(3, c), 50 + c)
    r = record(b, 1)
    put16(b, r + offset_pos(1, 0), 999)
    for c in range(8):
        put16(b, r + offset_pos(3, c), -2 * (c + 1))
    return b


def sat_f_r_omu():
    b = bytearray(221)
    for s, values in ((0, (1, 2, 3, 4, 20, 50)), (1, (0, 10, 0, 0, 1024, 65535)),
                      (15, (0x1234, 0, 0, 0, 1, 0x8000))):
        for k, v in enumerate(values):
            put16(b, 12 * s + 2 * k, v)
    return b


# Recall of slot 1 (type 2, 12 samples). Pages are low byte first.
def le(v):
    return list(struct.pack('<h' if v < 0 else '<H', v))


OFFSET_PAGES = [sum((le(0x0100 * g + 0x11 * c) for c in range(8)), []) for g in (1, 2, 3)]
OFFSET_PAGES[2][0:2] = [0x10, 0xFF]  # channel 0 of group 3: -240
CAL_PAGES = [sum((le(0x0500 + 0x10 * g + c) for c in range(8)), []) for g in (1, 2, 3)]
REF_PAGE = [0x34, 0x12, 0x78, 0x56, 0x50, 0xDC] + [0] * 10
ROPE_PAGE = [0x05, 0x00, 0x0A, 0x00, 0x0F, 0x00, 0x00, 0x01]
ROTOMEDIA_PAGE = [0x00, 0x04, 0xFF, 0xFF]


def recalled_sat_omu():
    b = sat_omu()
    r = record(b, 1)
    b[r + 1] = 12
    for g in (1, 2, 3):
        for c in range(8):
            p = OFFSET_PAGES[g - 1]
            b[r + offset_pos(g, c)] = p[2 * c + 1]
            b[r + offset_pos(g, c) + 1] = p[2 * c]
            b[r + cal_pos(g, c)] = REF_PAGE[2 * (g - 1) + 1]
            b[r + cal_pos(g, c) + 1] = REF_PAGE[2 * (g - 1)]
            q = CAL_PAGES[g - 1]
            b[r + cal_pos(g, c) + 2] = q[2 * c + 1]
            b[r + cal_pos(g, c) + 3] = q[2 * c]
    return b


def recalled_sat_f_r_omu():
    b = sat_f_r_omu()
    pages = ROPE_PAGE + ROTOMEDIA_PAGE
    for k in range(6):
        b[12 + 2 * k] = pages[2 * k + 1]
        b[12 + 2 * k + 1] = pages[2 * k]
    return b


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(bytes(data))


write('sat.omu', sat_omu())
write('sat_short.omu', sat_omu()[:2575])
write('sat_long.omu', sat_omu() + bytes([0xEE] * 424))
write('sat_user.omu', sat_user_omu())
write('sat_user_short.omu', sat_user_omu()[:2000])
write('sat_f_r.omu', sat_f_r_omu())
write('sat_f_r_short.omu', sat_f_r_omu()[:220])
write('sat_f_r_long.omu', sat_f_r_omu() + bytes([0xEE] * 19))
write('sat_recalled.omu', recalled_sat_omu())
write('sat_f_r_recalled.omu', recalled_sat_f_r_omu())
