#!/usr/bin/python3
"""Consistency of lab/topology.conf and of the files built from it, without
bringing the lab up (no root needed): addresses inside 198.18.0.0/15 and in
their segment, unique addresses, MACs and namespaces, switch ports that
agree with the switch's naming, a CDP frame that matches its keys, and
SNMP data that describes the lab's hosts.
"""

import ipaddress
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.path.normpath(os.path.join(HERE, "..", "..", "lab"))
sys.path.insert(0, os.path.join(LAB, "bin"))

from kvtopology import Topology, mac_bytes  # noqa: E402

LAB_RANGE = ipaddress.ip_network("198.18.0.0/15")
TEXT_KEYS = {"ssh": ["ssh_banner"], "ftp": ["ftp_banner"],
             "http": ["http_server", "http_title"], "https": ["http_server", "http_title"],
             "telnet": ["telnet_banner", "telnet_prompt"], "rlogin": ["rlogin_banner"],
             "sonos": ["http_server", "sonos_model_name", "sonos_zone"],
             "snmp": ["snmp_community", "snmp_sysdescr", "snmp_sysname", "snmp_sysobjectid"],
             "netbios": ["netbios_name", "netbios_group"],
             "dhclient": ["dhcp_hostname", "dhcp_vendor_class", "dhcp_param_request_list"],
             "mdns": ["mdns_service", "mdns_instance", "mdns_host", "mdns_txt"],
             "ssdp": ["ssdp_server", "upnp_uuid", "upnp_device_type"],
             "upnp": ["upnp_device_type", "upnp_friendly_name", "upnp_manufacturer", "upnp_model_name"],
             "lldp": ["lldp_port_id", "lldp_system_name", "lldp_system_description", "lldp_capabilities"],
             "lookups": ["lookup_names"],
             "http_client": ["client_target", "http_client_host", "http_client_path", "http_client_user_agent"],
             "tls_client": ["client_target", "tls_client_server_name"]}
NO_PORT = {"cdp", "dhclient", "mdns", "ssdp", "lldp", "lookups", "http_client", "tls_client"}


class TopologyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = Topology(os.path.join(LAB, "topology.conf"))
        cls.local = cls.t.words("local_hosts")
        cls.remote = cls.t.words("remote_hosts")
        cls.hosts = cls.local + cls.remote

    def test_addresses_lie_in_their_segment(self):
        segments = [(self.local, "local_net"), (self.remote, "remote_net")]
        for hosts, key in segments:
            net = ipaddress.ip_network(self.t.get(key))
            self.assertTrue(net.subnet_of(LAB_RANGE), key)
            for host in hosts:
                with self.subTest(host=host):
                    self.assertIn(ipaddress.ip_address(self.t.host(host, "ip")), net)
        router = self.t.get("router")
        self.assertIn(ipaddress.ip_address(self.t.host(router, "ip2")),
                      ipaddress.ip_network(self.t.get("remote_net")))

    def test_addresses_macs_and_namespaces_are_unique(self):
        ips, macs, namespaces = [], [], []
        for key, value in self.t.values.items():
            if key.startswith("host.") and key.endswith((".ip", ".ip2")):
                ips.append(value)
            if key.startswith("host.") and key.endswith((".mac", ".mac2", ".port_mac")):
                mac_bytes(value)  # well formed
                self.assertFalse(mac_bytes(value)[0] & 1, f"{key} is a group address")
                macs.append(value.lower())
            if key.startswith("host.") and key.endswith(".ns"):
                self.assertTrue(value.startswith(self.t.get("prefix")), key)
                namespaces.append(value)
        for name, values in (("addresses", ips), ("MACs", macs), ("namespaces", namespaces)):
            self.assertEqual(len(values), len(set(values)), f"duplicate {name}")

    def test_roles_name_hosts(self):
        for role in ("agent", "router", "switch", "dns_server", "dhcp_client",
                     "silent", "promisc", "cdp_sender"):
            with self.subTest(role=role):
                self.assertIn(self.t.get(role), self.hosts)
        self.assertEqual(self.t.host(self.t.get("silent"), "services"), "")
        self.assertNotIn(self.t.get("silent"), self.t.words("switch.fdb_hosts"))

    def test_switch_ports_follow_the_switch_naming(self):
        ports = []
        for host in self.local:
            port = self.t.host(host, "port", "")
            if not port:
                continue
            number = int(port)
            ports.append(number)
            self.assertLessEqual(number, int(self.t.get("switch.ports")))
            self.assertEqual(self.t.host(host, "port_name"),
                             self.t.get("switch.port_name_format") % number)
            self.assertEqual(self.t.host(host, "port_mac"),
                             self.t.get("switch.port_mac_format") % number)
        self.assertEqual(len(ports), len(set(ports)), "two hosts on one port")

    def test_services_have_ports_and_texts(self):
        for host in self.hosts:
            for service in self.t.services(host):
                with self.subTest(host=host, service=service):
                    if service not in NO_PORT:
                        self.assertGreater(self.t.port(service), 0)
                    for field in TEXT_KEYS.get(service, []):
                        self.assertNotEqual(self.t.host(host, field), "")
        for hosts_key in ("switch.fdb_hosts", "switch.cdp_neighbours"):
            for host in self.t.words(hosts_key):
                self.assertIn(host, self.local)

    def test_talking_hosts_are_mirrored_and_reach_their_targets(self):
        mirrored = self.t.words("switch.mirror_hosts")
        for host in mirrored:
            self.assertIn(host, self.local, "only ports of the switch are mirrored")
            self.assertNotEqual(host, self.t.get("agent"))
        for host in self.hosts:
            services = self.t.services(host)
            with self.subTest(host=host):
                if "ssdp" in services:
                    self.assertIn("upnp", services, "an SSDP LOCATION needs its description server")
                if {"lldp", "lookups", "http_client", "tls_client"} & set(services):
                    self.assertIn(host, mirrored, "the agent sees its unicast and LLDP only through the mirror")
                for client, service in (("http_client", "http"), ("tls_client", "https")):
                    if client in services:
                        self.assertIn(service, self.t.services(self.t.host(host, "client_target")))

    def test_cdp_announcement_matches_the_agent_port(self):
        agent = self.t.get("agent")
        switch = self.t.get("switch")
        self.assertEqual(self.t.get("cdp.src_mac"), self.t.host(agent, "port_mac"))
        self.assertEqual(self.t.get("cdp.out_port"), "p" + self.t.host(agent, "port"))
        self.assertEqual(self.t.get("cdp.port_id"), self.t.host(agent, "port_name"))
        self.assertEqual(self.t.get("cdp.address"), self.t.host(switch, "ip"))

    def test_committed_cdp_frame_is_up_to_date(self):
        try:
            import scapy  # noqa: F401
        except ImportError:
            self.skipTest("python3-scapy is not installed")
        committed = os.path.join(LAB, self.t.get("cdp.frame"))
        with tempfile.TemporaryDirectory() as tmp:
            fresh = os.path.join(tmp, "cdp.pcap")
            subprocess.run([sys.executable, os.path.join(LAB, "frames", "make_cdp.py"), fresh],
                           check=True)
            with open(committed, "rb") as a, open(fresh, "rb") as b:
                self.assertEqual(a.read(), b.read(),
                                 "lab/frames/cdp.pcap is stale: run lab/frames/make_cdp.py")

    def test_switch_snmp_data_describes_the_lab(self):
        switch = self.t.get("switch")
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([sys.executable, os.path.join(LAB, "bin", "mksnmprec.py"), switch, tmp],
                           check=True)
            community = self.t.host(switch, "snmp_community")
            with open(os.path.join(tmp, community + ".snmprec")) as f:
                lines = [line.rstrip("\n").split("|", 2) for line in f]
        oids = [tuple(int(p) for p in oid.split(".")) for oid, _, _ in lines]
        self.assertEqual(oids, sorted(oids), "snmpsim needs the records sorted by OID")
        fdb = {oid: value for oid, _, value in lines
               if oid.startswith("1.3.6.1.2.1.17.4.3.1.2.")}
        expected = {}
        for host in self.t.words("switch.fdb_hosts"):
            index = ".".join(str(b) for b in mac_bytes(self.t.host(host, "mac")))
            expected["1.3.6.1.2.1.17.4.3.1.2." + index] = self.t.host(host, "port")
        self.assertEqual(fdb, expected)
        values = {oid: value for oid, _, value in lines}
        self.assertEqual(values["1.3.6.1.2.1.1.5.0"], self.t.host(switch, "snmp_sysname"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
