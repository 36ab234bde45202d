// The field cipher (MD5 key derivation, RC4 key stream), its pass phrases,
// and the protection values in both stored forms.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/ProtectionInfo.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the text two digits at a time, so "0a1b" yields {0x0a, 0x1b}; the i + 1 < size bound drops
// a trailing odd digit instead of reading past the end.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes each byte as two lower-case digits, high nibble first, so 0xAB becomes "ab"; lower case
// is needed because the expected values below are compared as exact strings.
std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

// Copies the characters as bytes with no terminator, so "abc" gives exactly three bytes.
Bytes AsBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// DeriveKey must equal the raw MD5 digest of the pass phrase, checked against the RFC 1321 suite;
// the empty-string case shows DeriveKey hashes an empty text as it stands, unlike CryptWithKey,
// which swaps in the default pass phrase for it.
TEST(FieldCipherKey, DigestMatchesRfc1321) {
  struct Case {
    std::string_view text;
    std::string_view md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    // The key holds the 16 digest bytes, so ToHex gives the 32 digits of each expected value.
    const FieldCipher::Key key = FieldCipher::DeriveKey(c.text);
    EXPECT_EQ(ToHex(key.data(), key.size()), c.md5) << c.text;
  }
}

// The key stream must match the RFC 6229 vectors for two 16-byte keys at offsets from 0 up to
// 4096; matching at offset 0 shows the stream is plain RC4 with no initial bytes discarded.
TEST(FieldCipherKey, KeyStreamMatchesRfc6229) {
  struct Case {
    std::string_view key;
    std::size_t offset;
    std::string_view stream;
  };
  const Case cases[] = {
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
      {"ebb46227c6cc8b37641910833222772a", 0, "720c94b63edf44e131d950ca211a5a30"},
      {"ebb46227c6cc8b37641910833222772a", 768, "ef2d676f1545c2c13dc680a02f4adbfe"},
      {"ebb46227c6cc8b37641910833222772a", 4080, "a2221a11b833ccb498a59540f0545f4a"},
  };
  for (const Case& c : cases) {
    // The key starts zeroed and the 32 hex digits fill all 16 of its bytes.
    FieldCipher::Key key{};
    const Bytes k = FromHex(c.key);
    std::copy(k.begin(), k.end(), key.begin());
    FieldCipher cipher;
    cipher.InitRawKey(key);
    // Enciphering zeros returns the key stream itself, because XOR with zero leaves each stream
    // byte unchanged; the buffer is offset + 16 long so that, for offset 240, bytes 240 to 255 are
    // the ones compared.
    Bytes stream(c.offset + 16, 0);
    cipher.Crypt(stream.data(), stream.data(), stream.size());
    EXPECT_EQ(ToHex(stream.data() + c.offset, 16), c.stream) << c.key << " @" << c.offset;
  }
}

// CryptWithKey must behave exactly like InitRawKey on the phrase's MD5 digest followed by Crypt;
// the digest here covers the three bytes of "abc" only, so hashing a terminating zero as well
// would break the equality.
TEST(FieldCipherKey, PassPhraseKeysTheStreamThroughItsDigest) {
  const std::string_view phrase = "abc";
  const Bytes plain = AsBytes("a field of some length, enciphered");
  Bytes viaPhrase(plain.size());
  FieldCipher::CryptWithKey(phrase, plain.data(), viaPhrase.data(), plain.size());

  FieldCipher::Key digest{};
  const Bytes rfc = FromHex("900150983cd24fb0d6963f7d28e17f72");  // MD5("abc"), no terminator
  std::copy(rfc.begin(), rfc.end(), digest.begin());
  FieldCipher raw;
  raw.InitRawKey(digest);
  Bytes viaDigest(plain.size());
  raw.Crypt(plain.data(), viaDigest.data(), plain.size());
  EXPECT_EQ(viaPhrase, viaDigest);
  // Guards against a cipher that copies its input, which would also pass the equality above.
  EXPECT_NE(viaPhrase, plain);
}

// A stream XOR cipher is its own inverse, so enciphering the output again restores the input; this
// holds for a one-character phrase, both built-in keys and the empty phrase, which selects the
// default pass phrase.
TEST(FieldCipherUse, EncipheringTwiceGivesTheInputBack) {
  const Bytes plain = AsBytes("USERREG value \x01\x02\xFF");
  for (const std::string_view phrase : {std::string_view("X"), CipherKeys::kRecordKey,
                                        CipherKeys::kPropertyKey, std::string_view()}) {
    // A fresh buffer for each phrase keeps one phrase's output from feeding the next case.
    Bytes once(plain.size());
    FieldCipher::CryptWithKey(phrase, plain.data(), once.data(), once.size());
    EXPECT_NE(once, plain);
    Bytes twice = once;
    FieldCipher::CryptWithKey(phrase, twice.data(), twice.data(), twice.size());  // in place
    EXPECT_EQ(twice, plain);
  }
}

// Crypt does not carry the stream position from one call to the next on the same object: each call
// restarts at the key's first stream byte, so the 11-byte ciphertext of "first field" equals the
// first 11 bytes of the longer field's ciphertext, which starts with the same text.
TEST(FieldCipherUse, EveryFieldStartsTheKeyStreamAfresh) {
  FieldCipher cipher;
  cipher.InitKey(CipherKeys::kRecordKey);
  const Bytes a = AsBytes("first field");
  const Bytes b = AsBytes("first field, longer");
  Bytes ca(a.size());
  Bytes cb(b.size());
  cipher.Crypt(a.data(), ca.data(), a.size());
  cipher.Crypt(b.data(), cb.data(), b.size());
  EXPECT_EQ(ca, Bytes(cb.begin(), cb.begin() + static_cast<std::ptrdiff_t>(ca.size())));
}

// An empty phrase and an object that was never keyed both fall back to the current
// DefaultPassPhrase; Crypt on an unkeyed object keys it first, which turns IsInitialised from
// false to true.
TEST(FieldCipherUse, EmptyPassPhraseAndUnkeyedStateUseTheDefault) {
  const Bytes plain = AsBytes("0123456789");
  Bytes withDefault(plain.size());
  FieldCipher::CryptWithKey(CipherKeys::Get(CipherKeys::Key::DefaultPassPhrase), plain.data(),
                            withDefault.data(), plain.size());
  Bytes withEmpty(plain.size());
  FieldCipher::CryptWithKey("", plain.data(), withEmpty.data(), plain.size());
  FieldCipher unkeyed;
  EXPECT_FALSE(unkeyed.IsInitialised());
  Bytes withUnkeyed(plain.size());
  unkeyed.Crypt(plain.data(), withUnkeyed.data(), plain.size());
  EXPECT_TRUE(unkeyed.IsInitialised());
  EXPECT_EQ(withEmpty, withDefault);
  EXPECT_EQ(withUnkeyed, withDefault);
}

// A null input, a null output or a zero length each make CryptWithKey return without writing
// anything, so out keeps its original text through all three calls.
TEST(FieldCipherUse, NothingHappensWithoutBuffersOrLength) {
  Bytes out = AsBytes("untouched");
  const Bytes in = AsBytes("abcdefghi");
  FieldCipher::CryptWithKey("k", nullptr, out.data(), out.size());
  FieldCipher::CryptWithKey("k", in.data(), out.data(), 0);
  FieldCipher::CryptWithKey("k", in.data(), nullptr, in.size());  // must not crash
  EXPECT_EQ(out, AsBytes("untouched"));
}

// CipherKeys keeps its settings in shared state reached through static calls, so ResetAll after
// every test restores the built-in values and stops a Set in one test from changing the keys seen
// by the next.
class CipherKeysTest : public testing::Test {
 protected:
  void TearDown() override { CipherKeys::ResetAll(); }
};

TEST_F(CipherKeysTest, BuiltInKeysHaveTheirForms) {
  // The built-in values are 32, 61 and 65 characters long; IsWellFormed accepts each of them, and
  // with nothing set Get returns the built-in value.
  EXPECT_EQ(CipherKeys::kDefaultPassPhrase.size(), 32u);
  EXPECT_EQ(CipherKeys::kRecordKey.size(), 61u);
  EXPECT_EQ(CipherKeys::kPropertyKey.size(), 65u);
  for (auto key : {CipherKeys::Key::DefaultPassPhrase, CipherKeys::Key::RecordKey,
                   CipherKeys::Key::PropertyKey}) {
    EXPECT_TRUE(CipherKeys::IsWellFormed(key, CipherKeys::BuiltIn(key)));
    EXPECT_EQ(CipherKeys::Get(key), CipherKeys::BuiltIn(key));
  }
}

// Set finds the key by name and accepts only a well-formed value: 61 'Z' characters pass, 60 fail
// on length and 61 'z' fail on their characters, while an unknown name is refused; an empty value
// restores the built-in key.
TEST_F(CipherKeysTest, SettingsReplaceAndRestoreKeys) {
  const std::string other(61, 'Z');
  EXPECT_TRUE(CipherKeys::Set("RecordKey", other));
  EXPECT_EQ(CipherKeys::Get(CipherKeys::Key::RecordKey), other);
  // Refused values leave the current one.
  EXPECT_FALSE(CipherKeys::Set("RecordKey", std::string(60, 'Z')));
  EXPECT_FALSE(CipherKeys::Set("RecordKey", std::string(61, 'z')));
  EXPECT_FALSE(CipherKeys::Set("NoSuchKey", other));
  EXPECT_EQ(CipherKeys::Get(CipherKeys::Key::RecordKey), other);
  EXPECT_TRUE(CipherKeys::Set("RecordKey", ""));
  EXPECT_EQ(CipherKeys::Get(CipherKeys::Key::RecordKey), CipherKeys::kRecordKey);
}

// The Key enumerator overload of Set also works, and the empty phrase is resolved on each call, so
// after the change "" enciphers exactly like the 32-character 'A' phrase and no longer like the
// old default.
TEST_F(CipherKeysTest, ADefaultPassPhraseSettingChangesTheEmptyPhraseCipher) {
  const Bytes plain = AsBytes("field");
  Bytes before(plain.size());
  FieldCipher::CryptWithKey("", plain.data(), before.data(), plain.size());
  ASSERT_TRUE(CipherKeys::Set(CipherKeys::Key::DefaultPassPhrase, std::string(32, 'A')));
  Bytes after(plain.size());
  FieldCipher::CryptWithKey("", plain.data(), after.data(), plain.size());
  Bytes expected(plain.size());
  FieldCipher::CryptWithKey(std::string(32, 'A'), plain.data(), expected.data(), plain.size());
  EXPECT_NE(after, before);
  EXPECT_EQ(after, expected);
}

// ---- Protection values ----

ProtectionInfo Sample(bool rec, bool ove) {
  // Each of the four value arrays gets its own byte run (0x00, 0x40, 0x80 and 0xC0, plus the
  // index), so an array written at the wrong offset shows up in the layout checks; the two flags
  // come from the arguments.
  ProtectionInfo p;
  p.haveRec = rec;
  p.haveOve = ove;
  for (std::size_t i = 0; i < ProtectionInfo::kValueSize; ++i) {
    p.checkRec[i] = static_cast<std::uint8_t>(i);
    p.checkOve[i] = static_cast<std::uint8_t>(0x40 + i);
    p.passRec[i] = static_cast<std::uint8_t>(0x80 + i);
    p.passOve[i] = static_cast<std::uint8_t>(0xC0 + i);
  }
  return p;
}

// A "crpt" chunk whose payload has `payloadSize` bytes: the sample values,
// then filler.
Bytes CrptChunk(const ProtectionInfo& p, std::size_t payloadSize) {
  // The payload is padded with 0xEE filler, or cut short, to payloadSize; the chunk is the 8-byte
  // "crpt#bgn" tag, 4 zero bytes, the payload and the 8-byte "crpt#end" tag, so it is payloadSize
  // + 20 bytes long.
  Bytes payload = p.BuildCrptPayload();
  payload.resize(payloadSize, 0xEE);
  Bytes chunk = AsBytes("crpt#bgn");
  chunk.insert(chunk.end(), 4, 0);
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  const Bytes tail = AsBytes("crpt#end");
  chunk.insert(chunk.end(), tail.begin(), tail.end());
  return chunk;
}

// The payload is 2 + 4 * 64 = 258 bytes: haveRec at 0, checkRec at 1 to 64 (payload[64] is
// checkRec[63] = 63), haveOve at 65, checkOve at 66, passRec at 130 and passOve at 194 to 257,
// whose last byte is 0xC0 + 63 = 0xFF.
TEST(ProtectionInfoCrpt, PayloadLayoutIsFixed) {
  const ProtectionInfo p = Sample(true, false);
  const Bytes payload = p.BuildCrptPayload();
  ASSERT_EQ(payload.size(), 258u);
  EXPECT_EQ(payload[0], 1);
  EXPECT_EQ(payload[1], 0x00);
  EXPECT_EQ(payload[64], 63);
  EXPECT_EQ(payload[65], 0);      // haveOve
  EXPECT_EQ(payload[66], 0x40);   // checkOve
  EXPECT_EQ(payload[130], 0x80);  // passRec
  EXPECT_EQ(payload[194], 0xC0);  // passOve
  EXPECT_EQ(payload[257], 0xFF);
  // BuildCrptChunk must frame the payload exactly as CrptChunk does.
  const Bytes chunk = p.BuildCrptChunk();
  EXPECT_EQ(chunk, CrptChunk(p, 258));
}

// ReadCrptChunk needs at least 278 bytes, the 258-byte payload plus 20 bytes of framing; a
// 400-byte chunk loads and ignores its 122 filler bytes, while 277 bytes, and sizes at or below
// the framing, fail.
TEST(ProtectionInfoCrpt, ChunkSizesDecide) {
  struct Case {
    std::size_t chunkSize;
    bool loads;
  };
  const Case cases[] = {{277, false}, {278, true}, {400, true},
                        {21, false},  {20, false}, {0, false}};
  const ProtectionInfo sample = Sample(true, true);
  for (const Case& c : cases) {
    // For sizes below 20 the payload is empty; the reader is passed c.chunkSize itself, so for 0
    // it sees a zero size even though the buffer holds 20 bytes.
    const Bytes chunk = CrptChunk(sample, c.chunkSize >= 20 ? c.chunkSize - 20 : 0);
    // The target starts from a different sample with passOve[0] altered, so any partial write on
    // failure would show when it is compared with before.
    ProtectionInfo read = Sample(false, true);
    read.passOve[0] = 0x55;
    const ProtectionInfo before = read;
    COneErrInfo err;
    EXPECT_EQ(read.ReadCrptChunk(chunk.data(), c.chunkSize, 600, &err), c.loads) << c.chunkSize;
    if (c.loads) {
      EXPECT_EQ(read, sample) << c.chunkSize;
      EXPECT_FALSE(err.HasPoint());
    } else {
      EXPECT_EQ(read, before) << c.chunkSize;                   // unchanged on failure
      EXPECT_EQ(err.GetPoint().size(), 15u) << err.GetPoint();  // the reader's own tag
      EXPECT_EQ(err.kind, 255u);
      EXPECT_EQ(err.code, 0);
      EXPECT_FALSE(err.GetText().empty());
    }
  }
}

// Any non-zero byte at payload offset 0 or 65 reads as true, shown here with 0x80 and 0x02; the 12
// skips the 8-byte tag and the 4 zero bytes ahead of the payload.
TEST(ProtectionInfoCrpt, FlagsAreAnyNonZeroByte) {
  ProtectionInfo p;
  Bytes chunk = CrptChunk(p, 258);
  chunk[12 + 0] = 0x80;
  chunk[12 + 65] = 0x02;
  // A null error record is allowed when the read succeeds.
  ASSERT_TRUE(p.ReadCrptChunk(chunk.data(), chunk.size(), 500, nullptr));
  EXPECT_TRUE(p.haveRec);
  EXPECT_TRUE(p.haveOve);
}

// With a null error record a failing read throws COneErrInfo instead of returning false; its extra
// text names the payload size, "payload=100" for this 120-byte chunk.
TEST(ProtectionInfoCrpt, WithoutARecordAFailureIsThrown) {
  const Bytes chunk = CrptChunk(ProtectionInfo(), 100);
  ProtectionInfo p;
  try {
    p.ReadCrptChunk(chunk.data(), chunk.size(), 500, nullptr);
    ADD_FAILURE() << "no throw";
  } catch (const COneErrInfo& e) {
    EXPECT_TRUE(e.HasPoint());
    EXPECT_NE(e.GetExt().find("payload=100"), std::string::npos) << e.GetExt();
  }
}

// Finds the META element directly under the root, where WriteTree puts CRYPT and ReadTree looks
// for it.
ItemTree::Element MetaOf(ItemTree& tree) {
  return tree.FindElement(tree.Root(), "META");
}

// WriteTree writes a CRYPT element with HAVEREC and HAVEOVE attributes and each 64-byte value as
// hex digits in CDATA; a second call replaces the existing element instead of adding one, which
// the matching first and last "<CRYPT" positions confirm.
TEST(ProtectionInfoTree, WrittenTreeReadsBack) {
  const ProtectionInfo written = Sample(true, false);
  ItemTree out;
  ASSERT_TRUE(out.NewDocument());
  const ItemTree::Element meta = out.AddElement(out.Root(), "META");
  ASSERT_TRUE(written.WriteTree(out, meta));
  ASSERT_TRUE(written.WriteTree(out, meta));  // replaces, never doubles
  // value_or("") turns a failed save into empty text, which then fails the find check.
  const std::string text = out.SaveDocument(false).value_or("");
  EXPECT_NE(text.find("<CRYPT HAVEREC=\"1\" HAVEOVE=\"0\"><CHECKREC><![CDATA[000102"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("<CRYPT"), text.rfind("<CRYPT"));

  ItemTree in;
  ASSERT_TRUE(in.ParseDocument(text.data(), text.size()));
  ProtectionInfo read;
  bool present = false;
  ASSERT_TRUE(read.ReadTree(in, MetaOf(in), nullptr, &present));
  EXPECT_TRUE(present);
  EXPECT_EQ(read, written);
}

// A META element without CRYPT is not an error: ReadTree returns true, sets present to false and
// resets every value to the default-constructed state, clearing the sample.
TEST(ProtectionInfoTree, MissingElementLeavesTheValuesEmpty) {
  ItemTree tree;
  const std::string text = "<Root><META/></Root>";
  ASSERT_TRUE(tree.ParseDocument(text.data(), text.size()));
  ProtectionInfo read = Sample(true, true);
  bool present = true;
  COneErrInfo err;
  EXPECT_TRUE(read.ReadTree(tree, MetaOf(tree), &err, &present));
  EXPECT_FALSE(present);
  EXPECT_EQ(read, ProtectionInfo());
}

// Each value item needs at least 64 bytes as an even count of hex digits: 128 digits load, 130
// load with the extra byte ignored, 126 or 129 fail, and so does a missing PASSREC or PASSOVE;
// without the attributes both flags read as false.
TEST(ProtectionInfoTree, ShortOrMissingItemsFail) {
  const std::string hex64(128, 'a');
  const std::string hex63(126, 'a');
  // CHECKREC and CHECKOVE are always present; an empty passRec leaves out PASSREC, and withPassOve
  // decides whether PASSOVE appears.
  const auto crypt = [&](const std::string& passRec, bool withPassOve, const char* flags) {
    std::string s = std::string("<Root><META><CRYPT ") + flags + "><CHECKREC><![CDATA[" + hex64 +
                    "]]></CHECKREC><CHECKOVE><![CDATA[" + hex64 + "]]></CHECKOVE>";
    if (!passRec.empty()) s += "<PASSREC><![CDATA[" + passRec + "]]></PASSREC>";
    if (withPassOve) s += "<PASSOVE><![CDATA[" + hex64 + "]]></PASSOVE>";
    return s + "</CRYPT></META></Root>";
  };
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"complete", crypt(hex64, true, "HAVEREC=\"1\" HAVEOVE=\"1\""), true},
      {"no flags", crypt(hex64, true, ""), true},
      {"longer item", crypt(hex64 + "ff", true, ""), true},
      {"63-byte PASSREC", crypt(hex63, true, ""), false},
      {"no PASSREC", crypt("", true, ""), false},
      {"no PASSOVE", crypt(hex64, false, ""), false},
      {"odd digits", crypt(hex64 + "f", true, ""), false},
  };
  for (const Case& c : cases) {
    ItemTree tree;
    ASSERT_TRUE(tree.ParseDocument(c.text.data(), c.text.size())) << c.name;
    ProtectionInfo read;
    COneErrInfo err;
    EXPECT_EQ(read.ReadTree(tree, MetaOf(tree), &err, nullptr), c.loads) << c.name;
    EXPECT_EQ(err.HasPoint(), !c.loads) << c.name;
    if (c.loads) {
      // Each "aa" pair decodes to 0xAA, so the last byte shows that all 64 bytes were read.
      EXPECT_EQ(read.passRec[63], 0xAA) << c.name;
      EXPECT_EQ(read.haveRec, std::string_view(c.name) == "complete") << c.name;
    }
  }
}

// Keeps each logged text as one line so the test can compare the exact messages.
class LinesLogger : public CReleaseModeDebug {
 public:
  void Output(unsigned /*flags*/, const char* text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// LogIfProtected writes one line only when haveRec and haveOve are both set, which is also the
// only case where IsPasswordProtected is true; with a null logger it does nothing.
TEST(ProtectionInfoLog, OnlyBothSlotsInUseAreLogged) {
  struct Case {
    bool rec, ove, logged;
  };
  const Case cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    LinesLogger log;
    const ProtectionInfo p = Sample(c.rec, c.ove);
    p.LogIfProtected(&log);
    EXPECT_EQ(p.IsPasswordProtected(), c.logged);
    EXPECT_EQ(log.lines, c.logged ? std::vector<std::string>{"The file is password protected"}
                                  : std::vector<std::string>{});
  }
  Sample(true, true).LogIfProtected(nullptr);  // no logger: nothing, no crash
}

}  // namespace
