// CRC-32 as ZIP uses it.
#pragma once
#include <stdint.h>

// Builds ctx.CrcTable once at start-up; decryption uses the same table. Also settles
// crcFolding.
void BuildCrcTable();
// 1 when the feed folds with carry-less multiplication, which BuildCrcTable sets where the
// CPU has it; cleared, the feed uses the tables alone (tests and the benchmark do so).
extern int crcFolding;
// Folds count bytes into ctx.CrcValue.
void CrcFeed(const uint8_t* data, uint32_t count);
// The finished CRC-32 of one block (register preset to all ones, result complemented).
// Leaves ctx.CrcValue as it was.
uint32_t CrcOfBlock(const uint8_t* data, uint32_t count);
// The table entry for one byte value: its CRC remainder, least significant bit first.
uint32_t CrcTableEntry(uint32_t n);
