// The version block: VerQueryValueW over it, and GetVersionValue / GetFileVersionText.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "about/version_text.h"
#include "platform/afx/afx_resource.h"
#include "platform/win32/byte_reader.h"
#include "platform/win32/version_query.h"
#include "res/resource.h"
#include "tests/resources/test_modules.h"

namespace {

std::span<const BYTE> VersionBlock(HINSTANCE module) {
  return ResourceBytes(module, kResourceTypeVersion, VS_VERSION_INFO);
}

std::vector<DWORD> Dwords(LPCVOID value, UINT length) {
  ByteReader reader({static_cast<const BYTE*>(value), length});
  std::vector<DWORD> values;
  for (DWORD v; reader.ReadDword(v);) {
    values.push_back(v);
  }
  return values;
}

TEST(VerQueryValueW, RootHoldsTheFixedPart) {
  const auto block = VersionBlock(ProgramModule());
  LPCVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_EQ(Dwords(value, length),
            (std::vector<DWORD>{0xFEEF04BD, 0x00010000, 0x00010000, 7, 0x00010000, 7, 0x3F, 0,
                                0x00040004, 1, 0, 0, 0}));
}

TEST(VerQueryValueW, TranslationIsUsEnglishUnicode) {
  const auto block = VersionBlock(ProgramModule());
  LPCVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ(Dwords(value, length), (std::vector<DWORD>{0x04B00409}));
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Nothing", &value, &length));
  EXPECT_FALSE(VerQueryValueW(nullptr, u"\\", &value, &length));
}

// A node whose length runs past its parent, or is too short to be a node, ends the
// search without reading past the block.
TEST(VerQueryValueW, CorruptNodeLengthsFailTheQuery) {
  const auto block = VersionBlock(ProgramModule());
  const std::u16string key = u"FileVersion";
  const auto* keyBytes = reinterpret_cast<const BYTE*>(key.data());
  const auto found = std::search(block.begin(), block.end(), keyBytes, keyBytes + 2 * key.size());
  ASSERT_NE(found, block.end());
  const std::size_t node = static_cast<std::size_t>(found - block.begin()) - 6;
  for (WORD length : {WORD{0}, WORD{3}, WORD{0xFFF0}}) {
    std::vector<BYTE> copy(block.begin(), block.end());
    copy[node] = static_cast<BYTE>(length);
    copy[node + 1] = static_cast<BYTE>(length >> 8);
    EXPECT_FALSE(QueryVersionValue(copy, u"\\StringFileInfo\\040904b0\\FileVersion"))
        << "length " << length;
  }
}

TEST(VerQueryValueW, TruncatedBlocksFindNothing) {
  const auto block = VersionBlock(ProgramModule());
  for (std::size_t size = 0; size < block.size(); ++size) {
    std::vector<BYTE> prefix(block.begin(), block.begin() + static_cast<long>(size));
    EXPECT_FALSE(QueryVersionValue(prefix, u"\\StringFileInfo\\040904b0\\FileVersion"))
        << "cut at " << size;
  }
}

class VersionTextTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ProgramModule(), nullptr);
    g_fileVersionText.Empty();
  }
  void TearDown() override {
    AfxSetResourceHandle(nullptr);
    g_fileVersionText.Empty();
  }
};

TEST_F(VersionTextTest, ProgramBlockHoldsItsStrings) {
  const struct {
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"CompanyName", u"Brennik"},
      {u"FileDescription", u"TURN/STUN Server test tool"},
      {u"FileVersion", u"1.0.0.7"},
      {u"fileversion", u"1.0.0.7"},
      {u"InternalName", u"kestrel"},
      {u"LegalCopyright", u"Copyright (C) 2014 Brennik"},
      {u"OriginalFilename", u"kestrel"},
      {u"ProductName", u"Kestrel for Calvera Enterprise"},
      {u"ProductVersion", u"1.0.0.7"},
      {u"NoSuchKey", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetVersionValue(c.key).str(), c.value) << "key " << Ascii(c.key);
  }
  EXPECT_EQ(GetFileVersionText().str(), u"1.0.0.7");
}

TEST_F(VersionTextTest, FirstTranslationsStringWinsOverTheFixedPart) {
  AfxSetResourceHandle(OtherVersionModule());
  EXPECT_EQ(GetVersionValue(u"FileVersion").str(), u"9.8.7.6 (German table)");
  EXPECT_EQ(GetFileVersionText().str(), u"9.8.7.6 (German table)");
  EXPECT_EQ(GetVersionValue(u"Empty").str(), u"");
}

TEST_F(VersionTextTest, OnlyAFoundVersionIsKept) {
  AfxSetResourceHandle(NoVersionModule());
  EXPECT_TRUE(GetVersionValue(u"FileVersion").IsEmpty());
  EXPECT_TRUE(GetFileVersionText().IsEmpty());
  EXPECT_TRUE(GetFileVersionText().IsEmpty());

  AfxSetResourceHandle(nullptr);  // back to the program's image
  EXPECT_EQ(GetFileVersionText().str(), u"1.0.0.7");

  AfxSetResourceHandle(OtherVersionModule());  // the kept text is not read again
  EXPECT_EQ(GetFileVersionText().str(), u"1.0.0.7");
  EXPECT_EQ(g_fileVersionText.str(), u"1.0.0.7");
}

TEST_F(VersionTextTest, OverlongKeysFindNothing) {
  AfxSetResourceHandle(OtherVersionModule());
  EXPECT_TRUE(GetVersionValue(CString(std::u16string(103, u'A'))).IsEmpty());
}

}  // namespace
