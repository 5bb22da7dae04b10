#!/usr/bin/env python3
# Writes a capture of N devices of one flat segment for the scale benchmark
# (smart plugs by their MAC block and host name):
# each device says who it is once (a gratuitous ARP, a DHCP request with a
# host name, vendor class and option list, an mDNS announcement of a service
# with a model key, an SSDP NOTIFY for every tenth) and then chatters (ARP
# and IPv4) for the rest of the file. All addresses are in 198.18.0.0/15; the
# devices sit on 198.18.0.0/16 (up to 65,000 of them).
#   make_devices.py OUT.pcap DEVICES [CHATTER_FRAMES]   (chatter default 10 per device)
# Plain Python, well-formed frames, a fixed pseudo-random order.
import random
import struct
import sys

BROADCAST = b'\xff' * 6
MDNS_MAC = bytes.fromhex('01005e0000fb')
SSDP_MAC = bytes.fromhex('01005e7ffffa')
GATEWAY_IP = (198, 18, 0, 1)


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(source, destination, protocol, payload):
    header = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(payload), 0, 0x4000, 64, protocol, 0,
                         bytes(source), bytes(destination))
    return header[:10] + struct.pack('!H', checksum(header)) + header[12:] + payload


def udp(source_port, destination_port, payload):
    return struct.pack('!HHHH', source_port, destination_port, 8 + len(payload), 0) + payload


def ethernet(destination, source, ether_type, payload):
    frame = destination + source + struct.pack('!H', ether_type) + payload
    return frame + b'\0' * max(0, 60 - len(frame))


def device_address(index):
    return (198, 18, 1 + index // 250, 2 + index % 250)


def device_mac(index):
    return bytes.fromhex('50c7bf%06x' % index)  # a TP-Link block: the service knows the maker


def dhcp_request(index, mac, ip):
    options = bytes([53, 1, 3])  # DHCPREQUEST
    options += bytes([50, 4]) + bytes(ip)
    name = b'HS103-%05d' % index  # a plug's product code, as Kasa plugs name themselves
    options += bytes([12, len(name)]) + name
    vendor = b'udhcp 1.33.2'
    options += bytes([60, len(vendor)]) + vendor
    options += bytes([55, 7, 1, 3, 6, 12, 15, 28, 42]) + b'\xff'
    bootp = struct.pack('!BBBBIHH4s4s4s4s16s64s128sI', 1, 1, 6, 0, 0x4b560000 + index, 0, 0x8000,
                        b'\0' * 4, b'\0' * 4, b'\0' * 4, b'\0' * 4, mac + b'\0' * 10, b'\0' * 64, b'\0' * 128,
                        0x63825363)
    return ethernet(BROADCAST, mac, 0x0800, ipv4((0, 0, 0, 0), (255, 255, 255, 255), 17,
                                                 udp(68, 67, bootp + options)))


def dns_name(text):
    out = b''
    for label in text.split('.'):
        out += bytes([len(label)]) + label.encode()
    return out + b'\0'


def mdns_announcement(index, mac, ip):
    instance = 'Sensor %05d._http._tcp.local' % index
    txt = b'\x0fmodel=KS-200-EU\x08fw=1.0.4'
    answers = dns_name('_http._tcp.local') + struct.pack('!HHIH', 12, 1, 4500, len(dns_name(instance)))
    answers += dns_name(instance)
    answers += dns_name(instance) + struct.pack('!HHIH', 16, 0x8001, 4500, len(txt)) + txt
    message = struct.pack('!HHHHHH', 0, 0x8400, 0, 2, 0, 0) + answers
    return ethernet(MDNS_MAC, mac, 0x0800, ipv4(ip, (224, 0, 0, 251), 17, udp(5353, 5353, message)))


def ssdp_notify(index, mac, ip):
    text = ('NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n'
            'LOCATION: http://%d.%d.%d.%d:49152/description.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n'
            'SERVER: Linux/4.14 UPnP/1.0 Bench/1.0\r\nUSN: uuid:bench-%05d::upnp:rootdevice\r\n\r\n'
            % (ip + (index,))).encode()
    return ethernet(SSDP_MAC, mac, 0x0800, ipv4(ip, (239, 255, 255, 250), 17, udp(1900, 1900, text)))


def arp(mac, ip, target):
    body = struct.pack('!HHBBH6s4s6s4s', 1, 0x0800, 6, 4, 1, mac, bytes(ip), b'\0' * 6, bytes(target))
    return ethernet(BROADCAST, mac, 0x0806, body)


def chatter(index, mac, ip, rng):
    if rng.random() < 0.3:
        return arp(mac, ip, GATEWAY_IP)
    payload = udp(40000 + index % 1000, 53 if rng.random() < 0.5 else 123, b'\x12\x34\x01\x00' + b'\0' * 8)
    return ethernet(bytes.fromhex('020000000001'), mac, 0x0800, ipv4(ip, GATEWAY_IP, 17, payload))


def main():
    out = sys.argv[1]
    devices = int(sys.argv[2])
    per_device = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    if devices > 62000:
        sys.exit('make_devices.py: at most 62000 devices fit in 198.18.0.0/16 here')
    rng = random.Random(12602)
    second, micro, frames = 1700000000, 0, 0
    with open(out, 'wb') as f:
        f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))

        def write(frame):
            nonlocal second, micro, frames
            micro += 50
            if micro >= 1000000:
                second, micro = second + 1, 0
            f.write(struct.pack('<IIII', second, micro, len(frame), len(frame)))
            f.write(frame)
            frames += 1

        for index in range(devices):
            mac, ip = device_mac(index), device_address(index)
            write(arp(mac, ip, ip))
            write(dhcp_request(index, mac, ip))
            write(mdns_announcement(index, mac, ip))
            if index % 10 == 0:
                write(ssdp_notify(index, mac, ip))
        for _ in range(devices * per_device):
            index = rng.randrange(devices)
            write(chatter(index, device_mac(index), device_address(index), rng))
    print(f'{out}: {frames} frames from {devices} devices')


main()
