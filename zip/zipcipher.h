// The traditional PKWARE encryption of ZIP entries: three keys driven by the password's bytes
// and by every plain byte that passes through.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

class CZipCipher {
public:
    // Sets the keys from the password; any byte values, taken as they are.
    void Init(const std::string &password);
    // Encrypts in place, updating the keys with each plain byte.
    void Encrypt(uint8_t *data, size_t length);
    uint32_t Key(int index) const { return m_keys[index]; }

private:
    uint32_t m_keys[3] = {0, 0, 0};
};
