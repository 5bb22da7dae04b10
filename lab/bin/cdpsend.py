#!/usr/bin/python3
"""Replays a captured or crafted frame out of one interface periodically.

    cdpsend.py PCAP IFNAME INTERVAL [COUNT]

Run by lab/kvlab inside the switch's namespace to send its CDP
announcement out of the agent's port, as a switch does on each port. The
first frame of the capture file is sent at once, then every INTERVAL
seconds, COUNT times at most (so a forgotten sender still stops by itself).
"""

import signal
import socket
import struct
import sys
import threading

PCAP_HEADER = 24
RECORD_HEADER = 16
MAGICS = {b"\xd4\xc3\xb2\xa1": "<", b"\xa1\xb2\xc3\xd4": ">",
          b"\x4d\x3c\xb2\xa1": "<", b"\xa1\xb2\x3c\x4d": ">"}


def first_frame(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < PCAP_HEADER + RECORD_HEADER or data[:4] not in MAGICS:
        raise ValueError(f"{path}: not a pcap file with a frame")
    order = MAGICS[data[:4]]
    captured = struct.unpack(order + "I", data[PCAP_HEADER + 8:PCAP_HEADER + 12])[0]
    start = PCAP_HEADER + RECORD_HEADER
    if captured == 0 or start + captured > len(data):
        raise ValueError(f"{path}: truncated frame")
    return data[start:start + captured]


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: cdpsend.py PCAP IFNAME INTERVAL [COUNT]")
    frame = first_frame(sys.argv[1])
    interval = float(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) == 5 else 28800
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as sock:
        sock.bind((sys.argv[2], 0))
        for _ in range(count):
            sock.send(frame)
            if stop.wait(interval):
                break


if __name__ == "__main__":
    main()
