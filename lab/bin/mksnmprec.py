#!/usr/bin/python3
"""Writes the snmpsim data files of one lab host from topology.conf.

    mksnmprec.py HOST OUTDIR

snmpsim answers a community with the data file of the same name, so the
files are named COMMUNITY.snmprec. The managed switch gets its system group,
interfaces, IP addresses, routes, ARP table, forwarding tables (BRIDGE-MIB,
and Q-BRIDGE-MIB for its VLAN) and CDP neighbour cache, built from the MACs
and ports of the lab's hosts; a plain host gets its system group and its
one interface.
"""

import ipaddress
import os
import sys

from kvtopology import Topology, ip_bytes, mac_bytes

INTEGER, OCTETS, HEX, OID, IPADDR, COUNTER, GAUGE, TICKS = (
    "2", "4", "4x", "6", "64", "65", "66", "67")

SYSTEM = "1.3.6.1.2.1.1"
IF_NUMBER = "1.3.6.1.2.1.2.1.0"
IF_ENTRY = "1.3.6.1.2.1.2.2.1"
IF_NAME = "1.3.6.1.2.1.31.1.1.1.1"
IF_ALIAS = "1.3.6.1.2.1.31.1.1.1.18"
IP_ADDR_ENTRY = "1.3.6.1.2.1.4.20.1"
IP_ROUTE_ENTRY = "1.3.6.1.2.1.4.21.1"
IP_NET_TO_MEDIA_ENTRY = "1.3.6.1.2.1.4.22.1"
IP_CIDR_ROUTE_ENTRY = "1.3.6.1.2.1.4.24.4.1"
DOT1D_BASE = "1.3.6.1.2.1.17.1"
DOT1D_BASE_PORT_ENTRY = "1.3.6.1.2.1.17.1.4.1"
DOT1D_TP_FDB_ENTRY = "1.3.6.1.2.1.17.4.3.1"
DOT1Q_TP_FDB_ENTRY = "1.3.6.1.2.1.17.7.1.2.2.1"
CDP_CACHE_ENTRY = "1.3.6.1.4.1.9.9.23.1.2.1.1"
CDP_GLOBAL = "1.3.6.1.4.1.9.9.23.1.3"

UP, DOWN = 1, 2
ETHERNET_CSMACD, PROP_VIRTUAL = 6, 53
FDB_LEARNED = 3
ROUTE_DIRECT, ROUTE_INDIRECT = 3, 4
PROTO_LOCAL, PROTO_NETMGMT = 2, 3
ARP_DYNAMIC = 3


class Records:
    """snmprec lines, written sorted by OID as snmpsim requires."""

    def __init__(self):
        self.lines = {}

    def add(self, oid, tag, value):
        self.lines[oid] = f"{oid}|{tag}|{value}"

    def text(self):
        key = lambda oid: [int(part) for part in oid.split(".")]
        return "".join(self.lines[oid] + "\n" for oid in sorted(self.lines, key=key))


def mac_index(mac):
    return ".".join(str(b) for b in mac_bytes(mac))


def mac_hex(mac):
    return mac_bytes(mac).hex()


def add_system(records, topo, host, services):
    records.add(f"{SYSTEM}.1.0", OCTETS, topo.host(host, "snmp_sysdescr"))
    records.add(f"{SYSTEM}.2.0", OID, topo.host(host, "snmp_sysobjectid"))
    records.add(f"{SYSTEM}.3.0", TICKS, "8640000")
    records.add(f"{SYSTEM}.4.0", OCTETS, "lab@kvlab.test")
    records.add(f"{SYSTEM}.5.0", OCTETS, topo.host(host, "snmp_sysname"))
    records.add(f"{SYSTEM}.6.0", OCTETS, "kvlab")
    records.add(f"{SYSTEM}.7.0", INTEGER, str(services))


def add_interface(records, index, descr, name, kind, mac, up, alias=""):
    records.add(f"{IF_ENTRY}.1.{index}", INTEGER, str(index))
    records.add(f"{IF_ENTRY}.2.{index}", OCTETS, descr)
    records.add(f"{IF_ENTRY}.3.{index}", INTEGER, str(kind))
    records.add(f"{IF_ENTRY}.4.{index}", INTEGER, "1500")
    records.add(f"{IF_ENTRY}.5.{index}", GAUGE, "100000000")
    records.add(f"{IF_ENTRY}.6.{index}", HEX, mac_hex(mac))
    records.add(f"{IF_ENTRY}.7.{index}", INTEGER, str(UP))
    records.add(f"{IF_ENTRY}.8.{index}", INTEGER, str(UP if up else DOWN))
    records.add(f"{IF_NAME}.{index}", OCTETS, name)
    records.add(f"{IF_ALIAS}.{index}", OCTETS, alias)


def add_address(records, address, if_index, netmask):
    records.add(f"{IP_ADDR_ENTRY}.1.{address}", IPADDR, address)
    records.add(f"{IP_ADDR_ENTRY}.2.{address}", INTEGER, str(if_index))
    records.add(f"{IP_ADDR_ENTRY}.3.{address}", IPADDR, netmask)
    records.add(f"{IP_ADDR_ENTRY}.4.{address}", INTEGER, "1")


class SwitchData:
    def __init__(self, topo, name):
        self.topo = topo
        self.name = name
        self.records = Records()
        self.port_base = int(topo.get("switch.port_ifindex_base"))
        self.vlan = int(topo.get("vlan"))
        self.vlan_if = int(topo.get("switch.vlan_ifindex"))
        self.hosts_by_port = {}
        for host in topo.words("local_hosts"):
            port = topo.host(host, "port", "")
            if port:
                self.hosts_by_port[int(port)] = host

    def if_index(self, port):
        return self.port_base + port

    def port_name(self, port):
        return self.topo.get("switch.port_name_format") % port

    def port_mac(self, port):
        return self.topo.get("switch.port_mac_format") % port

    def check_ports(self):
        """The hosts' port facts must agree with the switch's own naming,
        or the simulated switch would describe another lab."""
        for port, host in self.hosts_by_port.items():
            stated = self.topo.host(host, "port_name")
            if stated != self.port_name(port):
                sys.exit(f"host.{host}.port_name={stated} but port {port} "
                         f"is named {self.port_name(port)}")
            stated = self.topo.host(host, "port_mac")
            if stated != self.port_mac(port):
                sys.exit(f"host.{host}.port_mac={stated} but port {port} "
                         f"has {self.port_mac(port)}")

    def build(self):
        self.check_ports()
        add_system(self.records, self.topo, self.name, 2)
        self.add_interfaces()
        add_address(self.records, self.topo.host(self.name, "ip"), self.vlan_if,
                    self.topo.get("netmask"))
        self.add_routes()
        self.add_bridge()
        self.add_cdp_cache()
        return self.records.text()

    def add_interfaces(self):
        ports = int(self.topo.get("switch.ports"))
        self.records.add(IF_NUMBER, INTEGER, str(ports + 1))
        add_interface(self.records, self.vlan_if, self.topo.get("switch.vlan_ifname"),
                      self.topo.get("switch.vlan_ifname"), PROP_VIRTUAL,
                      self.topo.host(self.name, "mac"), True)
        for port in range(1, ports + 1):
            host = self.hosts_by_port.get(port)
            mac = self.port_mac(port)
            full = self.port_name(port)
            short = full.replace("FastEthernet", "Fa")
            add_interface(self.records, self.if_index(port), full, short,
                          ETHERNET_CSMACD, mac, host is not None, host or "")

    def add_routes(self):
        for network in self.topo.words("switch.routes"):
            gateway = self.topo.get(f"switch.route.{network}")
            net = ipaddress.ip_network(network)
            dest, mask = str(net.network_address), str(net.netmask)
            direct = gateway == "0.0.0.0"
            next_hop = self.topo.host(self.name, "ip") if direct else gateway
            kind = ROUTE_DIRECT if direct else ROUTE_INDIRECT
            proto = PROTO_LOCAL if direct else PROTO_NETMGMT
            r = self.records
            r.add(f"{IP_ROUTE_ENTRY}.1.{dest}", IPADDR, dest)
            r.add(f"{IP_ROUTE_ENTRY}.2.{dest}", INTEGER, str(self.vlan_if))
            r.add(f"{IP_ROUTE_ENTRY}.3.{dest}", INTEGER, "0" if direct else "1")
            r.add(f"{IP_ROUTE_ENTRY}.7.{dest}", IPADDR, next_hop)
            r.add(f"{IP_ROUTE_ENTRY}.8.{dest}", INTEGER, str(kind))
            r.add(f"{IP_ROUTE_ENTRY}.9.{dest}", INTEGER, str(proto))
            r.add(f"{IP_ROUTE_ENTRY}.11.{dest}", IPADDR, mask)
            index = f"{dest}.{mask}.0.{next_hop if not direct else '0.0.0.0'}"
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.1.{index}", IPADDR, dest)
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.2.{index}", IPADDR, mask)
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.3.{index}", INTEGER, "0")
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.4.{index}", IPADDR, next_hop if not direct else "0.0.0.0")
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.5.{index}", INTEGER, str(self.vlan_if))
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.6.{index}", INTEGER, str(kind))
            r.add(f"{IP_CIDR_ROUTE_ENTRY}.7.{index}", INTEGER, str(proto))

    def add_bridge(self):
        r = self.records
        ports = int(self.topo.get("switch.ports"))
        r.add(f"{DOT1D_BASE}.1.0", HEX, mac_hex(self.topo.host(self.name, "mac")))
        r.add(f"{DOT1D_BASE}.2.0", INTEGER, str(ports))
        r.add(f"{DOT1D_BASE}.3.0", INTEGER, "2")
        for port in range(1, ports + 1):
            r.add(f"{DOT1D_BASE_PORT_ENTRY}.1.{port}", INTEGER, str(port))
            r.add(f"{DOT1D_BASE_PORT_ENTRY}.2.{port}", INTEGER, str(self.if_index(port)))
        for host in self.topo.words("switch.fdb_hosts"):
            mac = self.topo.host(host, "mac")
            port = self.topo.host(host, "port")
            index = mac_index(mac)
            r.add(f"{DOT1D_TP_FDB_ENTRY}.1.{index}", HEX, mac_hex(mac))
            r.add(f"{DOT1D_TP_FDB_ENTRY}.2.{index}", INTEGER, port)
            r.add(f"{DOT1D_TP_FDB_ENTRY}.3.{index}", INTEGER, str(FDB_LEARNED))
            r.add(f"{DOT1Q_TP_FDB_ENTRY}.2.{self.vlan}.{index}", INTEGER, port)
            r.add(f"{DOT1Q_TP_FDB_ENTRY}.3.{self.vlan}.{index}", INTEGER, str(FDB_LEARNED))
            address = self.topo.host(host, "ip")
            arp = f"{self.vlan_if}.{address}"
            r.add(f"{IP_NET_TO_MEDIA_ENTRY}.1.{arp}", INTEGER, str(self.vlan_if))
            r.add(f"{IP_NET_TO_MEDIA_ENTRY}.2.{arp}", HEX, mac_hex(mac))
            r.add(f"{IP_NET_TO_MEDIA_ENTRY}.3.{arp}", IPADDR, address)
            r.add(f"{IP_NET_TO_MEDIA_ENTRY}.4.{arp}", INTEGER, str(ARP_DYNAMIC))

    def add_cdp_cache(self):
        r = self.records
        for number, host in enumerate(self.topo.words("switch.cdp_neighbours"), 1):
            index = f"{self.if_index(int(self.topo.host(host, 'port')))}.{number}"
            t = lambda field: self.topo.host(host, "cdp_" + field)
            capabilities = int(t("capabilities"), 0)
            # Columns 1 and 2 (interface and device index) are index-only.
            r.add(f"{CDP_CACHE_ENTRY}.3.{index}", INTEGER, "1")  # ip
            r.add(f"{CDP_CACHE_ENTRY}.4.{index}", HEX, ip_bytes(self.topo.host(host, "ip")).hex())
            r.add(f"{CDP_CACHE_ENTRY}.5.{index}", OCTETS, t("version"))
            r.add(f"{CDP_CACHE_ENTRY}.6.{index}", OCTETS, t("device_id"))
            r.add(f"{CDP_CACHE_ENTRY}.7.{index}", OCTETS, t("port"))
            r.add(f"{CDP_CACHE_ENTRY}.8.{index}", OCTETS, t("platform"))
            r.add(f"{CDP_CACHE_ENTRY}.9.{index}", HEX, capabilities.to_bytes(4, "big").hex())
            r.add(f"{CDP_CACHE_ENTRY}.11.{index}", INTEGER, self.topo.get("vlan"))
            r.add(f"{CDP_CACHE_ENTRY}.12.{index}", INTEGER, "3")  # full duplex
        # The switch's own CDP settings, as on the real device; they also
        # keep the cache from being the end of the MIB view.
        r.add(f"{CDP_GLOBAL}.1.0", INTEGER, "1")
        r.add(f"{CDP_GLOBAL}.2.0", INTEGER, self.topo.get("cdp.interval"))
        r.add(f"{CDP_GLOBAL}.3.0", INTEGER, self.topo.get("cdp.ttl"))
        r.add(f"{CDP_GLOBAL}.4.0", OCTETS, self.topo.get("cdp.device_id"))


def host_data(topo, name):
    records = Records()
    add_system(records, topo, name, 72)
    records.add(IF_NUMBER, INTEGER, "1")
    add_interface(records, 2, topo.host(name, "if"), topo.host(name, "if"),
                  ETHERNET_CSMACD, topo.host(name, "mac"), True)
    add_address(records, topo.host(name, "ip"), 2, topo.get("netmask"))
    return records.text()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mksnmprec.py HOST OUTDIR")
    name, outdir = sys.argv[1], sys.argv[2]
    topo = Topology()
    os.makedirs(outdir, exist_ok=True)
    community = topo.host(name, "snmp_community")
    if name == topo.get("switch"):
        data = SwitchData(topo, name).build()
        communities = [community, f"{community}@{topo.get('vlan')}"]
        if topo.get("switch.snmp_also_public", "0") == "1":
            communities.append("public")
    else:
        data = host_data(topo, name)
        communities = [community]
    for c in dict.fromkeys(communities):
        write(os.path.join(outdir, f"{c}.snmprec"), data)


if __name__ == "__main__":
    main()
