#!/usr/bin/env python3
"""Writes samples/vehicles.000: a short raw stream as a profiling sensor sends it.

A sensor 600 cm above the road, sending 3,840 readings a second (115200 baud); three vehicles
pass under it in about three seconds, each for a few tenths of a second as real ones do, and each
announced by a "#CART" vehicle line; a few readings without echo (distance 0) and one damaged
frame are mixed in. The heights below are what `qmxtool vehicles` should find.
"""
import math
import os

CBIT = [bin(i).count("1") for i in range(256)]


def frame3(distance, laser=0):
    b = (distance >> 7) & 0x7F
    c = 0x80 | (distance & 0x7F)
    check = (CBIT[b] + CBIT[c]) & 7
    return bytes([(check << 4) | ((laser & 7) << 1) | ((distance >> 14) & 1), b, c])


def main():
    out = bytearray()
    road = 600
    # start and length in readings (0.26 to 0.63 s), height in cm, the sensor's vehicle number
    vehicles = [(1200, 1600, 260, 1), (4400, 2400, 380, 2), (8400, 1000, 190, 3)]
    ramp = 40  # readings over which a vehicle's front and back rise and fall (about 10 ms)
    for i in range(12000):
        distance = road
        for start, length, height, number in vehicles:
            if i == start:
                out += b"#CARTF0,%d,0x%04X,%d,%d\r\n" % (number, 0x1000 + number, height, length)
            if start <= i < start + length:
                edge = min(i - start, start + length - 1 - i, ramp)
                distance = road - int(height * math.sin(math.pi / 2 * edge / ramp))
        distance += (i * 7) % 5 - 2
        if i % 97 == 13:
            distance = 0
        frame = bytearray(frame3(distance))
        if i == 333:
            frame[1] ^= 0x01  # a frame damaged on the line
        out += frame
    path = os.path.join(os.path.dirname(__file__), "..", "samples", "vehicles.000")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
