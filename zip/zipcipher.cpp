#include "zipcipher.h"

#include <zlib.h>

namespace {

// One step of the CRC-32 of the format, on a single byte.
uint32_t Crc32Byte(uint32_t crc, uint8_t byte)
{
    static const z_crc_t *table = get_crc_table();
    return static_cast<uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

} // namespace

void CZipCipher::Init(const std::string &password)
{
    m_keys[0] = 0x12345678;
    m_keys[1] = 0x23456789;
    m_keys[2] = 0x34567890;
    for (unsigned char c : password)
        UpdateKeys(c);
}

void CZipCipher::UpdateKeys(uint8_t plain)
{
    m_keys[0] = Crc32Byte(m_keys[0], plain);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = Crc32Byte(m_keys[2], static_cast<uint8_t>(m_keys[1] >> 24));
}

uint8_t CZipCipher::StreamByte() const
{
    uint32_t temp = (m_keys[2] | 2) & 0xFFFF;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

void CZipCipher::Encrypt(uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint8_t plain = data[i];
        data[i] = plain ^ StreamByte();
        UpdateKeys(plain);
    }
}
