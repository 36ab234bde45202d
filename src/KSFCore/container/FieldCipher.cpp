/*
 * Derives a 16-byte key as the MD5 of the pass phrase, keys nettle's arcfour once and keeps only
 * the resulting permutation. Each Crypt copies that permutation into a fresh context with both
 * indexes at zero, so every call uses the same key stream from its start.
 */
#include "KSFCore/container/FieldCipher.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <cstring>
#include <string>

#include "KSFCore/container/CipherKeys.h"

// Copying into and out of ctx.S assumes that nettle's state array holds exactly the 256 bytes of
// permutation_.
static_assert(sizeof(arcfour_ctx::S) == 256);
static_assert(MD5_DIGEST_SIZE == FieldCipher::kKeySize);

FieldCipher::Key FieldCipher::DeriveKey(std::string_view passPhrase) {
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, passPhrase.size(), reinterpret_cast<const std::uint8_t*>(passPhrase.data()));
  Key key{};
  md5_digest(&md5, key.size(), key.data());
  return key;
}

void FieldCipher::InitKey(std::string_view passPhrase) {
  if (passPhrase.empty()) {
    const std::string fallback = CipherKeys::Get(CipherKeys::Key::DefaultPassPhrase);
    InitRawKey(DeriveKey(fallback));
  } else {
    InitRawKey(DeriveKey(passPhrase));
  }
}

void FieldCipher::InitRawKey(const Key& key) {
  arcfour_ctx ctx;
  arcfour_set_key(&ctx, key.size(), key.data());
  std::memcpy(permutation_.data(), ctx.S, permutation_.size());
  initialised_ = true;
}

void FieldCipher::Crypt(const void* input, void* output, std::size_t length) {
  if (input == nullptr || output == nullptr || length == 0) return;
  // An object that was never keyed falls back to the default pass phrase, read from CipherKeys at
  // this moment.
  if (!initialised_) InitKey({});
  // A copy of the keyed permutation with both indexes at 0: the stored
  // state never advances.
  arcfour_ctx ctx;
  std::memcpy(ctx.S, permutation_.data(), permutation_.size());
  ctx.i = 0;
  ctx.j = 0;
  arcfour_crypt(&ctx, length, static_cast<std::uint8_t*>(output),
                static_cast<const std::uint8_t*>(input));
}

void FieldCipher::CryptWithKey(std::string_view passPhrase, const void* input, void* output,
                               std::size_t length) {
  if (input == nullptr || output == nullptr || length == 0) return;
  // Uses a local object, so no cipher state is shared between callers.
  FieldCipher cipher;
  cipher.InitKey(passPhrase);
  cipher.Crypt(input, output, length);
}
