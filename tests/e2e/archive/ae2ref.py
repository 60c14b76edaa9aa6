"""An independent reader of AE-2 (WinZip AES) entries for the tests: AES-256 written out here from
FIPS-197 (encryption only, which is all the counter mode needs), keys from hashlib's PBKDF2, the
authentication code from hmac. Slow (pure Python): meant for entries of a few hundred KB."""
import hashlib
import hmac
import zlib


def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


def _make_sbox():
    """The S-box from the multiplicative inverse in GF(2^8) and the affine map."""
    def mul(a, b):
        r = 0
        while b:
            if b & 1:
                r ^= a
            a, b = _xtime(a), b >> 1
        return r

    box = []
    for x in range(256):
        inv = 0 if x == 0 else next(y for y in range(1, 256) if mul(x, y) == 1)
        s = inv
        for shift in range(1, 5):
            s ^= ((inv << shift) | (inv >> (8 - shift))) & 0xFF
        box.append(s ^ 0x63)
    return box


SBOX = _make_sbox()


def expand_key(key):
    """The 15 round keys of AES-256, 16 bytes each."""
    assert len(key) == 32
    words = [list(key[i:i + 4]) for i in range(0, 32, 4)]
    rcon = 1
    for i in range(8, 60):
        t = list(words[i - 1])
        if i % 8 == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        elif i % 8 == 4:
            t = [SBOX[b] for b in t]
        words.append([a ^ b for a, b in zip(words[i - 8], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(15)]


def encrypt_block(round_keys, block):
    s = [b ^ k for b, k in zip(block, round_keys[0])]
    for rnd in range(1, 15):
        s = [SBOX[b] for b in s]
        # byte r + 4c of the state is row r, column c; row r turns left by r
        s = [s[(i % 4) + 4 * ((i // 4 + i % 4) % 4)] for i in range(16)]
        if rnd != 14:
            mixed = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                x = [_xtime(v) for v in a]
                mixed += [x[0] ^ x[1] ^ a[1] ^ a[2] ^ a[3],
                          a[0] ^ x[1] ^ x[2] ^ a[2] ^ a[3],
                          a[0] ^ a[1] ^ x[2] ^ x[3] ^ a[3],
                          x[0] ^ a[0] ^ a[1] ^ a[2] ^ x[3]]
            s = mixed
        s = [b ^ k for b, k in zip(s, round_keys[rnd])]
    return bytes(s)


def keys(password, salt):
    """(AES key, HMAC key, verifier) for AES-256."""
    material = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 66)
    return material[:32], material[32:64], material[64:]


def ctr(aes_key, data):
    """The format's counter mode: a 128-bit little-endian counter from 1."""
    round_keys = expand_key(aes_key)
    out = bytearray()
    for n in range(0, len(data), 16):
        stream = encrypt_block(round_keys, (n // 16 + 1).to_bytes(16, "little"))
        out += bytes(a ^ b for a, b in zip(data[n:n + 16], stream))
    return bytes(out)


def read_entry(stored, password, method):
    """The file's bytes from an entry's stored bytes (salt, verifier, data, code); asserts the
    verifier and the authentication code."""
    salt, verifier, data, code = stored[:16], stored[16:18], stored[18:-10], stored[-10:]
    aes_key, hmac_key, expected_verifier = keys(password, salt)
    assert verifier == expected_verifier, "password verifier"
    assert code == hmac.new(hmac_key, data, "sha1").digest()[:10], "authentication code"
    plain = ctr(aes_key, data)
    return zlib.decompress(plain, -15) if method == 8 else plain
