#include "zipcipher.h"

#include <zlib.h>

namespace {

// The keys' step on one plain byte; `table` is the CRC-32 table of the format.
inline void UpdateKeys(const z_crc_t *table, uint32_t keys[3], uint8_t plain)
{
    keys[0] = static_cast<uint32_t>(table[(keys[0] ^ plain) & 0xFF]) ^ (keys[0] >> 8);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = static_cast<uint32_t>(table[(keys[2] ^ (keys[1] >> 24)) & 0xFF]) ^ (keys[2] >> 8);
}

inline uint8_t StreamByte(uint32_t key2)
{
    uint32_t temp = (key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

} // namespace

void CZipCipher::Init(const std::string &password)
{
    m_keys[0] = 0x12345678;
    m_keys[1] = 0x23456789;
    m_keys[2] = 0x34567890;
    const z_crc_t *table = get_crc_table();
    for (unsigned char c : password)
        UpdateKeys(table, m_keys, c);
}

void CZipCipher::Encrypt(uint8_t *data, size_t length)
{
    // The keys in a local copy: written through `data`, which may alias anything, the members
    // would be stored and loaded again for every byte.
    const z_crc_t *table = get_crc_table();
    uint32_t keys[3] = {m_keys[0], m_keys[1], m_keys[2]};
    for (size_t i = 0; i < length; ++i) {
        uint8_t plain = data[i];
        data[i] = plain ^ StreamByte(keys[2]);
        UpdateKeys(table, keys, plain);
    }
    m_keys[0] = keys[0];
    m_keys[1] = keys[1];
    m_keys[2] = keys[2];
}
