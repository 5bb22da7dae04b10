#!/usr/bin/python3
"""Services of one lab host: banners and small protocol servers.

Run inside the host's namespace by lab/kvlab:
    hostsvc.py HOST [--tls-cert FILE --tls-key FILE]
The host's entry in topology.conf says which services run and what they
answer. Every connection is bounded in time so a scan that opens many
connections cannot pile up handlers.
"""

import argparse
import asyncio
import signal
import ssl
import struct
import sys

from kvtopology import Topology, mac_bytes

CONNECTION_LIFETIME = 30.0  # seconds a client may keep any connection open
READ_TIMEOUT = 10.0

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_ECHO, OPT_SGA, OPT_TTYPE, OPT_NAWS = 1, 3, 24, 31


def log(text):
    print(text, file=sys.stderr, flush=True)


async def close_writer(writer):
    try:
        writer.close()
        await asyncio.wait_for(writer.wait_closed(), 2.0)
    except (OSError, asyncio.TimeoutError, ssl.SSLError):
        pass


def bounded(handler):
    """Wraps a connection handler: time limit, logging, always closes."""
    async def run(reader, writer):
        peer = writer.get_extra_info("peername")
        try:
            await asyncio.wait_for(handler(reader, writer), CONNECTION_LIFETIME)
        except Exception as error:  # noqa: BLE001 - one bad client must not stop the service
            log(f"{handler.__name__} {peer}: {type(error).__name__}")
        finally:
            await close_writer(writer)
    return run


class HostServices:
    def __init__(self, topology, host, tls_cert, tls_key):
        self.topo = topology
        self.host = host
        self.tls_cert = tls_cert
        self.tls_key = tls_key

    def text(self, field):
        return self.topo.host(self.host, field)

    # --- SSH: identification line only, as a banner grabber sees it.
    async def ssh(self, reader, writer):
        writer.write(self.text("ssh_banner").encode() + b"\r\n")
        await writer.drain()
        await asyncio.wait_for(reader.readline(), READ_TIMEOUT)

    # --- FTP: greeting and refusal of every login.
    async def ftp(self, reader, writer):
        writer.write(self.text("ftp_banner").encode() + b"\r\n")
        await writer.drain()
        while True:
            line = await asyncio.wait_for(reader.readline(), READ_TIMEOUT)
            if not line:
                return
            command = line.split(b" ", 1)[0].strip().upper()
            if command == b"QUIT":
                writer.write(b"221 Goodbye.\r\n")
                await writer.drain()
                return
            answers = {b"USER": b"331 Please specify the password.",
                       b"PASS": b"530 Login incorrect.",
                       b"SYST": b"215 UNIX Type: L8"}
            writer.write(answers.get(command, b"500 Unknown command.") + b"\r\n")
            await writer.drain()

    # --- HTTP and HTTPS: one request per connection.
    def page(self, path):
        if path == "/" and self.topo.get(f"host.{self.host}.http_title", ""):
            title = self.text("http_title")
            body = (f"<html><head><title>{title}</title></head>"
                    f"<body><h1>{title}</h1></body></html>\n")
            return 200, "text/html", body.encode()
        sonos_path = self.topo.get("service.sonos.path")
        if path == sonos_path and "sonos" in self.topo.services(self.host):
            return 200, "text/xml", self.sonos_description()
        return 404, "text/html", b"<html><body>Not Found</body></html>\n"

    async def http(self, reader, writer):
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), READ_TIMEOUT)
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split()
        method = parts[0] if parts else ""
        path = parts[1] if len(parts) > 1 else "/"
        if method not in ("GET", "HEAD"):
            status, kind, body = 405, "text/html", b""
        else:
            status, kind, body = self.page(path)
        reasons = {200: "OK", 404: "Not Found", 405: "Method Not Allowed"}
        header = (f"HTTP/1.1 {status} {reasons[status]}\r\n"
                  f"Server: {self.text('http_server')}\r\n"
                  f"Content-Type: {kind}\r\n"
                  f"Content-Length: {len(body)}\r\n"
                  f"Connection: close\r\n\r\n").encode()
        writer.write(header + (body if method == "GET" else b""))
        await writer.drain()

    def sonos_description(self):
        mac = self.text("mac").upper()
        uid = "RINCON_" + mac.replace(":", "") + "01400"
        t = lambda field: self.text("sonos_" + field)
        xml = ("<?xml version=\"1.0\" ?>\n<ZPSupportInfo><ZPInfo>"
               f"<ZoneName>{t('zone')}</ZoneName>"
               "<ZoneIcon>x-rincon-roomicon:living</ZoneIcon>"
               "<Configuration>1</Configuration>"
               f"<LocalUID>{uid}</LocalUID>"
               f"<SerialNumber>{mac.replace(':', '-')}:E</SerialNumber>"
               f"<SoftwareVersion>{t('version')}</SoftwareVersion>"
               "<BuildType>release</BuildType>"
               f"<SWGen>2</SWGen><HardwareVersion>1.20.1.6-2.1</HardwareVersion>"
               f"<IPAddress>{self.text('ip')}</IPAddress>"
               f"<MACAddress>{mac}</MACAddress>"
               "<Copyright>2003-2024, Sonos, Inc. All rights reserved.</Copyright>"
               f"<ModelNumber>{t('model_number')}</ModelNumber>"
               f"<ModelName>{t('model_name')}</ModelName>"
               "</ZPInfo></ZPSupportInfo>\n")
        return xml.encode()

    # --- Telnet: option negotiation first, then the banner and a prompt.
    async def telnet(self, reader, writer):
        writer.write(bytes([IAC, DO, OPT_TTYPE, IAC, WILL, OPT_ECHO,
                            IAC, WILL, OPT_SGA, IAC, DO, OPT_NAWS]))
        await writer.drain()
        await self.skip_negotiation(reader, 0.3)
        prompt = self.text("telnet_prompt").encode()
        writer.write(b"\r\n" + self.text("telnet_banner").encode() + b"\r\n\r\n" + prompt)
        await writer.drain()
        for _ in range(3):
            line = await asyncio.wait_for(reader.readline(), READ_TIMEOUT)
            if not line:
                return
            writer.write(b"\r\nLogin incorrect\r\n" + prompt)
            await writer.drain()

    async def skip_negotiation(self, reader, seconds):
        """Reads the client's option answers for a short while; a client
        that answers nothing (a banner grabber) just waits that long."""
        try:
            await asyncio.wait_for(reader.read(512), seconds)
        except asyncio.TimeoutError:
            pass

    # --- rlogin: like rlogind, a client on an unprivileged port is turned
    # away at once with its error message (first byte 1); a proper client
    # gets the handshake's zero byte and a password prompt.
    async def rlogin(self, reader, writer):
        port = writer.get_extra_info("peername")[1]
        if not 512 <= port < 1024:
            writer.write(b"\x01" + self.text("rlogin_banner").encode() + b"\r\n")
            await writer.drain()
            return
        for _ in range(4):  # NUL, client user, server user, terminal/speed
            await asyncio.wait_for(reader.readuntil(b"\x00"), READ_TIMEOUT)
        writer.write(b"\x00Password: ")
        await writer.drain()
        await asyncio.wait_for(reader.readline(), READ_TIMEOUT)

    def tcp_handlers(self):
        handlers = {"ssh": self.ssh, "ftp": self.ftp, "http": self.http,
                    "telnet": self.telnet, "rlogin": self.rlogin,
                    "sonos": self.http}
        wanted = self.topo.services(self.host)
        return [(self.topo.port(name), bounded(handler))
                for name, handler in handlers.items() if name in wanted]

    def tls_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.tls_cert, self.tls_key)
        return context

    async def serve(self):
        servers = []
        for port, handler in self.tcp_handlers():
            servers.append(await asyncio.start_server(handler, "0.0.0.0", port,
                                                      reuse_address=True))
        if "https" in self.topo.services(self.host):
            servers.append(await asyncio.start_server(
                bounded(self.http), "0.0.0.0", self.topo.port("https"),
                ssl=self.tls_context(), ssl_handshake_timeout=5.0,
                reuse_address=True))
        if "netbios" in self.topo.services(self.host):
            loop = asyncio.get_running_loop()
            await loop.create_datagram_endpoint(
                lambda: NetBIOSNameService(self.topo, self.host),
                local_addr=("0.0.0.0", self.topo.port("netbios")),
                allow_broadcast=True)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        log(f"{self.host}: serving {' '.join(self.topo.services(self.host))}")
        await stop.wait()
        for server in servers:
            server.close()


class NetBIOSNameService(asyncio.DatagramProtocol):
    """Answers node-status (NBSTAT) queries with the host's name table, and
    name queries for the host's own name."""

    QUESTION_OFFSET = 12
    TYPE_NB, TYPE_NBSTAT = 0x20, 0x21
    ACTIVE, GROUP = 0x0400, 0x8000

    def __init__(self, topology, host):
        self.topo = topology
        self.host = host
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        question = self.parse_question(data)
        if question is None:
            return
        name, qtype = question
        if qtype == self.TYPE_NBSTAT:
            self.transport.sendto(self.node_status(data, name), addr)
        elif qtype == self.TYPE_NB and self.decode_name(name) == self.own_name():
            self.transport.sendto(self.name_answer(data, name), addr)

    def parse_question(self, data):
        if len(data) < self.QUESTION_OFFSET + 34 + 4:
            return None
        flags, qdcount = struct.unpack(">HH", data[2:6])
        if flags & 0x8000 or qdcount != 1 or data[12] != 0x20:
            return None
        end = self.QUESTION_OFFSET + 34
        if data[end - 1] != 0:
            return None
        qtype, qclass = struct.unpack(">HH", data[end:end + 4])
        if qclass != 1:
            return None
        return data[self.QUESTION_OFFSET:end], qtype

    @staticmethod
    def decode_name(encoded):
        """First-level decoding of RFC 1001: two letters 'A'..'P' per byte;
        anything else is no name of ours."""
        letters = encoded[1:33]
        if any(not 0x41 <= letter <= 0x50 for letter in letters):
            return ""
        raw = bytes(((letters[i] - 0x41) << 4) | (letters[i + 1] - 0x41)
                    for i in range(0, 32, 2))
        return raw[:15].decode("latin-1").rstrip()

    def own_name(self):
        return self.topo.host(self.host, "netbios_name")

    def name_table(self):
        name = self.own_name()
        group = self.topo.host(self.host, "netbios_group")
        entries = [(name, 0x00, self.ACTIVE), (name, 0x20, self.ACTIVE),
                   (group, 0x00, self.GROUP | self.ACTIVE)]
        table = bytes([len(entries)])
        for text, suffix, flags in entries:
            table += text.upper().ljust(15)[:15].encode("latin-1")
            table += bytes([suffix]) + struct.pack(">H", flags)
        statistics = mac_bytes(self.topo.host(self.host, "mac")) + bytes(40)
        return table + statistics

    def node_status(self, query, name):
        rdata = self.name_table()
        header = query[0:2] + struct.pack(">HHHHH", 0x8400, 0, 1, 0, 0)
        return header + name + struct.pack(">HHIH", self.TYPE_NBSTAT, 1, 0, len(rdata)) + rdata

    def name_answer(self, query, name):
        address = bytes(int(p) for p in self.topo.host(self.host, "ip").split("."))
        rdata = struct.pack(">H", 0) + address
        header = query[0:2] + struct.pack(">HHHHH", 0x8500, 0, 1, 0, 0)
        return header + name + struct.pack(">HHIH", self.TYPE_NB, 1, 300000, len(rdata)) + rdata


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("host")
    parser.add_argument("--topology", default=None)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    topology = Topology(args.topology) if args.topology else Topology()
    services = HostServices(topology, args.host, args.tls_cert, args.tls_key)
    asyncio.run(services.serve())


if __name__ == "__main__":
    main()
