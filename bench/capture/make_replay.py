#!/usr/bin/env python3
# Writes a large Ethernet capture for the capture benchmark: FRAMES frames
# from HOSTS hosts, all addresses in 198.18.0.0/15.
#   make_replay.py OUT.pcap [FRAMES] [HOSTS]      (defaults 1000000, 4096)
# A tenth of the hosts (at most 200) sit on the agent's subnet 198.18.1.0/24
# from 198.18.1.40 on, announced by ARP and IPv4; the others are spread over
# 198.18.16.0/20 and reach the agent through the router. The mix: ARP requests, UDP datagrams,
# TCP segments (a few SYN-ACKs, mostly ACKs) and ICMP echo replies, in a
# fixed pseudo-random order. Frames are addressed to a MAC the agent does not
# own, so its kernel drops them after capture and sends nothing back.
# Plain Python (no scapy), so a million frames take seconds.
import random
import struct
import sys

AGENT_IP = (198, 18, 1, 10)
SINK_MAC = bytes.fromhex('026b76fffffe')  # nobody's: captured in promiscuous mode only
ROUTER_MAC = bytes.fromhex('001b54010101')


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(source, protocol, payload):
    header = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(payload), 0, 0x4000, 64, protocol, 0,
                         bytes(source), bytes(AGENT_IP))
    header = header[:10] + struct.pack('!H', checksum(header)) + header[12:]
    return header + payload


def ethernet(source_mac, ether_type, payload):
    frame = SINK_MAC + source_mac + struct.pack('!H', ether_type) + payload
    return frame + b'\0' * max(0, 60 - len(frame))


def host_frames(index, local):
    """The frame kinds one host sends."""
    if local:
        ip = (198, 18, 1, 40 + index)  # clear of the lab's own hosts
        mac = bytes.fromhex('02b0%08x' % (0x01000000 + index))
        link = mac
    else:
        ip = (198, 18, 16 + (index >> 8), index & 0xFF)
        link = ROUTER_MAC
        mac = None
    udp = struct.pack('!HHHH', 40000 + index % 1000, 5000, 12, 0) + b'\x12\x34\x01\x00'
    ack = struct.pack('!HHIIBBHHH', 443, 50000, 1000, 2000, 0x50, 0x10, 64240, 0, 0)
    syn_ack = struct.pack('!HHIIBBHHH', 80 + index % 4, 50000, 1000, 2001, 0x50, 0x12, 64240, 0, 0)
    echo_reply = struct.pack('!BBHHH', 0, 0, 0, index & 0xFFFF, 1) + b'kelvane!'
    kinds = [
        ethernet(link, 0x0800, ipv4(ip, 17, udp)),
        ethernet(link, 0x0800, ipv4(ip, 6, ack)),
        ethernet(link, 0x0800, ipv4(ip, 6, ack)),
        ethernet(link, 0x0800, ipv4(ip, 1, echo_reply)),
        ethernet(link, 0x0800, ipv4(ip, 6, syn_ack)),
    ]
    if local:
        arp = struct.pack('!HHBBH6s4s6s4s', 1, 0x0800, 6, 4, 1, mac, bytes(ip), b'\0' * 6, bytes((198, 18, 1, 250)))
        kinds.append(ethernet(mac, 0x0806, arp))
    return kinds


def main():
    out = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    hosts = int(sys.argv[3]) if len(sys.argv) > 3 else 4096
    local_hosts = min(200, hosts // 10)
    table = [host_frames(i, True) for i in range(local_hosts)]
    table += [host_frames(i, False) for i in range(hosts - local_hosts)]
    rng = random.Random(12602)
    with open(out, 'wb') as f:
        f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
        second, micro = 1700000000, 0
        for n in range(frames):
            # Every host speaks once before any speaks twice, so all are seen early.
            kinds = table[n] if n < len(table) else table[rng.randrange(len(table))]
            frame = kinds[0] if n < len(table) else kinds[rng.randrange(len(kinds))]
            micro += 10
            if micro >= 1000000:
                second, micro = second + 1, 0
            f.write(struct.pack('<IIII', second, micro, len(frame), len(frame)))
            f.write(frame)
    print(f'{out}: {frames} frames from {hosts} hosts ({local_hosts} on 198.18.1.0/24)')


main()
