#!/usr/bin/python3
"""What a lab host says by itself, without being asked: the traffic of
smart-home devices, TVs and phones that a passive watcher learns from.

    talker.py HOST [--interval SECONDS] [--count N]

Run by lab/kvlab inside the host's namespace. The host's services in
topology.conf say what it sends, every INTERVAL seconds (talk.interval),
COUNT rounds at most (so a forgotten talker still stops by itself):

    mdns         an mDNS announcement (PTR, SRV, TXT, A) of mdns_service,
                 instance mdns_instance on host mdns_host, TXT mdns_txt
                 (strings separated by ';')
    ssdp         SSDP NOTIFY ssdp:alive for the root device and
                 upnp_device_type, SERVER ssdp_server, LOCATION its own
                 description document (service upnp)
    upnp         serves that description document over HTTP (manufacturer,
                 modelName, modelNumber, deviceType, friendlyName)
    lldp         an LLDP frame: chassis id (its MAC), port id lldp_port_id,
                 system name and description, capabilities, management
                 address
    lookups      DNS queries for the names of lookup_names, sent to the lab's
                 name server (which knows none of them)
    http_client  an HTTP GET to client_target with Host http_client_host and
                 User-Agent http_client_user_agent
    tls_client   a TLS handshake with client_target whose server name is
                 tls_client_server_name

client_target is a lab host whose HTTP and HTTPS stand in for the maker's
cloud. Every address is a lab address; nothing here resolves a name.
"""

import argparse
import http.server
import random
import signal
import socket
import ssl
import struct
import sys
import threading
from xml.sax.saxutils import escape

from kvtopology import Topology, ip_bytes, mac_bytes

MDNS_GROUP, MDNS_PORT = "224.0.0.251", 5353
SSDP_GROUP, SSDP_PORT = "239.255.255.250", 1900
LLDP_DESTINATION = bytes.fromhex("0180c200000e")
ETHERTYPE_LLDP = 0x88CC
CONNECT_TIMEOUT = 3.0
LLDP_CAPABILITY_BITS = {"other": 0x01, "repeater": 0x02, "bridge": 0x04, "wlan": 0x08,
                        "router": 0x10, "telephone": 0x20, "docsis": 0x40, "station": 0x80}


def log(text):
    print(text, file=sys.stderr, flush=True)


# --- DNS wire format ------------------------------------------------------

def dns_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def dns_record(name, rtype, data, ttl=120, flush=False):
    rclass = 0x8001 if flush else 0x0001
    return dns_name(name) + struct.pack(">HHIH", rtype, rclass, ttl, len(data)) + data


def mdns_announcement(service, instance, host, txt, address):
    """A DNS-SD response as a device sends it unasked (RFC 6763)."""
    service_name = f"{service}.local"
    instance_name = f"{instance}.{service_name}"
    host_name = f"{host}.local"
    txt_data = b"".join(bytes([len(s.encode())]) + s.encode() for s in txt) or b"\x00"
    srv = struct.pack(">HHH", 0, 0, 80) + dns_name(host_name)
    answers = [dns_record(service_name, 12, dns_name(instance_name), ttl=4500),
               dns_record(instance_name, 33, srv, flush=True),
               dns_record(instance_name, 16, txt_data, ttl=4500, flush=True),
               dns_record(host_name, 1, ip_bytes(address), flush=True)]
    return struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def dns_query(name):
    return struct.pack(">HHHHHH", random.randrange(1, 65536), 0x0100, 1, 0, 0, 0) + \
        dns_name(name) + struct.pack(">HH", 1, 1)


# --- LLDP -----------------------------------------------------------------

def lldp_tlv(kind, value):
    return struct.pack(">H", (kind << 9) | len(value)) + value


def lldp_frame(mac, port_id, name, description, capabilities, address):
    bits = 0
    for word in capabilities.split(","):
        bits |= LLDP_CAPABILITY_BITS.get(word.strip().lower(), 0)
    management = bytes([5, 1]) + ip_bytes(address) + bytes([2]) + struct.pack(">I", 1) + b"\x00"
    tlvs = [lldp_tlv(1, b"\x04" + mac),                     # chassis id: MAC address
            lldp_tlv(2, b"\x05" + port_id.encode()),        # port id: interface name
            lldp_tlv(3, struct.pack(">H", 120)),            # time to live
            lldp_tlv(5, name.encode()),
            lldp_tlv(6, description.encode()),
            lldp_tlv(7, struct.pack(">HH", bits, bits)),    # capabilities, all enabled
            lldp_tlv(8, management),
            lldp_tlv(0, b"")]
    return LLDP_DESTINATION + mac + struct.pack(">H", ETHERTYPE_LLDP) + b"".join(tlvs)


# --- the description document --------------------------------------------

class Description:
    def __init__(self, topo, host):
        self.topo, self.host = topo, host
        self.port = topo.port("upnp")
        self.path = topo.get("service.upnp.path")
        self.uuid = f"uuid:{topo.host(host, 'upnp_uuid')}"

    def location(self, address):
        return f"http://{address}:{self.port}{self.path}"

    def document(self):
        fields = [("deviceType", "upnp_device_type"), ("friendlyName", "upnp_friendly_name"),
                  ("manufacturer", "upnp_manufacturer"), ("modelName", "upnp_model_name"),
                  ("modelNumber", "upnp_model_number")]
        body = "".join(f"<{tag}>{escape(self.topo.host(self.host, key))}</{tag}>" for tag, key in fields)
        return ('<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
                "<specVersion><major>1</major><minor>0</minor></specVersion>"
                f"<device>{body}<UDN>{self.uuid}</UDN></device></root>\n").encode()

    def serve(self, address):
        document, path = self.document(), self.path

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 10

            def do_GET(self):  # noqa: N802 - the library's name
                if self.path != path:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", 'text/xml; charset="utf-8"')
                self.send_header("Content-Length", str(len(document)))
                self.end_headers()
                self.wfile.write(document)

            def log_message(self, *_):
                pass

        server = http.server.ThreadingHTTPServer((address, self.port), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server


# --- one round of talk ----------------------------------------------------

class Talker:
    def __init__(self, topo, host):
        self.topo, self.host = topo, host
        self.services = topo.services(host)
        self.address = topo.host(host, "ip")
        self.mac = mac_bytes(topo.host(host, "mac"))
        self.interface = topo.host(host, "if")
        self.description = Description(topo, host) if "upnp" in self.services else None

    def text(self, field):
        return self.topo.host(self.host, field)

    def multicast(self, payload, group, port, source_port, ttl):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # The lab has no default route: the interface's address picks
            # the way out for the group.
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(self.address))
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, ttl)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
            sock.bind((self.address, source_port))
            sock.sendto(payload, (group, port))

    def mdns(self):
        txt = [s.strip() for s in self.text("mdns_txt").split(";") if s.strip()]
        message = mdns_announcement(self.text("mdns_service"), self.text("mdns_instance"),
                                     self.text("mdns_host"), txt, self.address)
        self.multicast(message, MDNS_GROUP, MDNS_PORT, MDNS_PORT, 255)

    def ssdp(self):
        location = self.description.location(self.address)
        uuid = self.description.uuid
        for nt in ("upnp:rootdevice", self.text("upnp_device_type")):
            usn = uuid if nt == uuid else f"{uuid}::{nt}"
            notify = ("NOTIFY * HTTP/1.1\r\n"
                      f"HOST: {SSDP_GROUP}:{SSDP_PORT}\r\n"
                      "CACHE-CONTROL: max-age=1800\r\n"
                      f"LOCATION: {location}\r\n"
                      f"NT: {nt}\r\n"
                      "NTS: ssdp:alive\r\n"
                      f"SERVER: {self.text('ssdp_server')}\r\n"
                      f"USN: {usn}\r\n\r\n")
            self.multicast(notify.encode(), SSDP_GROUP, SSDP_PORT, 0, 2)

    def lldp(self):
        frame = lldp_frame(self.mac, self.text("lldp_port_id"), self.text("lldp_system_name"),
                           self.text("lldp_system_description"), self.text("lldp_capabilities"),
                           self.address)
        with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as sock:
            sock.bind((self.interface, 0))
            sock.send(frame)

    def lookups(self):
        server = self.topo.host(self.topo.get("dns_server"), "ip")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            for name in self.topo.words(f"host.{self.host}.lookup_names"):
                sock.sendto(dns_query(name), (server, self.topo.port("dns")))

    def target(self):
        return self.topo.host(self.text("client_target"), "ip")

    def http_client(self):
        request = (f"GET {self.text('http_client_path')} HTTP/1.1\r\n"
                   f"Host: {self.text('http_client_host')}\r\n"
                   f"User-Agent: {self.text('http_client_user_agent')}\r\n"
                   "Accept: */*\r\nConnection: close\r\n\r\n")
        with socket.create_connection((self.target(), self.topo.port("http")), CONNECT_TIMEOUT) as sock:
            sock.sendall(request.encode())
            sock.recv(4096)

    def tls_client(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with socket.create_connection((self.target(), self.topo.port("https")), CONNECT_TIMEOUT) as sock:
            with context.wrap_socket(sock, server_hostname=self.text("tls_client_server_name")):
                pass

    def round(self):
        for service in ("lldp", "mdns", "ssdp", "lookups", "http_client", "tls_client"):
            if service not in self.services:
                continue
            try:
                getattr(self, service)()
            except (OSError, ssl.SSLError) as error:
                log(f"{self.host} {service}: {type(error).__name__}: {error}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host")
    parser.add_argument("--interval", type=float)
    parser.add_argument("--count", type=int, default=720)
    parser.add_argument("--topology", default=None)
    args = parser.parse_args()
    topo = Topology(args.topology) if args.topology else Topology()
    interval = args.interval if args.interval is not None else float(topo.get("talk.interval"))
    talker = Talker(topo, args.host)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    if talker.description is not None:
        talker.description.serve(talker.address)
    log(f"{args.host}: talking ({' '.join(talker.services)}) every {interval:g} s")
    for _ in range(args.count):
        talker.round()
        if stop.wait(interval):
            break


if __name__ == "__main__":
    main()
