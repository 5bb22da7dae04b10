// Ports probed by the UDP port scan, in probing order. The same order decides
// which ports count as "adjacent" when a finished scan's surviving candidates
// are judged (ReportOpenUDPPorts, UDPVerdict.h): a host that drops every probe
// silently looks open on all of them, and runs of neighbouring entries give it
// away. Entries are 32-bit signed; the table ends with -1 (a value of 0 or
// less ends a walk), and only the low 16 bits of an entry are the port.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t UDPPortTable[] = {
    1,     5,     7,     9,     11,    13,    17,    18,    19,    20,    21,    22,    23,    24,    25,    37,
    39,    42,    43,    49,    50,    53,    63,    67,    68,    69,    70,    71,    72,    73,    74,    79,
    80,    88,    95,    101,   105,   106,   107,   109,   110,   111,   113,   115,   117,   119,   123,   137,
    138,   139,   143,   161,   162,   163,   164,   174,   177,   178,   179,   191,   194,   199,   201,   202,
    204,   206,   209,   210,   213,   220,   245,   347,   363,   366,   369,   370,   372,   389,   427,   434,
    435,   443,   444,   445,   464,   468,   487,   488,   496,   500,   512,   513,   514,   515,   517,   518,
    519,   520,   521,   525,   533,   535,   538,   546,   547,   548,   554,   563,   565,   587,   610,   611,
    612,   631,   636,   674,   694,   750,   751,   752,   765,   767,   808,   873,   953,   992,   993,   994,
    995,   1080,  1236,  1300,  1433,  1434,  1494,  1512,  1524,  1525,  1645,  1646,  1649,  1701,  1718,  1719,
    1720,  1758,  1759,  1789,  1812,  1813,  1911,  1985,  1986,  1997,  2000,  2049,  2102,  2103,  2104,  2150,
    2401,  2430,  2431,  2432,  2433,  2600,  2601,  2602,  2603,  2604,  2605,  2606,  2628,  2988,  3130,  3306,
    3346,  3455,  3690,  4011,  4201,  4321,  4444,  5002,  5232,  5308,  5354,  5355,  5432,  5999,  6667,  7000,
    7001,  7002,  7003,  7004,  7005,  7006,  7007,  7008,  7009,  8008,  8080,  8081,  9359,  9876,  10080, 10081,
    11371, 11720, 13720, 13721, 13722, 13724, 13782, 13783, 20011, 20012, 22273, 24554, 26000, 26208, 27374, 33434,
    60177, 60179, -1,
};

// Number of ports in UDPPortTable, the terminator not counted.
inline constexpr size_t UDPPortCount = sizeof UDPPortTable / sizeof UDPPortTable[0] - 1;
