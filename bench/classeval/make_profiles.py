#!/usr/bin/env python3
"""Builds the classification evaluation set: labelled device profiles in the
engine's characteristic form (the lines of a ClassifyDevice request), from
public facts read where they live:

  * the IEEE registry (/usr/share/ieee-data/oui.csv): each family's real
    address blocks;
  * the public rule databases' own examples and device types (Recog XML:
    page titles, server headers, SNMP sysDescr, SSH/FTP/telnet banners);
  * Satori's DHCP fingerprints (option 55 lists, vendor classes);
  * the families below: typical port sets, names, banners and DHCP facts of
    each kind of device, as their makers document them.

Nothing of those files is copied into the project; this script reads them at
run time. The set is split once, at generation, into a tuning half and a
held-out half that share no address block, no public example and no text of
a family's pools: the held-out half shows devices the rules were not written
against. Rerunning with the same data gives the same files.

  bench/classeval/make_profiles.py [--data DIR] [--registry DIR] [--out DIR]
"""
import argparse
import base64
import csv
import glob
import os
import random
import re
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

HTTP_GET = r"GET / HTTP/1.1\r\nAccept: */*\r\nHost: 0.0.0.0\r\n\r\n"

# Linux and Windows TCP/IP fingerprints as nmap writes them (first lines).
FP_LINUX = r"SEQ(SP=104%GCD=1%ISR=10C%TI=Z%CI=Z%II=I%TS=A)\nWIN(W1=FE88%W2=FE88%W3=FE88%W4=FE88%W5=FE88%W6=FE88)\nT1(R=Y%DF=Y%T=40%S=O%A=S+%F=AS%RD=0%Q=)\n"
FP_WINDOWS = r"SEQ(SP=107%GCD=1%ISR=10A%TI=I%CI=I%II=I%SS=S%TS=A)\nWIN(W1=FFFF%W2=FFFF%W3=FFFF%W4=FFFF%W5=FFFF%W6=FFFF)\nT1(R=Y%DF=Y%T=80%S=O%A=S+%F=AS%RD=0%Q=)\n"
FP_EMBEDDED = r"SEQ(SP=C8%GCD=1%ISR=CC%TI=I%TS=U)\nWIN(W1=2000%W2=2000%W3=2000%W4=2000%W5=2000%W6=2000)\nT1(R=Y%DF=N%T=FF%S=O%A=S+%F=AS%RD=0%Q=)\n"

def hap(category):
    """The other TXT pairs of a HomeKit accessory's record, with its category."""
    return f"c#=3 ff=1 id=5E:3A:91:0C:7D:B2 ci={category} s#=1 sf=0 pv=1.1"


# Family: class, vendor (the answer expected), IEEE organisation pattern,
# acceptable other classes, port sets, DHCP facts, names, probe texts,
# nmap OS match. Texts are what such devices are documented to show.
FAMILIES = [
    # ---- printers
    dict(cls="printer", vendor="HP", org=r"^(?:Hewlett Packard|HP Inc)", ports=[[80, 443, 9100, 515, 631], [80, 9100], [9100, 631, 443], [80, 443, 9100, 161]],
         dhcp=[("Hewlett-Packard JetDirect", "NPI{h6}", "1,3,6,15,44,47,12,81,252")], names=["NPI{h6}", "HP{h6}"],
         texts=[("title", "HP LaserJet Pro M404dn"), ("title", "HP Color LaserJet MFP M479fdw"), ("server", "HP HTTP Server; HP OfficeJet Pro 9010 series - 1KR49B"),
                ("snmp", "HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT,JD153,EEPROM JSI23900012"), ("telnet", r"\r\nHP JetDirect\r\n\r\nPassword:"), ("title", "HP LaserJet M207 series")],
         os=("printer", "HP", "embedded")),
    dict(cls="printer", vendor="Brother", org=r"^Brother", ports=[[80, 443, 515, 631, 9100], [80, 9100], [515, 9100]],
         dhcp=[("", "BRN{h12}", "1,3,6,12,15,28,42,44"), ("", "BRW{h12}", "1,3,6,15,44,46,47")], names=["BRN{h12}", "BRW{h12}"],
         texts=[("title", "Brother MFC-L2750DW series"), ("server", "debut/1.30"), ("snmp", "Brother NC-8300h, Firmware Ver.1.14  (17.07.06),MID 8C5-K90,FID 2"), ("title", "Brother HL-L2350DW series")],
         os=("printer", "Brother", "embedded")),
    dict(cls="printer", vendor="Epson", org=r"^Seiko Epson", ports=[[80, 443, 515, 631, 9100], [80, 631], [631, 9100]],
         dhcp=[("", "EPSON{h6}", "1,3,6,12,15,28,44")], names=["EPSON{h6}"],
         texts=[("server", "EPSON_Linux UPnP/1.0 Epson UPnP SDK/1.0"), ("title", "WF-3820 Series"), ("snmp", "EPSON Built-in 11b/g/n Print Server"), ("title", "ET-4760 Series")],
         os=("printer", "Epson", "embedded")),
    dict(cls="printer", vendor="Canon", org=r"^Canon", ports=[[80, 443, 515, 631, 9100], [80, 9100, 8000], [631, 9100, 80]],
         dhcp=[("", "Canon{h6}", "1,3,6,15,44,46,47")], names=["Canon{h6}"],
         texts=[("server", "CANON HTTP Server"), ("title", "Remote UI: Login: imageRUNNER ADVANCE C5535"), ("snmp", "Canon iR-ADV C5535 /P")],
         os=("printer", "Canon", "embedded")),
    dict(cls="printer", vendor="Kyocera", org=r"^Kyocera", ports=[[80, 443, 515, 631, 9100], [80, 9100], [9100, 515, 443]],
         dhcp=[("", "KM{h6}", "1,3,6,12,15,44")], names=["KM{h6}"],
         texts=[("snmp", "KYOCERA Document Solutions Printing System"), ("title", "Command Center RX"), ("title", "KYOCERA ECOSYS M2540dn")],
         os=("printer", "Kyocera", "embedded")),
    dict(cls="printer", vendor="Lexmark", org=r"^LEXMARK", ports=[[80, 443, 515, 631, 9100], [80, 9100], [631, 9100]],
         dhcp=[("Lexmark", "ET{h12}", "1,3,6,12,15,44")], names=["ET{h12}"],
         texts=[("snmp", "Lexmark MS621 version CXTMM.081.234 kernel 4.17.19-yocto-standard"), ("title", "Lexmark MX521de")],
         os=("printer", "Lexmark", "embedded")),
    dict(cls="printer", vendor="Xerox", org=r"^XEROX", ports=[[80, 443, 515, 631, 9100], [80, 9100, 631]],
         dhcp=[("", "XRX{h12}", "1,3,6,12,15,44,81")], names=["XRX{h12}"],
         texts=[("snmp", "Xerox VersaLink C405 MultiFunction Printer"), ("title", "Xerox VersaLink B405"), ("server", "Xerox_MicroServer/Xerox11")],
         os=("printer", "Xerox", "embedded")),
    dict(cls="printer", vendor="Ricoh", org=r"^RICOH", ports=[[80, 443, 515, 631, 9100], [80, 9100]],
         dhcp=[("", "RNP{h12}", "1,3,6,12,15,44")], names=["RNP{h12}"],
         texts=[("snmp", "RICOH IM C3000 1.04 / RICOH Network Printer C model / RICOH Network Scanner C model"), ("title", "Web Image Monitor")],
         os=("printer", "Ricoh", "embedded")),
    # ---- print server, scanner
    dict(cls="print_server", vendor="Silex", org=r"^silex technology", ports=[[80, 515, 9100], [80, 443, 515, 631, 9100]],
         names=["SX{h6}"], texts=[("title", "SX-DS-4000U2"), ("snmp", "silex technology, Inc. SX-3000GB"), ("server", "silex Web Admin")]),
    dict(cls="scanner", vendor="Fujitsu", org=r"^PFU LIMITED", ports=[[80, 443], [53048, 80]],
         names=["fi-{d4}"], texts=[("title", "fi-7300NX"), ("title", "ScanSnap iX1600")]),
    # ---- switches
    dict(cls="switch", vendor="Cisco", org=r"^Cisco Systems", ports=[[22, 23, 80, 443], [22, 443], [23, 80]], names=["sw{n}", "WS-C2960X-{d2}"],
         texts=[("cdp", "cisco WS-C2960X-48FPD-L", "0x28"), ("cdp", "cisco C9300-24P", "0x28"), ("snmp", "Cisco IOS Software, C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E4, RELEASE SOFTWARE (fc2)"),
                ("snmp", "Cisco IOS Software [Amsterdam], Catalyst L3 Switch Software (CAT9K_IOSXE), Version 17.3.4"), ("cdp", "cisco WS-C3850-48P", "0x29")],
         os=("switch", "Cisco", "IOS")),
    dict(cls="switch", vendor="HP", org=r"^Hewlett Packard Enterprise|^Hewlett Packard$", ports=[[22, 23, 80], [22, 80, 443]], names=["sw{n}", "core-sw{n}"],
         texts=[("snmp", "HP J9779A 2530-24-PoEP Switch, revision YB.16.05.0003, ROM YB.15.13 (/ws/swbuildm/rel_orlando_qaoff/code/build/bom(swbuildm_rel_orlando_qaoff_rel_orlando))"),
                ("snmp", "Aruba JL256A 2930F-48G-PoE+-4SFP+ Switch, revision WC.16.10.0011"), ("lldp", "HP J9774A 2530-8G-PoEP Switch")],
         os=("switch", "HP", "ProCurve")),
    dict(cls="switch", vendor="Netgear", org=r"^NETGEAR", ports=[[80], [80, 443], [80, 23]], names=["GS108Tv3", "GS724T-{h4}", "GS110TP"],
         texts=[("title", "NETGEAR ProSAFE GS108Tv3"), ("snmp", "GS724Tv4 ProSafe 24-port Gigabit Ethernet Smart Switch, 6.3.1.4, B1.0.0.4"), ("title", "NETGEAR GS308E")]),
    dict(cls="switch", vendor="Juniper", org=r"^Juniper", ports=[[22, 830], [22, 80, 443]], names=["EX2300-{d2}", "ex4300-{n}"],
         texts=[("snmp", "Juniper Networks, Inc. ex2300-48p Ethernet Switch, kernel JUNOS 18.2R3-S2.9, Build date: 2019-11-21"),
                ("snmp", "Juniper Networks, Inc. ex4300-48t Ethernet Switch, kernel JUNOS 20.4R3.8")],
         os=("switch", "Juniper", "JUNOS")),
    dict(cls="switch", vendor="Ubiquiti", org=r"^Ubiquiti", ports=[[22], [22, 80, 443]], names=["USW-Lite-8-PoE", "USW-24-POE", "US-8-60W"],
         texts=[("ssh", "SSH-2.0-dropbear_2019.78"), ("snmp", "USW-24-PoE, 6.5.59.14777, Linux 3.6.5")]),
    dict(cls="switch", vendor="TP-Link", org=r"^TP-LINK|^TP-Link", ports=[[80], [80, 443, 22]], names=["TL-SG108E", "TL-SG2210P"],
         texts=[("title", "TL-SG108E"), ("snmp", "JetStream 24-Port Gigabit L2 Managed Switch with 4 SFP Slots")]),
    # ---- routers
    dict(cls="router", vendor="Cisco", org=r"^Cisco Systems", ports=[[22, 23], [22], [22, 443]], names=["gw", "rtr{n}", "edge{n}"],
         texts=[("cdp", "Cisco CISCO1941/K9", "0x01"), ("cdp", "cisco ISR4331/K9", "0x29"), ("snmp", "Cisco IOS Software, C1900 Software (C1900-UNIVERSALK9-M), Version 15.4(3)M2, RELEASE SOFTWARE (fc2)"),
                ("snmp", "Cisco IOS Software [Fuji], ISR Software (X86_64_LINUX_IOSD-UNIVERSALK9-M), Version 16.9.4"), ("cdp", "cisco C1111-8P", "0x01")],
         os=("router", "Cisco", "IOS")),
    dict(cls="router", vendor="MikroTik", org=r"^Routerboard|^MikroTik", ports=[[22, 80, 8291, 8728], [8291, 53], [21, 22, 23, 80, 8291]], names=["MikroTik", "gw"],
         texts=[("snmp", "RouterOS RB4011iGS+"), ("title", "RouterOS router configuration page"), ("telnet", r"MikroTik v6.48.6 (stable)\r\nLogin: "), ("ftp", "220 MikroTik FTP server (MikroTik 6.47.10) ready")],
         os=("router", "MikroTik", "RouterOS")),
    dict(cls="router", vendor="Juniper", org=r"^Juniper", ports=[[22, 830], [22, 443]], names=["mx{n}", "srx{n}"],
         texts=[("snmp", "Juniper Networks, Inc. mx204 internet router, kernel JUNOS 21.2R3-S2.9")],
         os=("router", "Juniper", "JUNOS")),
    dict(cls="router", vendor="Ubiquiti", org=r"^Ubiquiti", ports=[[22, 80, 443, 53], [22, 443]], names=["EdgeRouter", "ubnt"],
         texts=[("title", "EdgeOS"), ("ssh", "SSH-2.0-OpenSSH_7.4p1 Debian-10+deb9u7"), ("snmp", "EdgeOS v2.0.9-hotfix.6.5574651.221230.1015")]),
    # ---- Wi-Fi
    dict(cls="wifi_router", vendor="Cisco", org=r"^Cisco Meraki", ports=[[80, 443], [53, 80]], names=["MX{d2}-{h4}"],
         texts=[("title", "Meraki MX68W"), ("title", "Meraki Z3")]),
    dict(cls="wifi_soho_router", vendor="ASUS", org=r"^ASUSTek", ports=[[53, 80, 443], [53, 80, 515, 9100], [53, 80, 8443]], names=["RT-AC68U-{h4}", "RT-AX88U", "ZenWiFi_XT8"],
         texts=[("title", "ASUS Wireless Router RT-AC68U - Login"), ("title", "ASUS Login"), ("server", "httpd/2.0"), ("title", "ASUS GT-AX11000")], acceptable=["router"]),
    dict(cls="wifi_soho_router", vendor="TP-Link", org=r"^TP-LINK|^TP-Link", ports=[[53, 80, 443], [53, 80], [80, 443, 1900]], names=["Archer_C7", "Deco_M5", "TL-WR841N"],
         texts=[("title", "Archer C7"), ("title", "TL-WR841N"), ("wwwauth", r"Basic realm=\"TP-LINK Wireless N Router WR841N\"")], acceptable=["router"]),
    dict(cls="wifi_soho_router", vendor="Netgear", org=r"^NETGEAR", ports=[[53, 80, 443, 5000], [53, 80], [53, 80, 443]], names=["R7000", "RAX50", "Orbi"],
         texts=[("wwwauth", r"Basic realm=\"NETGEAR R7000\""), ("title", "NETGEAR Router R6700v3"), ("wwwauth", r"Basic realm=\"NETGEAR RAX40\"")], acceptable=["router"]),
    dict(cls="wifi_soho_router", vendor="Linksys", org=r"Linksys", ports=[[53, 80, 443, 10080], [53, 80]], names=["Linksys{d5}"],
         texts=[("title", "Linksys Smart Wi-Fi"), ("server", "lighttpd/1.4.39")], acceptable=["router"]),
    dict(cls="wifi_soho_router", vendor="AVM", org=r"^AVM", ports=[[53, 80, 443, 5060, 49000], [53, 80, 443], [80, 443, 8089]], names=["fritz.box", "FRITZ-Box-{d4}"],
         texts=[("title", "FRITZ!Box"), ("title", "FRITZ!Box 7590"), ("title", "FRITZ!Box 7530 AX")], acceptable=["router"]),
    dict(cls="wifi_ap", vendor="Ubiquiti", org=r"^Ubiquiti", ports=[[22], [22, 8080], [22, 443]], names=["UAP-AC-Pro", "U6-LR", "UAP-nanoHD"],
         dhcp=[("ubnt", "UAP-AC-LR", "1,3,6,12,15,28,42,43")], texts=[("ssh", "SSH-2.0-dropbear_2019.78")], acceptable=["ap"]),
    dict(cls="wifi_ap", vendor="Aruba", org=r"^Aruba", ports=[[22], [22, 80, 443, 4343]], names=["AP-515", "AP-{d3}-{h4}"],
         dhcp=[("ArubaAP", "{mac}", "1,3,6,12,15,43,60"), ("ArubaInstantAP", "IAP-{d3}", "1,3,6,12,15,43,60")], texts=[("title", "Aruba Instant")], acceptable=["ap"]),
    dict(cls="wifi_ap", vendor="Cisco", org=r"^Cisco Systems", ports=[[22, 23], [22, 80, 443]], names=["AP{h4}.{h4}.{h4}"],
         dhcp=[("Cisco AP c2800", "AP{h4}.{h4}.{h4}", "1,6,15,44,3,7,33,150,43"), ("Cisco AP c1850", "", "1,6,15,44,3,7,33,150,43")],
         texts=[("cdp", "cisco AIR-AP2802I-E-K9", "0x02"), ("cdp", "cisco AIR-CAP3702I-E-K9", "0x02")], acceptable=["ap"]),
    dict(cls="wifi_ap", vendor="Ruckus", org=r"^Ruckus", ports=[[22, 443], [22, 80, 443]], names=["RuckusAP"], dhcp=[("Ruckus CPE", "", "1,3,6,12,15,28,42,43")],
         texts=[("ssh", "SSH-2.0-dropbear"), ("title", "Ruckus Wireless Admin")], acceptable=["ap"]),
    dict(cls="wireless_controller", vendor="Cisco", org=r"^Cisco Systems", ports=[[22, 80, 443, 5246], [22, 443]], names=["wlc{n}"],
         texts=[("snmp", "Cisco Controller"), ("cdp", "AIR-CT5520-K9", "0x08"), ("title", "Cisco Wireless LAN Controller")], acceptable=["ap"]),
    dict(cls="ap", vendor="TP-Link", org=r"^TP-LINK|^TP-Link", ports=[[80], [80, 443]], names=["RE450", "RE{d3}"],
         texts=[("title", "RE450"), ("title", "TP-Link Range Extender RE605X")]),
    dict(cls="bluetooth_nap", vendor="", org=r"^(?:Raspberry Pi|Intel Corporate)", ports=[[22]], names=["bt-nap", "btpan", "bnep0"], texts=[]),
    # ---- security, WAN
    dict(cls="firewall", vendor="Fortinet", org=r"^Fortinet", ports=[[22, 443, 541], [443, 8443], [22, 80, 443]], names=["FGT{d2}F", "FortiGate-{d2}F"],
         dhcp=[("FortiGate-60F", "FGT60F", "1,3,6,15,28,42")], texts=[("title", "FortiGate"), ("server", "xxxxxxxx-xxxxx"), ("snmp", "FortiGate-60F v7.0.12,build0523,230801 (GA)")],
         os=("firewall", "Fortinet", "FortiOS")),
    dict(cls="firewall", vendor="Palo Alto Networks", org=r"^Palo Alto", ports=[[22, 443], [443, 4443]], names=["pa-{d3}"],
         texts=[("snmp", "Palo Alto Networks PA-220 series firewall"), ("title", "GlobalProtect Portal")], os=("firewall", "Palo Alto Networks", "PAN-OS")),
    dict(cls="firewall", vendor="SonicWall", org=r"^SonicWall|^SONICWALL", ports=[[22, 80, 443], [443, 4433]], names=["TZ{d3}"],
         texts=[("server", "SonicWALL"), ("title", "SonicWall - Authentication"), ("snmp", "SonicWALL TZ 270 (SonicOS Enhanced 7.0.1-5035)")]),
    dict(cls="modem", vendor="Arris", org=r"^ARRIS|^Arris", ports=[[80], [80, 443]], names=["SB{d4}"],
         texts=[("title", "SURFboard SB8200"), ("snmp", "ARRIS DOCSIS 3.1 Touchstone Cable Modem <<HW_REV: 3; VENDOR: ARRIS Group, Inc.; BOOTR: 2.4.0; SW_REV: 9.1.103; MODEL: SB8200>>")]),
    dict(cls="load_balancer", vendor="F5", org=r"^F5", ports=[[22, 443], [22, 443, 4353]], names=["bigip{n}", "lb{n}"],
         texts=[("title", "BIG-IP&reg;- Redirect"), ("snmp", "Linux f5-bigip 3.10.0-862.14.4.el7.ve.x86_64 : BIG-IP software release 15.1.8"), ("server", "BigIP")]),
    # ---- cameras
    dict(cls="camera", vendor="Axis", org=r"^AXIS", ports=[[80, 443, 554], [80, 554], [21, 80, 443, 554]], names=["axis-{h12}"],
         dhcp=[("", "axis-{h12}", "1,3,6,12,15,28,42")], texts=[("title", "AXIS M3045-V Network Camera"), ("ftp", "220 AXIS M1011 Network Camera 5.20 (Apr 06 2010) ready."), ("wwwauth", r"Digest realm=\"AXIS_{H12}\""), ("title", "AXIS P3245-LVE")],
         os=("webcam", "Axis", "embedded")),
    dict(cls="camera", vendor="Hikvision", org=r"^Hangzhou Hikvision", ports=[[80, 554, 8000], [80, 443, 554, 8000], [554, 8000]], names=["HIKVISION", "DS-2CD2143G0-I"],
         texts=[("server", "App-webs/"), ("server", "DNVRS-Webs"), ("title", "Hikvision IP Camera")], os=("webcam", "Hikvision", "embedded")),
    dict(cls="camera", vendor="Dahua", org=r"^Zhejiang Dahua", ports=[[80, 554, 37777], [80, 443, 554]], names=["IPC-HDW{d4}"],
         texts=[("title", "WEB SERVICE"), ("server", "Dahua Rtsp Server")]),
    dict(cls="camera", vendor="Vivotek", org=r"^VIVOTEK", ports=[[80, 554], [80, 443, 554]], names=["IB{d4}-{h4}"],
         texts=[("title", "VIVOTEK Network Camera"), ("server", "Boa/0.94.14rc21")]),
    dict(cls="nvr", vendor="Hikvision", org=r"^Hangzhou Hikvision", ports=[[80, 443, 554, 8000, 9010], [80, 8000, 554]], names=["DS-7608NI-{h4}"],
         texts=[("title", "NVR"), ("snmp", "Hikvision DS-7608NI-K2 Network Video Recorder")]),
    # ---- voice and video
    dict(cls="voip_phone", vendor="Poly", org=r"^Polycom", ports=[[80, 443, 5060], [443]], names=["SEP{h12}", "VVX{d3}"],
         dhcp=[("Polycom-VVX411", "", "1,3,6,12,15,42,43,66,150"), ("Polycom-SSIP6000", "", "1,3,6,15,42,43,66")],
         texts=[("server", "Polycom SoundPoint IP Telephone HTTPd"), ("title", "Polycom - Configuration Utility")], udp=[5060]),
    dict(cls="voip_phone", vendor="Yealink", org=r"^(?:Xiamen )?Yealink|^YEALINK", ports=[[80, 443], [80, 443, 5060]], names=["SIP-T46S", "yealink"],
         dhcp=[("yealink", "SIP-T46S", "1,3,6,15,42,43,66,120,150")], texts=[("title", "Yealink Phone Web Login"), ("server", "yealink embed httpd")], udp=[5060]),
    dict(cls="voip_phone", vendor="Cisco", org=r"^Cisco Systems", ports=[[80], [80, 2000]], names=["SEP{h12}"],
         dhcp=[("Cisco Systems, Inc. IP Phone CP-8841", "SEP{h12}", "1,3,6,15,35,66,150"), ("Cisco Systems, Inc. IP Phone CP-7841", "SEP{h12}", "1,3,6,15,35,66,150")],
         texts=[("cdp", "Cisco IP Phone 8841", "0x90"), ("cdp", "Cisco IP Phone 7821", "0x490")]),
    dict(cls="voip_phone", vendor="Grandstream", org=r"^Grandstream", ports=[[80, 443], [80, 22]], names=["GXP{d4}"],
         dhcp=[("Grandstream GXP2170 dslforum.org", "GXP2170", "1,3,6,15,42,43,66,120")], texts=[("title", "Grandstream Device Configuration")], udp=[5060]),
    dict(cls="voip_gateway", vendor="Grandstream", org=r"^Grandstream", ports=[[80, 443, 5060], [80, 22]], names=["HT{d3}", "UCM{d4}"],
         dhcp=[("Grandstream HT801 dslforum.org", "HT801", "1,3,6,15,42,43,66")], texts=[("title", "Grandstream HT802"), ("title", "Grandstream UCM6202")], udp=[5060]),
    dict(cls="voip_gateway", vendor="AudioCodes", org=r"^AudioCodes", ports=[[22, 80, 443, 5060, 5061]], names=["mp{d3}", "sbc{n}"],
         texts=[("snmp", "Product: Mediant SW;SW Version: 7.20A.258.459"), ("title", "AudioCodes Mediant 800"), ("server", "Allegro-Software-RomPager/4.34")], udp=[5060]),
    dict(cls="video_conferencing", vendor="Poly", org=r"^Polycom", ports=[[22, 80, 443, 1720, 5060], [443, 1720]], names=["RealPresence-{h4}", "GroupSeries"],
         texts=[("title", "Polycom RealPresence Group 500"), ("snmp", "Polycom RealPresence Group 310"), ("telnet", r"Polycom Command Shell\r\nXCOM host:    localhost port: 4121")]),
    dict(cls="video_conferencing", vendor="Cisco", org=r"^Cisco Systems", ports=[[22, 80, 443, 5060, 5061], [22, 443]], names=["SX{d2}-{h4}"],
         texts=[("cdp", "Cisco TelePresence SX20", "0x10"), ("title", "Cisco TelePresence Codec SX80"), ("snmp", "Cisco Codec\nSoftwareID: ce9.15.3\nMCU: Cisco TelePresence SX10")]),
    # ---- mobile
    dict(cls="phone", vendor="Apple", org=r"^Apple", ports=[[62078], [], [49152, 62078]], names=["{first}s-iPhone", "iPhone", "{first}-iPhone-{d2}"],
         dhcp=[("", "{first}s-iPhone", "1,121,3,6,15,108,114,119,252"), ("", "iPhone", "1,121,3,6,15,119,252")]),
    dict(cls="phone", vendor="Samsung", org=r"^Samsung Electronics", ports=[[], [8080]], names=["Galaxy-S{d2}", "Galaxy-A{d2}"],
         dhcp=[("android-dhcp-13", "Galaxy-S23", "1,3,6,15,26,28,51,58,59,43,114,108"), ("android-dhcp-11", "Galaxy-A52", "1,3,6,15,26,28,51,58,59,43")]),
    dict(cls="phone", vendor="Google", org=r"^Google", ports=[[]], names=["Pixel-{d1}", "Pixel-{d1}a"],
         dhcp=[("android-dhcp-14", "Pixel-8", "1,3,6,15,26,28,51,58,59,43,114,108"), ("android-dhcp-13", "Pixel-7a", "1,3,6,15,26,28,51,58,59,43,114")]),
    dict(cls="phone", vendor="Xiaomi", org=r"^Xiaomi", ports=[[]], names=["Redmi-Note-{d2}", "POCO-F{d1}"],
         dhcp=[("android-dhcp-12", "Redmi-Note-11", "1,3,6,15,26,28,51,58,59,43")]),
    dict(cls="tablet", vendor="Apple", org=r"^Apple", ports=[[62078], [49152, 62078]], names=["{first}s-iPad", "iPad"],
         dhcp=[("", "{first}s-iPad", "1,121,3,6,15,108,114,119,252"), ("", "iPad", "1,121,3,6,15,119,252")]),
    dict(cls="tablet", vendor="Amazon", org=r"^Amazon Technologies", ports=[[]], names=["kindle-{h8}", "amazon-{h8}"],
         dhcp=[("", "kindle-{h8}", "1,3,6,15,28,33,51,58,59"), ("android-dhcp-9", "amazon-{h8}", "1,3,6,15,26,28,51,58,59,43")]),
    # ---- computers
    dict(cls="computer", vendor="Dell", org=r"^Dell", ports=[[135, 139, 445], [135, 139, 445, 3389], [445, 139, 5040]], names=["DESKTOP-{A7}", "LAPTOP-{A7}", "OptiPlex-{d4}"],
         dhcp=[("MSFT 5.0", "DESKTOP-{A7}", "1,3,6,15,31,33,43,44,46,47,119,121,249,252")], os=("general purpose", "Microsoft", "Windows"), fp=FP_WINDOWS),
    dict(cls="computer", vendor="Lenovo", org=r"^LCFC|^Lenovo", ports=[[135, 139, 445], [135, 445], [22]], names=["LAPTOP-{A7}", "ThinkPad-{h4}", "DESKTOP-{A7}"],
         dhcp=[("MSFT 5.0", "LAPTOP-{A7}", "1,3,6,15,31,33,43,44,46,47,119,121,249,252"), ("", "ThinkPad-X1", "1,28,2,3,15,6,119,12,44,47,26,121,42")], os=("general purpose", "Microsoft", "Windows"), fp=FP_WINDOWS),
    dict(cls="computer", vendor="HP", org=r"^HP Inc|^Hewlett Packard", ports=[[135, 139, 445], [135, 139, 445, 3389]], names=["DESKTOP-{A7}", "EliteBook-{h4}"],
         dhcp=[("MSFT 5.0", "DESKTOP-{A7}", "1,3,6,15,31,33,43,44,46,47,119,121,249,252")], os=("general purpose", "Microsoft", "Windows"), fp=FP_WINDOWS),
    dict(cls="computer", vendor="Apple", org=r"^Apple", ports=[[22, 88, 5900], [88, 445, 548], [5000, 7000]], names=["{first}s-MacBook-Pro", "{first}s-MacBook-Air", "{first}s-iMac"],
         dhcp=[("", "{first}s-MacBook-Pro", "1,121,3,6,15,108,114,119,252,95,44,46")], os=("general purpose", "Apple", "Mac OS X")),
    dict(cls="computer", vendor="Intel", org=r"^Intel Corporate", ports=[[135, 139, 445], [135, 139, 445, 3389]], names=["DESKTOP-{A7}", "WS-{d4}"],
         dhcp=[("MSFT 5.0", "DESKTOP-{A7}", "1,3,6,15,31,33,43,44,46,47,119,121,249,252")], os=("general purpose", "Microsoft", "Windows"), fp=FP_WINDOWS),
    dict(cls="computer", vendor="ASUS", org=r"^ASUSTek", ports=[[135, 139, 445], [135, 445, 5357]], names=["LAPTOP-{A7}", "DESKTOP-{A7}"],
         dhcp=[("MSFT 5.0", "LAPTOP-{A7}", "1,3,6,15,31,33,43,44,46,47,119,121,249,252")], os=("general purpose", "Microsoft", "Windows"), fp=FP_WINDOWS),
    dict(cls="thin_client", vendor="IGEL", org=r"^IGEL", ports=[[22, 30005], [30005]], names=["ITC{h12}"], dhcp=[("IGEL", "ITC{h12}", "1,3,6,12,15,28,43")],
         texts=[("ssh", "SSH-2.0-OpenSSH_8.2p1")]),
    dict(cls="thin_client", vendor="Dell", org=r"^Wyse|^Dell", ports=[[5900, 9880], [22, 5900]], names=["WYSE{h6}", "ThinOS-{h4}"], dhcp=[("ThinOS", "WYSE{h6}", "1,3,6,15,43,44,46,47,161,162")],
         texts=[("title", "Wyse Management Suite")]),
    # ---- servers and management
    dict(cls="server", vendor="Dell", org=r"^Dell", ports=[[22, 80, 443], [22, 3306], [22, 25, 143, 993], [53, 88, 135, 389, 445, 636], [22, 5432]], names=["srv{n}", "db{n}", "mail", "dc{n}"],
         texts=[("ssh", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3"), ("ssh", "SSH-2.0-OpenSSH_8.9p1 Ubuntu-3ubuntu0.6"), ("server", "Apache/2.4.57 (Debian)"), ("ftp", "220 (vsFTPd 3.0.3)")],
         os=("general purpose", "Linux", "Linux"), fp=FP_LINUX),
    dict(cls="server", vendor="Supermicro", org=r"^Super Micro", ports=[[22, 80, 443], [22, 2049, 111], [22, 5432, 6379]], names=["node{n}", "srv-{d2}", "build{n}"],
         texts=[("ssh", "SSH-2.0-OpenSSH_8.7"), ("server", "nginx/1.24.0"), ("ssh", "SSH-2.0-OpenSSH_9.6p1 Ubuntu-3ubuntu13.5")], os=("general purpose", "Linux", "Linux"), fp=FP_LINUX),
    dict(cls="server", vendor="HP", org=r"^Hewlett Packard Enterprise", ports=[[22, 80, 443, 3306], [53, 88, 135, 389, 445, 3268]], names=["srv{n}", "dc{n}", "web{n}"],
         texts=[("ssh", "SSH-2.0-OpenSSH_8.0"), ("server", "Microsoft-IIS/10.0"), ("server", "Apache/2.4.37 (Red Hat Enterprise Linux)")], os=("general purpose", "Linux", "Linux"), fp=FP_LINUX),
    dict(cls="server", vendor="Oracle", org=r"^Oracle", ports=[[22, 111], [23, 513, 514], [22, 1521]], names=["sun{n}", "unix", "db{n}"],
         texts=[("telnet", r"\r\nSunOS 5.11\r\n\r\nlogin: "), ("ssh", "SSH-2.0-Sun_SSH_1.1.4"), ("telnet", r"\r\nSunOS 5.10\r\n\r\nlogin: ")], os=("general purpose", "Oracle", "Solaris")),
    dict(cls="server", vendor="Raspberry Pi", org=r"^Raspberry Pi", ports=[[53, 80], [22, 53], [22, 1883]], udp=[53, 67], names=["ns", "pihole", "dns{n}"],
         texts=[("server", "lighttpd/1.4.59"), ("ssh", "SSH-2.0-OpenSSH_9.2p1 Raspbian-2+deb12u3")], os=("general purpose", "Linux", "Linux"), fp=FP_LINUX),
    dict(cls="lights_out", vendor="Dell", org=r"^Dell", ports=[[22, 80, 443, 5900], [443, 623]], udp=[623], names=["idrac-{A7}"],
         texts=[("title", "iDRAC9 - Login"), ("server", "Apache"), ("title", "Integrated Dell Remote Access Controller 9")]),
    dict(cls="lights_out", vendor="HP", org=r"^Hewlett Packard Enterprise|^Hewlett Packard$", ports=[[22, 80, 443, 17988], [443, 623]], udp=[623], names=["ILO{A10}"],
         texts=[("title", "iLO 5"), ("server", "HPE-iLO-Server/1.0"), ("title", "HP Integrated Lights-Out 4")]),
    dict(cls="lights_out", vendor="Supermicro", org=r"^Super Micro", ports=[[22, 80, 443, 623, 5900], [80, 443]], udp=[623], names=["ipmi-{n}", "bmc{n}"],
         texts=[("title", "Supermicro BMC Login"), ("server", "ATEN HTTP Server(V1.0)")]),
    dict(cls="hypervisor", vendor="VMware", org=r"^VMware", ports=[[22, 80, 443, 902], [443, 902, 8000]], names=["esxi{n}", "esx-{d2}"],
         texts=[("title", "VMware ESXi"), ("server", "VMware ESXi Server httpd"), ("ssh", "SSH-2.0-OpenSSH_8.1 PKIX[12.4.3 FIPS]")], os=("specialized", "VMware", "ESXi")),
    dict(cls="hypervisor", vendor="Supermicro", org=r"^Super Micro", ports=[[22, 8006], [22, 3128, 8006]], names=["pve{n}", "proxmox"],
         texts=[("title", "pve - Proxmox Virtual Environment"), ("server", "pve-api-daemon/3.0")]),
    # ---- storage
    dict(cls="nas", vendor="Synology", org=r"^Synology", ports=[[22, 80, 139, 445, 5000, 5001], [80, 443, 5000, 5001], [139, 445, 5000]], names=["DiskStation", "DS{d3}", "nas"],
         dhcp=[("", "DiskStation", "1,3,6,12,15,28,42,121")], texts=[("title", "Synology DiskStation - DS920plus"), ("title", "Synology DiskStation"), ("ftp", "220 DiskStation FTP server ready."), ("snmp", "Linux DiskStation 4.4.302+ #72806 SMP")],
         os=("general purpose", "Linux", "Linux")),
    dict(cls="nas", vendor="QNAP", org=r"^QNAP", ports=[[22, 80, 139, 443, 445, 8080], [139, 445, 8080], [80, 8080, 443]], names=["NAS{h6}", "TS-{d3}"],
         dhcp=[("", "NAS{h6}", "1,3,6,12,15,28,42")], texts=[("server", "http server 1.0"), ("title", "QTS"), ("title", "QNAP Turbo NAS")], os=("general purpose", "Linux", "Linux")),
    dict(cls="nas", vendor="Western Digital", org=r"^Western Digital", ports=[[80, 139, 445, 443], [139, 445]], names=["WDMyCloud", "MyCloud-{h6}"],
         texts=[("title", "WD My Cloud"), ("title", "My Cloud EX2 Ultra")]),
    dict(cls="storage", vendor="NetApp", org=r"^NetApp", ports=[[22, 80, 443, 2049, 111, 3260], [22, 443, 10000]], names=["filer{n}", "netapp-{d2}"],
         texts=[("snmp", "NetApp Release 9.8P6: Thu Jul 29 18:58:16 UTC 2021"), ("title", "OnCommand System Manager")]),
    dict(cls="storage", vendor="Quantum", org=r"^Quantum Corp", ports=[[80, 443], [22, 80]], names=["scalar-i{d1}"],
         texts=[("title", "Quantum Scalar i3"), ("snmp", "Quantum Scalar i6 Tape Library")]),
    # ---- home entertainment
    dict(cls="media_player", vendor="Sonos", org=r"^Sonos", ports=[[1400, 1443], [1400], [1400, 1410]], names=["Sonos-{h12}", "SonosZP"],
         texts=[("server", "Linux UPnP/1.0 Sonos/70.3-35220 (ZPS23)"), ("sonos", "Sonos Five")]),
    dict(cls="media_player", vendor="Roku", org=r"^Roku", ports=[[8060], [8060, 9080]], names=["Roku-Ultra", "RokuExpress"],
         dhcp=[("", "Roku-Ultra", "1,3,6,15,28,33,42,44,51,58,59")]),
    dict(cls="media_player", vendor="Google", org=r"^Google", ports=[[8008, 8009, 8443], [8008, 8009]], names=["Chromecast", "Google-Nest-Mini"],
         dhcp=[("", "Chromecast", "1,3,6,15,28,33,121")], acceptable=["voice_assistant"]),
    dict(cls="media_player", vendor="Apple", org=r"^Apple", ports=[[3689, 5000, 7000, 62078], [7000, 49152]], names=["Living-Room-Apple-TV", "AppleTV"],
         dhcp=[("", "Apple-TV", "1,121,3,6,15,108,114,119,252")]),
    dict(cls="smart_tv", vendor="Samsung", org=r"^Samsung Electronics", ports=[[8001, 8002, 9197], [8001, 8080]], names=["[TV] Samsung Q70 Series (55)", "Samsung-TV"],
         texts=[("server", "SHP, UPnP/1.0, Samsung UPnP SDK/1.0")]),
    dict(cls="smart_tv", vendor="LG", org=r"^LG Electronics", ports=[[3000, 3001], [1900, 3000]], names=["LGwebOSTV", "webOS-TV"],
         texts=[("server", "WebOS/4.0.0 UPnP/1.0")]),
    dict(cls="smart_tv", vendor="Sony", org=r"^Sony Corporation", ports=[[8008, 8009, 10000], [80, 8008]], names=["BRAVIA-4K-{h4}", "Sony-TV"]),
    dict(cls="game_console", vendor="Sony", org=r"^Sony Interactive", ports=[[], [9295]], names=["PS5-{d3}", "PS4-{h4}"],
         dhcp=[("", "PS5-123", "1,3,6,15,28,33")]),
    dict(cls="game_console", vendor="Microsoft", org=r"^Microsoft", ports=[[], [3074]], names=["XboxOne", "Xbox-{h4}"],
         dhcp=[("MSFT 5.0 XBOX", "XboxOne", "1,3,6,15,31,33,43,44,46,47,119,121,249,252")]),
    dict(cls="game_console", vendor="Nintendo", org=r"^Nintendo", ports=[[]], names=["Nintendo-Switch", "NintendoSwitch"], dhcp=[("", "", "1,3,6,15,28,33")]),
    # ---- power, industry, embedded
    dict(cls="ups", vendor="APC", org=r"^American Power Conversion", ports=[[21, 23, 80, 443], [80, 443, 3052]], names=["apc{h6}", "ups{n}"],
         texts=[("snmp", "APC Web/SNMP Management Card (MB:v4.1.0 PF:v6.5.6 PN:apc_hw05_aos_656.bin AF1:v6.5.6 AN1:apc_hw05_sumx_656.bin MN:AP9630 HR:05 SN: ZA1234567890 MD:03/21/2012)"),
                ("ftp", "220 APC FTP server ready."), ("telnet", r"\r\nUser Name : "), ("title", "APC | Log On")]),
    dict(cls="ups", vendor="Eaton", org=r"^Eaton", ports=[[80, 443], [22, 80, 443]], names=["ups{n}", "eaton-{h4}"],
         texts=[("title", "Eaton Network-M2"), ("snmp", "Eaton 5PX 3000")]),
    dict(cls="industrial", vendor="Siemens", org=r"^Siemens", ports=[[102, 80], [102], [102, 443]], names=["plc{n}", "s7-{d4}"],
         texts=[("title", "SIMATIC S7-1200"), ("snmp", "Siemens, SIMATIC S7, CPU 1214C DC/DC/DC, 6ES7 214-1AG40-0XB0, HW: 5, FW: V4.2.3")]),
    dict(cls="industrial", vendor="Rockwell", org=r"^Rockwell", ports=[[44818, 80], [44818]], names=["plc{n}"],
         texts=[("title", "Rockwell Automation"), ("snmp", "1756-EN2T/D, Ethernet/IP communications module")]),
    dict(cls="industrial", vendor="Schneider Electric", org=r"^Schneider Electric", ports=[[502, 80], [502, 21, 80]], names=["m340-{d2}"],
         texts=[("title", "Schneider Electric Modicon M340"), ("ftp", "220 FTP server (Modicon M340) ready.")]),
    dict(cls="iot", vendor="Espressif", org=r"^Espressif", ports=[[80], [], [6668]], names=["ESP-{H6}", "espressif-{h6}", "shelly1-{H6}"],
         dhcp=[("", "ESP_{H6}", "1,3,28,6,15,44,46,47,31,33,121,43"), ("", "espressif", "1,3,28,6")]),
    dict(cls="hub", vendor="Philips", org=r"^Signify|^Philips Lighting", ports=[[80, 443], [80, 443, 8080]], names=["Philips-hue"],
         texts=[("title", "hue personal wireless lighting"), ("server", "nginx")], acceptable=["iot"]),
    dict(cls="thermostat", vendor="Google", org=r"^Nest Labs", ports=[[], [9543, 11095]], names=["Nest-Thermostat-{h4}"], dhcp=[("", "Nest-Thermostat", "1,3,6,12,15,28,42")],
         acceptable=["iot"]),
    dict(cls="kvm", vendor="Raritan", org=r"^Raritan", ports=[[22, 80, 443, 5000], [22, 443]], names=["kvm{n}", "dkx-{d2}"],
         texts=[("title", "Raritan Dominion KX III"), ("server", "Raritan")]),
    dict(cls="kvm", vendor="Lantronix", org=r"^Lantronix", ports=[[22, 23, 80], [23, 9999]], names=["slc{n}", "cons-{d2}"],
         texts=[("telnet", r"Lantronix SLC 8000\r\nlogin: "), ("title", "Lantronix SLC8000")]),
    dict(cls="kvm", vendor="Opengear", org=r"^Opengear", ports=[[22, 80, 443]], names=["im7200-{h4}", "cm7100"],
         texts=[("title", "Opengear Management Console"), ("ssh", "SSH-2.0-OpenSSH_7.9")]),
    # ---- smart home: the kinds under iot (each also accepts iot, the family).
    # Passive evidence as the devices announce it: ("mdns", instance, service,
    # model, txt), ("ssdp", target, server), ("upnp", friendly name, device
    # type, manufacturer, model name), ("domain", looked-up name), ("agent",
    # User-Agent), ("tls", ClientHello text). Model codes, service names and
    # cloud names are the makers' published ones.
    dict(cls="smart_plug", vendor="TP-Link", org=r"^TP-LINK|^TP-Link", ports=[[9999], [80, 9999]], names=["HS103", "KP115", "HS110", "EP25", "HS220", "KP125"],
         dhcp=[("", "HS105", "1,3,6,12,15,28,42"), ("", "KP303", "1,3,6,12,15,28,42")],
         texts=[("domain", "n-devs.tplinkcloud.com"), ("mdns", "Kasa Smart Plug {H4}", "_hap._tcp", "md=KP125M", hap(7)),
                ("domain", "use1-api.tplinkcloud.com"), ("mdns", "Kasa Outlet {H4}", "_hap._tcp", "md=EP25", hap(7))], acceptable=["iot"]),
    dict(cls="smart_plug", vendor="Belkin", org=r"^Belkin International", ports=[[49153]], names=["Wemo-Mini", "WeMo-Insight"],
         texts=[("upnp", "Wemo Mini", "urn:Belkin:device:controllee:1", "Belkin International Inc.", "Socket"),
                ("ssdp", "urn:Belkin:device:insight:1", "Unspecified, UPnP/1.0, Unspecified"),
                ("ssdp", "urn:Belkin:device:controllee:1", "Unspecified, UPnP/1.0, Unspecified"),
                ("upnp", "WeMo Insight", "urn:Belkin:device:insight:1", "Belkin International Inc.", "Insight"), ("domain", "api.xbcs.net")], acceptable=["iot"]),
    dict(cls="light", vendor="LIFX", org=r"^LIFI LABS", ports=[[]], udp=[56700], names=["LIFX-A19-{H6}", "LIFX-Mini-{H6}"],
         texts=[("mdns", "LIFX A19 {H6}", "_hap._tcp", "md=LIFX A19", hap(5)), ("domain", "v2.broker.lifx.co"),
                ("mdns", "LIFX Mini Color {H6}", "_hap._tcp", "md=LIFX Mini Color", hap(5)), ("domain", "broker.lifx.co")], acceptable=["iot"]),
    dict(cls="light", vendor="TP-Link", org=r"^TP-LINK|^TP-Link", ports=[[9999]], names=["KL110", "KL130", "KL125", "LB130", "KL430"],
         dhcp=[("", "KL130", "1,3,6,12,15,28,42"), ("", "LB110", "1,3,6,12,15,28,42")],
         texts=[("mdns", "Kasa Bulb {H4}", "_hap._tcp", "md=KL125", hap(5)), ("domain", "n-devs.tplinkcloud.com"),
                ("mdns", "Kasa Light Strip {H4}", "_hap._tcp", "md=KL430", hap(5)), ("domain", "use1-api.tplinkcloud.com")], acceptable=["iot"]),
    dict(cls="light", vendor="Nanoleaf", org=r"^Nanoleaf", ports=[[16021]], names=["Nanoleaf-Shapes-{H4}", "Nanoleaf-Canvas-{H4}"],
         texts=[("mdns", "Shapes {H4}", "_nanoleafapi._tcp", "md=NL42", ""), ("ssdp", "nanoleaf:nl29", ""),
                ("mdns", "Canvas {H4}", "_hap._tcp", "md=NL29", hap(5)), ("ssdp", "nanoleaf_aurora:light", "")], acceptable=["iot"]),
    dict(cls="sensor", vendor="Shelly", org=r"^Espressif", ports=[[80]], names=["shellyht-{H6}", "shellyflood-{H6}", "shellydw2-{H6}"],
         dhcp=[("", "shellyht-{H6}", "1,3,28,6"), ("", "shellyplusht-{h12}", "1,3,28,6,15,44,46,47,31,33,121,43")],
         texts=[("mdns", "shellyplusht-{h12}", "_shelly._tcp", "", "gen=2"), ("domain", "shelly-13-eu.shelly.cloud"),
                ("mdns", "shellyplussmoke-{h12}", "_shelly._tcp", "", "gen=2"), ("domain", "shelly-8-eu.shelly.cloud")], acceptable=["iot"]),
    dict(cls="sensor", vendor="Google", org=r"^Nest Labs", ports=[[11095]], names=["Nest-Protect-{h4}"], dhcp=[("", "Nest-Protect", "1,3,6,12,15,28,42")],
         texts=[("domain", "frontdoor.nest.com"), ("domain", "transport.home.nest.com")], acceptable=["iot"]),
    dict(cls="hub", vendor="Lutron", org=r"^Lutron", ports=[[8081], [23, 8081]], names=["Lutron-{h8}"],
         texts=[("mdns", "Lutron Status", "_lutron._tcp", "", "MACADDR=00:0F:E7:12:34:56 CODEVER=08.25.17f000"), ("mdns", "Smart Bridge {H6}", "_hap._tcp", "md=L-BDG2", hap(2)),
                ("mdns", "Lutron Status", "_lutron._tcp", "", "CODEVER=08.18.12f000 DEVCLASS=08040100"), ("mdns", "Smart Bridge 2 {H6}", "_hap._tcp", "md=L-BDGPRO2", hap(2))], acceptable=["iot"]),
    dict(cls="thermostat", vendor="ecobee", org=r"^ecobee", ports=[[]], names=["ecobee3-lite", "ecobee-Smart-Thermostat"],
         texts=[("mdns", "My ecobee {H4}", "_hap._tcp", "md=ecobee3 lite", hap(9)), ("domain", "api.ecobee.com"),
                ("mdns", "Hallway {H4}", "_hap._tcp", "md=ecobee Smart Thermostat Premium", hap(9)), ("domain", "home.ecobee.com")], acceptable=["iot"]),
    dict(cls="thermostat", vendor="Honeywell", org=r"^Resideo", ports=[[]], names=["RTH9585WF", "TH6320WF", "RCHT8610WF"],
         dhcp=[("", "RTH9585WF", "1,3,6,15,28")], texts=[("domain", "mytotalconnectcomfort.com"), ("domain", "tccna.honeywell.com")], acceptable=["iot"]),
    dict(cls="lock", vendor="August", org=r"^August Home", ports=[[]], names=["August-Smart-Lock-{H4}"],
         texts=[("mdns", "Front Door {H4}", "_hap._tcp", "md=Wi-Fi Smart Lock", hap(6)), ("domain", "api-production.august.com"),
                ("mdns", "Back Door {H4}", "_hap._tcp", "md=Smart Lock Pro", hap(6)), ("domain", "august.com")], acceptable=["iot"]),
    dict(cls="alarm", vendor="Ring", org=r"^Ring LLC", ports=[[]], names=["RingAlarm-{h2}", "Ring-Base-Station-{h2}"], dhcp=[("", "RingAlarm-{h2}", "1,3,28,6")],
         texts=[("domain", "fw.ring.com"), ("domain", "es.ring.com")], acceptable=["iot"]),
    dict(cls="alarm", vendor="Google", org=r"^Nest Labs", ports=[[11095]], names=["Nest-Guard-{h4}"], dhcp=[("", "Nest-Guard", "1,3,6,12,15,28,42")],
         texts=[("domain", "frontdoor.nest.com"), ("domain", "weave.nest.com")], acceptable=["iot"]),
    dict(cls="appliance", vendor="iRobot", org=r"^iRobot", ports=[[]], names=["Roomba-{H16}", "iRobot-{H16}"], dhcp=[("", "iRobot-{H16}", "1,3,28,6")],
         texts=[("mdns", "iRobot-{H16}", "_mqtt._tcp", "", ""), ("domain", "disc-prod.iot.irobotapi.com"),
                ("mdns", "Roomba-{H16}", "_mqtt._tcp", "", ""), ("domain", "2.irobot.pool.ntp.org")], acceptable=["iot"]),
    dict(cls="appliance", vendor="Rachio", org=r"^Murata Manufacturing", ports=[[80]], names=["Rachio-{H6}"], dhcp=[("", "Rachio-{H6}", "1,3,6,15")],
         texts=[("domain", "api.rach.io"), ("domain", "api.rach.io")], acceptable=["iot"]),
    dict(cls="health", vendor="Withings", org=r"^Withings", ports=[[]], names=["Withings-Body-Plus", "Withings-BPM-Connect"],
         texts=[("domain", "scalews.withings.net"), ("domain", "wbsapi.withings.net")], acceptable=["iot"]),
    dict(cls="health", vendor="Fitbit", org=r"^Fitbit", ports=[[]], names=["Aria-{H4}"], texts=[("domain", "client.fitbit.com"), ("domain", "api.fitbit.com")],
         acceptable=["iot"]),
    dict(cls="voice_assistant", vendor="Google", org=r"^Google", ports=[[8008, 8009, 8443], [8008, 8009]], names=["Google-Nest-Mini", "Google-Home-Mini", "Nest-Audio"],
         texts=[("mdns", "Google-Nest-Mini-{h8}{h8}", "_googlecast._tcp", "md=Google Nest Mini", ""), ("mdns", "Google-Home-{h8}{h8}", "_googlecast._tcp", "md=Google Home", ""),
                ("mdns", "Google-Nest-Hub-{h8}{h8}", "_googlecast._tcp", "md=Google Nest Hub", ""), ("mdns", "Google-Nest-Audio-{h8}{h8}", "_googlecast._tcp", "md=Google Nest Audio", "")],
         acceptable=["iot", "media_player"]),
    dict(cls="voice_assistant", vendor="Apple", org=r"^Apple", ports=[[7000]], names=["Kitchen-HomePod", "HomePod"],
         texts=[("mdns", "Kitchen", "_airplay._tcp", "model=AudioAccessory5,1", ""), ("agent", "AppleCoreMedia/1.0.0.20L563 (HomePod; U; CPU OS 16_3 like Mac OS X; en_us)"),
                ("mdns", "Living Room", "_airplay._tcp", "model=AudioAccessory1,1", ""), ("mdns", "Bedroom", "_raop._tcp", "am=AudioAccessory5,1", "")],
         acceptable=["iot", "media_player"]),
]

FIRST_NAMES = ["Anna", "Ben", "Carla", "David", "Emma", "Felix", "Grace", "Hugo", "Iris", "Jonas", "Kim", "Lena", "Mia", "Noah", "Olga", "Paul"]

# Recog files whose examples are texts a device itself sends, and the probe
# form each goes into.
RECOG_FORMS = {"html_title.xml": "title", "http_servers.xml": "server", "snmp_sysdescr.xml": "snmp",
               "ssh_banners.xml": "ssh", "ftp_banners.xml": "ftp", "telnet_banners.xml": "telnet"}


def read_registry(path):
    blocks = []
    with open(os.path.join(path, "oui.csv"), newline="", encoding="utf-8", errors="replace") as f:
        for row in csv.reader(f):
            if len(row) >= 3 and row[0] == "MA-L":
                blocks.append((row[1], row[2]))
    blocks.sort()
    return blocks


def read_classes(rules):
    """Kind -> class map and the vocabulary from the project's classes.txt."""
    kinds, vocabulary = {}, []
    for line in open(os.path.join(rules, "classes.txt"), encoding="utf-8"):
        words = line.split(None, 1)
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "class":
            vocabulary.append(words[1].split()[0])
        elif words[0] == "map":
            left, right = words[1].split("=", 1)
            kinds[left.strip().lower()] = right.strip()
    return kinds, vocabulary


def recog_examples(data, kinds):
    """(form, text, vendor, class) from the public Recog files' examples of
    devices whose vendor and kind they name."""
    found = []
    for name, form in RECOG_FORMS.items():
        path = os.path.join(data, "recog", "xml", name)
        if not os.path.exists(path):
            continue
        for fp in ET.parse(path).getroot().iter("fingerprint"):
            params = {p.get("name"): p.get("value") for p in fp.iter("param") if p.get("pos") == "0" and p.get("value")}
            kind = params.get("hw.device") or params.get("os.device") or ""
            vendor = params.get("hw.vendor") or ""
            cls = kinds.get(kind.lower())
            if not cls or not vendor or "{" in vendor:
                continue
            for example in fp.iter("example"):
                text = (example.text or "").strip()
                if example.get("_encoding") == "base64":
                    try:
                        text = base64.b64decode("".join(text.split())).decode("utf-8")
                    except (ValueError, UnicodeDecodeError):
                        continue
                if text and len(text) < 400 and "\x00" not in text:
                    found.append((form, text, vendor, cls))
    return found


def raw_text(item):
    """The family tables write telnet and WWW-Authenticate texts with \\r,
    \\n and \\" as the engine would show them; the raw text is what the
    device sends (escape() writes it back)."""
    if item[0] not in ("telnet", "wwwauth"):
        return item
    text = item[1].replace(r"\r", "\r").replace(r"\n", "\n").replace(r'\"', '"')
    return (item[0], text) + tuple(item[2:])


def fill(template, rng):
    def rep(match):
        key = match.group(1)
        if key == "first":
            return rng.choice(FIRST_NAMES)
        if key == "n":
            return str(rng.randint(1, 9))
        kind, count = key[0], int(key[1:])
        alphabet = {"h": "0123456789abcdef", "H": "0123456789ABCDEF", "d": "0123456789", "A": "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"}[kind]
        return "".join(rng.choice(alphabet) for _ in range(count))
    return re.sub(r"\{(first|n|[hHdA]\d+)\}", rep, template)


def escape(text):
    """The engine's escaped text form (\\r, \\n, \\xNN, quotes)."""
    out = []
    for ch in text:
        if ch == "\r":
            out.append(r"\r")
        elif ch == "\n":
            out.append(r"\n")
        elif ch == '"':
            out.append(r"\"")
        elif ch == "\\":
            out.append("\\\\")
        elif ord(ch) < 32 or ord(ch) == 127:
            out.append("\\x%02X" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def probe_lines(item, port_of):
    """Characteristic lines for one probe text; port_of picks the port."""
    form = item[0]
    if form == "mdns":
        return [f'mdns | role="announce" service="{escape(item[2])}" instance="{escape(item[1])}" host="" model="{escape(item[3])}" txt="{escape(item[4])}"'], []
    if form == "ssdp":
        return [f'ssdp | role="notify" server="{escape(item[2])}" target="{escape(item[1])}" usn="" location=""'], []
    if form == "upnp":
        return [f'upnp | device_type="{escape(item[2])}" friendly_name="{escape(item[1])}" manufacturer="{escape(item[3])}" model_name="{escape(item[4])}" model_number="" model_description=""'], []
    if form == "domain":
        return [f'looked_up_name | name="{escape(item[1])}" source="dns"'], []
    if form == "agent":
        return [f'http_user_agent | value="{escape(item[1])}"'], []
    if form == "tls":
        return [f'tls_client | fingerprint="" text="{escape(item[1])}"'], []
    if form == "cdp":
        return [f'discovery_proto | device_id="dev" version="" platform="{escape(item[1])}" local_port="kv0" remote_port="Gi1/0/1" remote_vlan="1" capabilities="{item[2]}"'], []
    if form == "lldp":
        return [f'discovery_proto | device_id="dev" version="{escape(item[1])}" platform="" local_port="kv0" remote_port="1" remote_vlan="1" capabilities=""'], []
    if form == "snmp":
        return [f'probe technique="snmp" port="161" request_label="snmp_sysdescr" request="1.3.6.1.2.1.1.1.0" | response="{escape(item[1])}"'], []
    if form == "ssh":
        text = item[1] if item[1].startswith("SSH-") else "SSH-2.0-" + item[1]
        return [f'probe technique="tcp" port="22" request_label="null" request="" | response="{escape(text)}\\r\\n"'], [("tcp", 22)]
    if form == "ftp":
        text = item[1] if re.match(r"^\d{3}", item[1]) else "220 " + item[1]
        return [f'probe technique="tcp" port="21" request_label="null" request="" | response="{escape(text)}\\r\\n"'], [("tcp", 21)]
    if form == "telnet":
        return [f'probe technique="telnet" port="23" request_label="null" request="" | response="{escape(item[1])}"'], [("tcp", 23)]
    port = port_of()
    if form == "sonos":
        body = f"<ZPSupportInfo><ZPInfo><ModelName>{item[1]}</ModelName><Copyright>Sonos, Inc.</Copyright></ZPInfo></ZPSupportInfo>"
        return [f'probe technique="tcp" port="1400" request_label="http_sonos_url" request="" | response="HTTP/1.1 200 OK\\r\\nContent-Type: text/xml\\r\\n\\r\\n{escape(body)}"'], [("tcp", 1400)]
    if form == "title":
        response = "HTTP/1.1 200 OK\\r\\nContent-Type: text/html\\r\\n\\r\\n<html><head><title>" + escape(item[1]) + "</title></head><body></body></html>"
    elif form == "server":
        response = "HTTP/1.1 200 OK\\r\\nServer: " + escape(item[1]) + "\\r\\nContent-Type: text/html\\r\\n\\r\\n<html></html>"
    else:  # wwwauth
        response = "HTTP/1.1 401 Unauthorized\\r\\nWWW-Authenticate: " + escape(item[1]) + "\\r\\n\\r\\n"
    return [f'probe technique="tcp" port="{port}" request_label="http_get" request="{HTTP_GET}" | response="{response}"'], [("tcp", port)]


def mac_in(block, rng):
    prefix = block[0]
    return ":".join([prefix[0:2], prefix[2:4], prefix[4:6]] + ["%02X" % rng.randrange(256) for _ in range(3)])


RICHNESS = ["mac+dhcp", "mac+ports", "mac+ports+name", "probes", "rich"]


def build_profile(family, richness, rng, blocks, texts, number):
    lines, ports, udp_ports = [], set(), set(family.get("udp", []) if richness in ("probes", "rich") else [])
    lines.append(f'ip_address | value="198.18.{(number // 250) % 256}.{number % 250 + 2}"')
    block = rng.choice(blocks) if blocks else None
    if block:
        lines.append(f'mac_address | value="{mac_in(block, rng)}"')
    shown = {"block": block, "ports": set(), "dhcp": None}
    port_sets = [p for p in family.get("ports", [[]])]
    dhcp = family.get("dhcp", [])
    names = family.get("names", [])
    if richness == "mac+dhcp":
        if not dhcp:
            return None
        vendor_class, host, prl = rng.choice(dhcp)
        shown["dhcp"] = (vendor_class, host, prl)
        lines.append(f'dhcp | vendor_class="{escape(vendor_class)}" host_name="{escape(fill(host, rng))}" param_request_list="{prl}"')
    else:
        chosen = list(rng.choice(port_sets))
        if richness == "mac+ports":
            if len(chosen) < 2:
                return None
            chosen = rng.sample(chosen, min(len(chosen), rng.choice([2, 3])))
            shown["ports"] = set(chosen)
        ports.update(chosen)
        if richness != "mac+ports" and names:
            name = fill(rng.choice(names), rng)
            lines.append(f'dns_name | value="{escape(name)}.example.lan"' if rng.random() < 0.6 or " " in name else f'netbios_name | value="{escape(name)}"')
        if richness in ("probes", "rich"):
            pool = texts
            if not pool:
                return None
            picks = rng.sample(pool, min(len(pool), 1 if richness == "probes" else 2))
            web_ports = [p for p in chosen if p in (80, 443, 8080, 8000, 5000, 8443)] or [80]
            for item in picks:
                item = (item[0], fill(item[1], rng)) + tuple(item[2:])
                more, opened = probe_lines(item, lambda: rng.choice(web_ports))
                lines.extend(more)
                ports.update(p for kind, p in opened)
        if richness == "rich":
            if dhcp:
                vendor_class, host, prl = rng.choice(dhcp)
                lines.append(f'dhcp | vendor_class="{escape(vendor_class)}" host_name="{escape(fill(host, rng))}" param_request_list="{prl}"')
            if "fp" in family:
                lines.append(f'os_fingerprint | value="{family["fp"]}"')
            if "os" in family:
                kind, vendor, osfamily = family["os"]
                lines.append(f'os_match | name="{escape(vendor + " " + osfamily)}" type="{kind}" vendor="{escape(vendor)}" family="{escape(osfamily)}" generation="" accuracy="{rng.choice([88, 92, 95, 100])}"')
    for p in sorted(ports):
        lines.append(f'tcp_port port="{p}" | value="open"')
    for p in sorted(udp_ports):
        lines.append(f'udp_port port="{p}" | value="open"')
    return lines, shown


def indeterminable(family, richness, shown):
    """True when a family of another class shows exactly what this sparse
    profile shows (an address of the same maker's block, the same DHCP
    request, or a port set holding the same ports): no classifier can tell
    them apart, and the right answer is no class at all."""
    if richness not in ("mac+dhcp", "mac+ports") or shown["block"] is None:
        return False
    mine = set([family["cls"]] + family.get("acceptable", []))
    for other in FAMILIES:
        # A family that accepts this one's class (a kind and its family:
        # a smart-home sensor and a smart-home module) is no rival.
        if other["cls"] in mine or family["cls"] in other.get("acceptable", []):
            continue
        if not other.get("org") or not re.search(other["org"], shown["block"][1], re.I):
            continue
        if richness == "mac+dhcp" and any(d[0] == shown["dhcp"][0] and d[2] == shown["dhcp"][2] for d in other.get("dhcp", [])):
            return True
        if richness == "mac+ports" and any(shown["ports"] <= set(p) for p in other.get("ports", [])):
            return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", default=os.path.join(os.path.dirname(SOURCE), "shared", "data"))
    parser.add_argument("--registry", default="/usr/share/ieee-data")
    parser.add_argument("--rules", default=os.path.join(SOURCE, "server", "rules"))
    parser.add_argument("--out", default=os.path.join(HERE, "profiles"))
    parser.add_argument("--per-family", type=int, default=6)
    args = parser.parse_args()

    registry = read_registry(args.registry)
    kinds, vocabulary = read_classes(args.rules)
    public = recog_examples(args.data, kinds)
    rng = random.Random(17)
    halves = {"tuning": [], "heldout": []}
    number = 0
    covered = set()
    for index, family in enumerate(FAMILIES):
        blocks = [b for b in registry if re.search(family["org"], b[1], re.I)] if family.get("org") else []
        # Without an address block of its own a family's maker is named by
        # nothing every profile shows.
        vendor = family["vendor"] if blocks else ""
        # Texts of the family's own pool and the public examples of the same
        # vendor and class; each half gets its own share, so no text, no
        # address block is in both.
        own = [raw_text(item) for item in family.get("texts", [])]
        examples = [(form, text) for form, text, v, c in public
                    if c == family["cls"] and vendor and v.lower().startswith(vendor.lower().split()[0])]
        for half_index, half in enumerate(("tuning", "heldout")):
            half_blocks = blocks[half_index::2] or blocks
            half_texts = own[half_index::2] + examples[half_index::2]
            if not half_texts:
                half_texts = own
            made = 0
            for attempt in range(args.per_family * 4):
                if made >= args.per_family:
                    break
                richness = RICHNESS[(attempt + index) % len(RICHNESS)]
                built = build_profile(family, richness, rng, half_blocks, half_texts, number)
                if built is None:
                    continue
                lines, shown = built
                number += 1
                made += 1
                covered.add(family["cls"])
                # "-": no class is an acceptable answer too.
                acceptable = "|".join([family["cls"]] + family.get("acceptable", []) +
                                      (["-"] if indeterminable(family, richness, shown) else []))
                name = f'{family["cls"]}_{(vendor or "generic").lower().replace(" ", "-")}_{number:04d}'
                halves[half].append((name, f'# {family["cls"]} by {vendor or "any maker"}, {richness}\n'
                                           f'expect vendor="{vendor}" class="{family["cls"]}" acceptable="{acceptable}" richness="{richness}"\n' +
                                     "\n".join(lines) + "\n"))
    missing = [c for c in vocabulary if c not in covered]
    if missing:
        raise SystemExit("classes without profiles: " + ", ".join(missing))
    for half, profiles in halves.items():
        directory = os.path.join(args.out, half)
        os.makedirs(directory, exist_ok=True)
        for old in glob.glob(os.path.join(directory, "*.evidence")):
            os.remove(old)
        for name, text in profiles:
            with open(os.path.join(directory, name + ".evidence"), "w", encoding="utf-8") as f:
                f.write(text)
        print(f"{half}: {len(profiles)} profiles in {directory}")


if __name__ == "__main__":
    main()
