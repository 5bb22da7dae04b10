// The name a device goes by, for lists and events.
#pragma once

#include <string>

class TNetworkDevice;

// The name the device announces now: its DHCP host name, else its DNS or
// NetBIOS name, else the name it announces (mDNS, LLDP, UPnP); "" when none.
// Shown with control characters replaced and cut to a list cell's width.
std::string AnnouncedName(const TNetworkDevice &device);

// AnnouncedName, or else the name it went by last (its history, which a
// device restored from the store keeps until it announces one anew).
std::string DeviceName(const TNetworkDevice &device);

// Text fit for a terminal cell: escaped client text (escaped) unescaped,
// control characters replaced by '?', cut to 40 bytes with "...".
std::string PrintableCell(const std::string &text, bool escaped);
