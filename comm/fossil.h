// The FOSSIL back-end's internals: the driver's speed codes and the
// library settings it reads.
#pragma once
#include <cstdint>

constexpr uint16_t FossilExtraOptions = 0xA000;   // ORed into Options at open
constexpr uint8_t FossilLineMask = 0xFF;          // AH of a status reply -> LineStatus
constexpr uint8_t FossilModemMask = 0xFF;         // AL of a status reply -> ModemStatus

// The speed code (bits 7-5 of the line-parameter byte) for a baud rate;
// false, with code 0, for a speed the driver has no code for.
bool FossilBaudCode(int32_t baud, uint8_t& code);
// The baud rate of a speed code 0..7.
int32_t FossilCodeBaud(uint8_t code);
