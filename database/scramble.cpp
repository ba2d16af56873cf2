// Password scrambles of the authentication plugins, on OpenSSL (SHA, RSA) and libsodium
// (the ed25519 group operations that MariaDB's client_ed25519 needs with a password seed).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sodium.h>

#include "database/auth.hpp"

namespace database {

namespace {

// Computes a client's answers to a server's authentication challenge: SHA-1 and SHA-256 scrambles,
// the old password scheme, an ed25519 signature and an RSA-encrypted password. Digests, keys and
// scalars are raw bytes held in std::string, which may contain zero bytes, and bytes() gives the C
// libraries a pointer into them. No function keeps state of its own between calls. The ed25519
// functions return an empty string on failure, and EncryptPassword returns an error.
std::string sha1(std::string_view data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string sha512(std::string_view data) {
  unsigned char out[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string xorBytes(std::string a, std::string_view b) {
  // The result has the length of a, with b repeated as often as needed. b must not be empty, since
  // the index is taken modulo its size.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = char(a[i] ^ b[i % b.size()]);
  return a;
}

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A 64-byte digest reduced modulo the group order L.
std::string reduce(std::string digest) {
  // The digest must be exactly 64 bytes, because libsodium reads that many whatever the string's
  // size.
  std::string out(32, '\0');
  crypto_core_ed25519_scalar_reduce(bytes(out), bytes(digest));
  return out;
}

// The clamped secret scalar a and the prefix of a password seed.
void expandSeed(std::string_view password, std::string* a, std::string* prefix) {
  std::string az = sha512(password);
  // Clears the low three bits, which makes the scalar a multiple of the cofactor 8: 0xFF becomes
  // 0xF8.
  az[0] = char(az[0] & 248);
  // Clears the top bit and sets the one below it: 0xFF becomes 0x7F.
  az[31] = char((az[31] & 63) | 64);
  *a = az.substr(0, 32);
  *prefix = az.substr(32);
}

std::string basePoint(std::string scalar) {
  std::string point(32, '\0');
  // The noclamp form is needed because Ed25519Sign also passes the reduced scalar r, which
  // clamping would change. The secret scalar arrives already clamped.
  crypto_scalarmult_ed25519_base_noclamp(bytes(point), bytes(scalar));
  return point;
}

}  // namespace

std::string ScrambleNativePassword(std::string_view scramble, std::string_view password) {
  if (password.empty()) return "";
  const std::string stage1 = sha1(password);
  const std::string stage2 = sha1(stage1);
  // A server that stores only stage2 can compute the same mask, XOR it off to get stage1, and
  // check that its SHA-1 equals stage2.
  return xorBytes(stage1, sha1(std::string(scramble) + stage2));
}

std::string ScrambleCachingSha2Password(std::string_view scramble, std::string_view password) {
  if (password.empty()) return "";
  const std::string m1 = sha256(password);
  const std::string m2 = sha256(m1);
  // The scramble comes after the double hash here, the reverse of ScrambleNativePassword.
  return xorBytes(m1, sha256(m2 + std::string(scramble)));
}

void OldPasswordHash(std::string_view password, std::uint32_t out[2]) {
  std::uint32_t nr = 1345345333, add = 7, nr2 = 0x12345671;
  for (unsigned char c : password) {
    // Blanks do not count, so "a b" and "ab" have the same hash. The arithmetic relies on unsigned
    // 32-bit wraparound.
    if (c == ' ' || c == '\t') continue;
    nr ^= (((nr & 63) + add) * c) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += c;
  }
  out[0] = nr & 0x7FFFFFFF;
  out[1] = nr2 & 0x7FFFFFFF;
}

std::string ScrambleOldPassword(std::string_view scramble, std::string_view password) {
  constexpr std::uint32_t kMax = 0x3FFFFFFF;
  std::uint32_t pw[2], sc[2];
  OldPasswordHash(password, pw);
  OldPasswordHash(scramble.substr(0, 8), sc);
  std::uint32_t seed1 = (pw[0] ^ sc[0]) % kMax, seed2 = (pw[1] ^ sc[1]) % kMax;
  auto next = [&] {
    // Both seeds stay below kMax, so seed1 * 3 + seed2 is at most 4 * 0x3FFFFFFE = 0xFFFFFFF8 and
    // still fits in 32 bits.
    seed1 = (seed1 * 3 + seed2) % kMax;
    seed2 = (seed1 + seed2 + 33) % kMax;
    // Scales the seed to 0 to 30, so the characters below start out as 64 to 94. The product needs
    // 64 bits.
    return std::uint8_t(std::uint64_t(seed1) * 31 / kMax);
  };
  std::string out(8, '\0');
  for (char& c : out) c = char(next() + 64);
  // The mask has to be the ninth number drawn, after the eight characters.
  const std::uint8_t mask = next();
  for (char& c : out) c = char(c ^ mask);
  return out;
}

std::string Ed25519PublicKey(std::string_view password) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return "";
  std::string a, prefix;
  expandSeed(password, &a, &prefix);
  return basePoint(a);
}

// RFC 8032 signing with SHA-512(password) as the expanded key.
std::string Ed25519Sign(std::string_view nonce, std::string_view password) {
  if (sodium_init() < 0) return "";
  std::string a, prefix;
  expandSeed(password, &a, &prefix);
  const std::string public_key = basePoint(a);
  // The per-signature scalar is derived from the secret prefix and the nonce, not drawn at random,
  // so equal input gives an equal signature.
  std::string r = reduce(sha512(prefix + std::string(nonce)));
  const std::string R = basePoint(r);
  std::string k = reduce(sha512(R + public_key + std::string(nonce)));
  // The zero bytes fill the upper half of the 64-byte little-endian input that reduce needs, so
  // the value stays the same modulo L.
  std::string a_reduced = reduce(a + std::string(32, '\0'));
  std::string ka(32, '\0'), s(32, '\0');
  crypto_core_ed25519_scalar_mul(bytes(ka), bytes(k), bytes(a_reduced));
  // s = r + k * a modulo L, which lets the server check s * B = R + k * A with the public key
  // alone.
  crypto_core_ed25519_scalar_add(bytes(s), bytes(r), bytes(ka));
  return R + s;
}

base::Result<std::string> EncryptPassword(std::string_view pem, std::string_view scramble,
                                          std::string_view password) {
  // The size limit keeps the cast to int below in range, and xorBytes needs a scramble that is not
  // empty.
  if (pem.empty() || pem.size() > (1 << 20) || scramble.empty()) return base::Fail("no key");
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return base::Fail("no key");
  // The terminating zero is added before the XOR, so it is masked like the password's own bytes.
  std::string plain = xorBytes(std::string(password) + '\0', scramble);
  std::string out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // An absurdly large key would only make the client spin; real servers use 2048 bits.
  const bool usable = ctx && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                      EVP_PKEY_get_bits(key) <= 16384 && EVP_PKEY_encrypt_init(ctx) > 0 &&
                      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0;
  std::size_t n = 0;
  // The first call, without a buffer, only asks for the largest output size. The second writes the
  // data and sets n to the real length; if it fails, out shrinks to empty and is reported below.
  if (usable && EVP_PKEY_encrypt(ctx, nullptr, &n, bytes(plain), plain.size()) > 0) {
    out.resize(n);
    out.resize(EVP_PKEY_encrypt(ctx, bytes(out), &n, bytes(plain), plain.size()) > 0 ? n : 0);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (out.empty()) return base::Fail("encryption failed");
  return out;
}

}  // namespace database
