// SPDX-License-Identifier: Apache-2.0
// Printer model sections with every shape of flash division the allocation tests need: one
// settings text for the tables of limits and commands and for the dialog that shows them.
#pragma once

namespace glyphon::test {

inline constexpr const char* kBlockModels = R"([Bare]
Unit=64

[KE1]
KE=1

[KE2]
KE=2
PSB_0=40
WCB_0=20
TTFB_0=30
BFB_0=15
PSB_1=50
WCB_1=25
TTFB_1=35
BFB_1=16
PSB_2=0
WCB_2=24
TTFB_2=10

[Two]
PSB_0=0
WCB_0=24
TTFB_0=10

[NegativeTotal]
PSB_0=-1
WCB_0=8
TTFB_0=8

[Wide]
TTFB_0=150

[Odd]
KE=-1
TTFB_0=-1
PSB_0=5
WCB_0=-3
BFB_0=2000000000

[Huge]
PSB_0=1
TTFB_0=2147483647
WCB_0=2147483647
BFB_0=2147483647
)";

}  // namespace glyphon::test
