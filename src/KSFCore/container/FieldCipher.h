#pragma once
// The field cipher of enciphered values inside a recording (bookmark
// edit-history records, conference logs, the registered-user property):
// RC4 keyed with the 16-byte MD5 digest of a pass phrase. Every Crypt starts
// the key stream afresh from the keyed permutation, so each field is
// enciphered on its own and enciphering twice gives the input back.
//
// The pass phrases live in CipherKeys. A FieldCipher object is used by one
// thread at a time; CryptWithKey may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class FieldCipher {
 public:
  static constexpr std::size_t kKeySize = 16;
  using Key = std::array<std::uint8_t, kKeySize>;

  FieldCipher() = default;

  // Keys the permutation with DeriveKey(passPhrase); an empty pass phrase
  // stands for CipherKeys' DefaultPassPhrase.
  void InitKey(std::string_view passPhrase);
  // Keys the permutation with a 16-byte key as it is (no digest step).
  void InitRawKey(const Key& key);
  bool IsInitialised() const { return initialised_; }

  // output := input XOR key stream, from the start of the key stream. Keys
  // with the default pass phrase first when nothing was keyed yet. Input and
  // output may be the same buffer (but must not otherwise overlap); nothing
  // happens when either is null or length is 0.
  void Crypt(const void* input, void* output, std::size_t length);

  // InitKey on a fresh state, then Crypt: enciphers and deciphers alike.
  static void CryptWithKey(std::string_view passPhrase, const void* input, void* output,
                           std::size_t length);

  // MD5 (RFC 1321) of the pass phrase bytes, without a terminator.
  static Key DeriveKey(std::string_view passPhrase);

 private:
  std::array<std::uint8_t, 256> permutation_{};
  bool initialised_ = false;
};
