#!/usr/bin/python3
"""Promiscuous-mode probe: an ARP request sent to FF:FF:FF:FF:FF:FE, which
only a card in promiscuous mode passes up; the claimed sender address is
one nobody uses, so only a reply to it counts. Prints "TARGET yes|no" for
each target, in order.

    promisc_probe.py IFACE OWN_MAC FAKE_SENDER_IP TARGET_IP...
"""

import sys

from scapy.all import ARP, Ether, conf, srp

NOT_BROADCAST = "ff:ff:ff:ff:ff:fe"


def answers(iface, own_mac, fake, target):
    request = (Ether(dst=NOT_BROADCAST, src=own_mac)
               / ARP(op=1, hwsrc=own_mac, psrc=fake, hwdst=NOT_BROADCAST, pdst=target))
    answered, _ = srp(request, iface=iface, timeout=1, retry=0)
    return any(reply.haslayer(ARP) and reply[ARP].op == 2 and reply[ARP].pdst == fake
               and reply[ARP].psrc == target for _, reply in answered)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    iface, own_mac, fake = sys.argv[1:4]
    conf.verb = 0
    for target in sys.argv[4:]:
        print(target, "yes" if answers(iface, own_mac, fake, target) else "no")


if __name__ == "__main__":
    main()
