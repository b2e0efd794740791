// SPDX-License-Identifier: Apache-2.0
#include "frontend/resampler_tables.h"

#include <bit>

namespace {

// Defines the two fixed filter tables as constants, each entry passing through one helper that
// turns a 32-bit pattern into a float. Because constinit requires constant initialization, the
// tables are ready before any dynamic initializer runs. The extern declarations in the included
// header give these const arrays external linkage. The tables are tied together: doubling a normal
// float adds 0x00800000 to its pattern, so 0x3E221114 at entry 45 of the longer table becomes
// 0x3EA21114 at entry 22 of the shorter. A changed coefficient therefore needs its mirror entry
// changed too, and its counterparts in the other table where they exist.
constexpr float from_bits(uint32_t bits) {
    // Copies the bits unchanged, where a static_cast would convert the integer's value: 0x3E800000
    // has exponent field 125 and a zero fraction, giving 2^(125-127) = 0.25, but converted as a
    // number it would be 1048576000. The bit_cast also works in constant expressions, which
    // constinit relies on. A dropped table entry would still compile, because the declared length
    // pads the end with zeros, yet it would shift every later coefficient.
    return std::bit_cast<float>(bits);
}

}  // namespace

// Symmetric about entry 43 (the centre tap, 0.25).
constinit const float DECIM4_TAPS[DECIM4_TAP_COUNT] = {
    from_bits(0x00000000u), from_bits(0x00000000u), from_bits(0x00000000u), from_bits(0xA0D32FAEu),
    from_bits(0xB994186Du), from_bits(0xBA09BEDBu), from_bits(0xB9F918CBu), from_bits(0x2188C09Eu),
    from_bits(0x3A3FAB86u), from_bits(0x3AA457B5u), from_bits(0x3A8B4058u), from_bits(0xA200D833u),
    from_bits(0xBAC24200u), from_bits(0xBB204F9Cu), from_bits(0xBB036A98u), from_bits(0x224EBC0Cu),
    from_bits(0x3B2DA4ADu), from_bits(0x3B8C1E3Fu), from_bits(0x3B613396u), from_bits(0xA2952CF8u),
    from_bits(0xBB8FEABBu), from_bits(0xBBE517DAu), from_bits(0xBBB5E8D5u), from_bits(0x22C6C620u),
    from_bits(0x3BE423FBu), from_bits(0x3C3451F2u), from_bits(0x3C0E6E42u), from_bits(0xA2F828A8u),
    from_bits(0xBC31BF71u), from_bits(0xBC8C95AAu), from_bits(0xBC5EC8F5u), from_bits(0x23126F0Eu),
    from_bits(0x3C8D2A5Du), from_bits(0x3CE257FCu), from_bits(0x3CB6BC69u), from_bits(0xA3244703u),
    from_bits(0xBCF5E0EEu), from_bits(0xBD4E991Fu), from_bits(0xBD320A35u), from_bits(0x232FCAD1u),
    from_bits(0x3D97BBBCu), from_bits(0x3E221114u), from_bits(0x3E6628D0u), from_bits(0x3E800000u),
    from_bits(0x3E6628D0u), from_bits(0x3E221114u), from_bits(0x3D97BBBCu), from_bits(0x232FCAD1u),
    from_bits(0xBD320A35u), from_bits(0xBD4E991Fu), from_bits(0xBCF5E0EEu), from_bits(0xA3244703u),
    from_bits(0x3CB6BC69u), from_bits(0x3CE257FCu), from_bits(0x3C8D2A5Du), from_bits(0x23126F0Eu),
    from_bits(0xBC5EC8F5u), from_bits(0xBC8C95AAu), from_bits(0xBC31BF71u), from_bits(0xA2F828A8u),
    from_bits(0x3C0E6E42u), from_bits(0x3C3451F2u), from_bits(0x3BE423FBu), from_bits(0x22C6C620u),
    from_bits(0xBBB5E8D5u), from_bits(0xBBE517DAu), from_bits(0xBB8FEABBu), from_bits(0xA2952CF8u),
    from_bits(0x3B613396u), from_bits(0x3B8C1E3Fu), from_bits(0x3B2DA4ADu), from_bits(0x224EBC0Cu),
    from_bits(0xBB036A98u), from_bits(0xBB204F9Cu), from_bits(0xBAC24200u), from_bits(0xA200D833u),
    from_bits(0x3A8B4058u), from_bits(0x3AA457B5u), from_bits(0x3A3FAB86u), from_bits(0x2188C09Eu),
    from_bits(0xB9F918CBu), from_bits(0xBA09BEDBu), from_bits(0xB994186Du), from_bits(0xA0D32FAEu),
};

// Symmetric about entry 21 (the centre tap, 0.5); DECIM2_TAPS[21 + m] is
// exactly 2 * DECIM4_TAPS[43 + 2m].
constinit const float DECIM2_TAPS[DECIM2_TAP_COUNT] = {
    from_bits(0x00000000u), from_bits(0xA1532FAEu), from_bits(0xBA89BEDBu), from_bits(0x2208C09Eu),
    from_bits(0x3B2457B5u), from_bits(0xA280D833u), from_bits(0xBBA04F9Cu), from_bits(0x22CEBC0Cu),
    from_bits(0x3C0C1E3Fu), from_bits(0xA3152CF8u), from_bits(0xBC6517DAu), from_bits(0x2346C620u),
    from_bits(0x3CB451F2u), from_bits(0xA37828A8u), from_bits(0xBD0C95AAu), from_bits(0x23926F0Eu),
    from_bits(0x3D6257FCu), from_bits(0xA3A44703u), from_bits(0xBDCE991Fu), from_bits(0x23AFCAD1u),
    from_bits(0x3EA21114u), from_bits(0x3F000000u), from_bits(0x3EA21114u), from_bits(0x23AFCAD1u),
    from_bits(0xBDCE991Fu), from_bits(0xA3A44703u), from_bits(0x3D6257FCu), from_bits(0x23926F0Eu),
    from_bits(0xBD0C95AAu), from_bits(0xA37828A8u), from_bits(0x3CB451F2u), from_bits(0x2346C620u),
    from_bits(0xBC6517DAu), from_bits(0xA3152CF8u), from_bits(0x3C0C1E3Fu), from_bits(0x22CEBC0Cu),
    from_bits(0xBBA04F9Cu), from_bits(0xA280D833u), from_bits(0x3B2457B5u), from_bits(0x2208C09Eu),
    from_bits(0xBA89BEDBu), from_bits(0xA1532FAEu),
};
