// LoadStringW and LoadResString, and the About box's texts in the program's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "about/load_res_string.h"
#include "platform/afx/afx_resource.h"
#include "platform/win32/string_resource.h"
#include "res/resource.h"
#include "tests/resources/test_modules.h"

namespace {

std::u16string Digits(std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<char16_t>(u'0' + i % 10));
  }
  return text;
}

TEST(LoadStringW, CopiesAtMostBufferMaxMinusOneCharacters) {
  const struct {
    UINT id;
    int bufferMax;
    int copied;
    std::u16string text;
  } cases[] = {
      {7, 1, 0, u""},
      {7, 3, 2, u"Se"},
      {7, 5, 4, u"Seve"},
      {7, 6, 5, u"Seven"},
      {7, 100, 5, u"Seven"},
      {16, 100, 27, u"Sixteen, first of its block"},  // block 2, first entry
      {8, 100, 0, u""},                               // empty slot of a present block
      {500, 100, 0, u""},                             // no such block
      {2000, 2001, 1030, Digits(1030)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << ", buffer " << c.bufferMax);
    std::vector<WCHAR> buffer(static_cast<std::size_t>(c.bufferMax) + 1, u'x');
    EXPECT_EQ(LoadStringW(NoVersionModule(), c.id, buffer.data(), c.bufferMax), c.copied);
    EXPECT_EQ(std::u16string(buffer.data()), c.text);
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.bufferMax)], u'x') << "wrote past the buffer";
  }
}

TEST(LoadStringW, WritesNothingWithoutABuffer) {
  WCHAR buffer[2] = {u'x', u'x'};
  EXPECT_EQ(LoadStringW(NoVersionModule(), 7, buffer, 0), 0);
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(LoadStringW(NoVersionModule(), 7, nullptr, 10), 0);
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 2), 0);
  EXPECT_EQ(buffer[0], 0);
}

class LoadResStringTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(ProgramModule(), nullptr); }
  void TearDown() override { AfxSetResourceHandle(nullptr); }
};

TEST_F(LoadResStringTest, KeepsTheFirst1024Characters) {
  AfxSetResourceHandle(NoVersionModule());
  EXPECT_EQ(LoadResString(2000).str(), Digits(1024));
  EXPECT_EQ(LoadResString(7).str(), u"Seven");
  EXPECT_TRUE(LoadResString(8).IsEmpty());
  EXPECT_TRUE(LoadResString(500).IsEmpty());
}

std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(u"\n\r", start)) != std::u16string::npos;
       start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST_F(LoadResStringTest, AboutTextsAreWholeAndUseLineFeedCarriageReturn) {
  for (UINT id : {IDS_ABOUT_DESCRIPTION, IDS_ABOUT_LICENSES, IDS_COMPONENT_LICENSES,
                  IDS_LICENSE_DISCLAIMER}) {
    SCOPED_TRACE(testing::Message() << "string " << id);
    WCHAR buffer[4096];
    const int length = LoadStringW(ProgramModule(), id, buffer, 4096);
    EXPECT_GT(length, 0);
    EXPECT_LT(length, 1024);
    const std::u16string text = LoadResString(id).str();
    EXPECT_EQ(text, std::u16string(buffer));
    // Every line feed is followed by a carriage return, and nothing else breaks lines.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\n') {
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == u'\r') << "at " << i;
      } else if (text[i] == u'\r') {
        EXPECT_TRUE(i > 0 && text[i - 1] == u'\n') << "at " << i;
      }
    }
  }
}

TEST_F(LoadResStringTest, AboutTextsSayWhatTheBoxShows) {
  EXPECT_EQ(LoadResString(IDS_ABOUT_LICENSES).str(),
            u"2. Licenses:\n\rThis software makes use of Open Source components. The components "
            u"are redistributed  by the program in binary form. Please find below the related "
            u"license(s) of the software libraries included.");

  const auto description = Lines(LoadResString(IDS_ABOUT_DESCRIPTION).str());
  ASSERT_EQ(description.size(), 2u);
  EXPECT_EQ(description[0], u"1. Description:");
  EXPECT_EQ(description[1].rfind(u"This software provides basic testing capabilities "
                                 u"regarding the availability of TURN and STUN servers "
                                 u"located at the internet. ",
                                 0),
            0u);
  EXPECT_NE(description[1].find(u"Calvera Enterprise product of Brennik"), std::u16string::npos);
  EXPECT_NE(description[1].find(u"password.  For more"), std::u16string::npos);
  EXPECT_TRUE(description[1].ends_with(u"please refer to:"));

  const std::u16string licences = LoadResString(IDS_COMPONENT_LICENSES).str();
  for (const char16_t* part : {u"Qt 6", u"LGPL-3.0", u"https://download.qt.io/", u"Crypto++",
                               u"Boost Software License", u"https://sourceforge.net/projects/",
                               u"ALSA", u"LGPL-2.1", u"ftp://ftp.alsa-project.org/"}) {
    EXPECT_NE(licences.find(part), std::u16string::npos) << "missing " << Ascii(part);
  }
  EXPECT_EQ(licences.find(u"WebRTC"), std::u16string::npos);
  EXPECT_TRUE(licences.ends_with(u"\n\r"));

  const std::u16string disclaimer = LoadResString(IDS_LICENSE_DISCLAIMER).str();
  EXPECT_GE(Lines(disclaimer).size(), 5u);
  EXPECT_FALSE(disclaimer.ends_with(u"\n\r"));
  EXPECT_NE(disclaimer.find(u"WITHOUT ANY WARRANTY"), std::u16string::npos);
  EXPECT_TRUE(std::none_of(disclaimer.begin(), disclaimer.end(),
                           [](char16_t c) { return c >= u'a' && c <= u'z'; }));
}

}  // namespace
