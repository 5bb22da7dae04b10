"""Reader of lab/topology.conf shared by the lab's helper programs.

The file holds simple key=value lines; the value is everything after the
first '=' so banners may contain spaces and '='.
"""

import os

LAB_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PATH = os.path.join(LAB_DIR, "topology.conf")


class Topology:
    def __init__(self, path=DEFAULT_PATH):
        self.path = path
        self.values = {}
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                if "=" not in line:
                    raise ValueError(f"{path}:{number}: not a key=value line")
                key, value = line.split("=", 1)
                self.values[key] = value

    def get(self, key, default=None):
        if key in self.values:
            return self.values[key]
        if default is not None:
            return default
        raise KeyError(f"{self.path}: missing key {key}")

    def words(self, key):
        return self.get(key, "").split()

    def host(self, name, field, default=None):
        return self.get(f"host.{name}.{field}", default)

    def services(self, name):
        return self.words(f"host.{name}.services")

    def port(self, service):
        return int(self.get(f"service.{service}.port"))

    def fqdn(self, name):
        short = self.host(name, "dns", "")
        return f"{short}.{self.get('domain')}" if short else ""

    def lab_path(self, relative):
        return os.path.join(LAB_DIR, relative)


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError(f"not a MAC address: {text}")
    return bytes(int(p, 16) for p in parts)


def ip_bytes(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or any(p < 0 or p > 255 for p in parts):
        raise ValueError(f"not an IPv4 address: {text}")
    return bytes(parts)
