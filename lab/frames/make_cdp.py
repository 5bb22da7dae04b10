#!/usr/bin/python3
"""Builds cdp.pcap: the CDP version 2 announcement of the lab's switch.

    /usr/bin/python3 lab/frames/make_cdp.py [OUTPUT]

The frame's fields come from the cdp.* keys of lab/topology.conf; the
result is committed next to this script and replayed by lab/bin/cdpsend.py.
Run it again after changing those keys. Needs Debian's python3-scapy.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bin"))

from kvtopology import Topology  # noqa: E402
from scapy.all import Dot3, LLC, SNAP, wrpcap  # noqa: E402
from scapy.contrib.cdp import (CDPAddrRecordIPv4, CDPMsgAddr,  # noqa: E402
                               CDPMsgCapabilities, CDPMsgDeviceID,
                               CDPMsgNativeVLAN, CDPMsgPlatform, CDPMsgPortID,
                               CDPMsgSoftwareVersion, CDPv2_HDR)

CDP_MULTICAST = "01:00:0c:cc:cc:cc"


def build(topo):
    c = lambda key: topo.get("cdp." + key)
    messages = [
        CDPMsgDeviceID(val=c("device_id").encode()),
        CDPMsgAddr(naddr=1, addr=[CDPAddrRecordIPv4(addr=c("address"))]),
        CDPMsgPortID(iface=c("port_id").encode()),
        CDPMsgCapabilities(cap=int(c("capabilities"), 0)),
        CDPMsgSoftwareVersion(val=c("version").encode()),
        CDPMsgPlatform(val=c("platform").encode()),
        CDPMsgNativeVLAN(vlan=int(c("native_vlan"))),
    ]
    frame = (Dot3(dst=CDP_MULTICAST, src=c("src_mac"))
             / LLC(dsap=0xAA, ssap=0xAA, ctrl=3)
             / SNAP(OUI=0x0C, code=0x2000)
             / CDPv2_HDR(vers=2, ttl=int(c("ttl")), msg=messages))
    frame = frame.__class__(bytes(frame))  # fix lengths and checksum
    frame.time = 0  # a reproducible file
    return frame


def main():
    topo = Topology()
    output = sys.argv[1] if len(sys.argv) > 1 else topo.lab_path(topo.get("cdp.frame"))
    wrpcap(output, [build(topo)])


if __name__ == "__main__":
    main()
