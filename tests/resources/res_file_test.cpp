// Finding resources in a .res image, and rejecting malformed images.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/byte_reader.h"
#include "platform/win32/dialog_init.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/resource_module.h"
#include "platform/win32/string_resource.h"
#include "platform/win32/version_query.h"
#include "res/resource.h"
#include "tests/resources/test_modules.h"

namespace {

TEST(ResFile, ProgramImageHoldsEveryResource) {
  HINSTANCE module = ProgramModule();
  ASSERT_NE(module, nullptr);
  const struct {
    WORD type;
    WORD id;
  } present[] = {
      {kResourceTypeDialog, IDD_KESTREL_DIALOG},
      {kResourceTypeDialog, IDD_ABOUTBOX},
      {kResourceTypeDialogInit, IDD_ABOUTBOX},
      {kResourceTypeVersion, VS_VERSION_INFO},
      {kResourceTypeGroupIcon, IDR_MAINFRAME},
      {kResourceTypeString, IDS_ABOUT_DESCRIPTION / 16 + 1},
      {kResourceTypeString, IDS_COMPONENT_LICENSES / 16 + 1},
  };
  for (const auto& resource : present) {
    SCOPED_TRACE(testing::Message() << "type " << resource.type << " id " << resource.id);
    EXPECT_FALSE(ResourceBytes(module, resource.type, resource.id).empty());
  }
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(999), RT_DIALOG), nullptr);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(IDD_ABOUTBOX), RT_STRING), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_ABOUTBOX), RT_DIALOG), nullptr);
  EXPECT_EQ(FindResourceW(module, u"IDD_ABOUTBOX", RT_DIALOG), nullptr);
  EXPECT_EQ(LoadResource(module, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(module, nullptr), 0u);
}

TEST(ResFile, IconGroupHoldsA32And16PixelImage) {
  HINSTANCE module = ProgramModule();
  ByteReader group(ResourceBytes(module, kResourceTypeGroupIcon, IDR_MAINFRAME));
  WORD reserved = 1, type = 0, count = 0;
  ASSERT_TRUE(group.ReadWord(reserved) && group.ReadWord(type) && group.ReadWord(count));
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(type, 1);
  ASSERT_EQ(count, 2);
  const BYTE expectedSizes[] = {32, 16};
  for (BYTE expected : expectedSizes) {
    BYTE width = 0, height = 0, colours = 0, zero = 0;
    WORD planes = 0, bitCount = 0, iconId = 0;
    DWORD bytesInRes = 0;
    ASSERT_TRUE(group.ReadByte(width) && group.ReadByte(height) && group.ReadByte(colours) &&
                group.ReadByte(zero) && group.ReadWord(planes) && group.ReadWord(bitCount) &&
                group.ReadDword(bytesInRes) && group.ReadWord(iconId));
    EXPECT_EQ(width, expected);
    EXPECT_EQ(height, expected);
    EXPECT_EQ(bitCount, 32);
    EXPECT_EQ(ResourceBytes(module, kResourceTypeIcon, iconId).size(), bytesInRes);
  }
}

// Builds .res records by hand.
void AppendDword(std::vector<BYTE>& out, DWORD value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
}

std::vector<BYTE> Record(WORD type, WORD id, const std::vector<BYTE>& data, DWORD statedDataSize,
                         DWORD statedHeaderSize = 32) {
  std::vector<BYTE> out;
  AppendDword(out, statedDataSize);
  AppendDword(out, statedHeaderSize);
  AppendDword(out, 0xFFFFu | (DWORD{type} << 16));
  AppendDword(out, 0xFFFFu | (DWORD{id} << 16));
  for (int i = 0; i < 4; ++i) {
    AppendDword(out, i == 1 ? 0x04090030u : 0u);  // memory flags, language 0x0409
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<BYTE> Record(WORD type, WORD id, const std::vector<BYTE>& data) {
  return Record(type, id, data, static_cast<DWORD>(data.size()));
}

TEST(ResFile, HandBuiltImageIsIndexed) {
  std::vector<BYTE> image = Record(0, 0, {});
  const auto strings = Record(kResourceTypeString, 1, {1, 0, 'A', 0});
  image.insert(image.end(), strings.begin(), strings.end());
  auto module = LoadResourceModule(image.data(), image.size());
  ASSERT_TRUE(module.ok()) << module.error().reason;
  WCHAR buffer[4] = {};
  EXPECT_EQ(LoadStringW(module.value().get(), 0, buffer, 4), 1);
  EXPECT_EQ(std::u16string(buffer), u"A");
}

TEST(ResFile, MalformedImagesAreRejected) {
  std::vector<BYTE> stringRecord = Record(kResourceTypeString, 1, {1, 0, 'A', 0});
  std::vector<BYTE> longTypeName = {0, 0, 0, 0, 32, 0, 0, 0};  // no data, 32-byte header
  longTypeName.resize(32, 'x');  // a type name with no terminator inside the header
  std::vector<BYTE> truncatedSecond = stringRecord;
  truncatedSecond.insert(truncatedSecond.end(), stringRecord.begin(), stringRecord.begin() + 6);
  const struct {
    const char* name;
    std::vector<BYTE> image;
  } cases[] = {
      {"truncated header", {0, 0, 0, 0, 32, 0}},
      {"truncated second record", truncatedSecond},
      {"header smaller than its fields", Record(kResourceTypeString, 1, {}, 0, 8)},
      {"header size past the end", Record(kResourceTypeString, 1, {}, 0, 0x1000)},
      {"data size past the end", Record(kResourceTypeString, 1, {1, 0}, 100)},
      {"data size near 4 GiB", Record(kResourceTypeString, 1, {1, 0}, 0xFFFFFFF0u)},
      {"type name without terminator", longTypeName},
      {"version block longer than its resource",
       Record(kResourceTypeVersion, 1, {200, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto module = LoadResourceModule(c.image.data(), c.image.size());
    ASSERT_FALSE(module.ok()) << c.name;
    EXPECT_EQ(module.error().code, ResourceErrorCode::kMalformed) << c.name;
    EXPECT_FALSE(module.error().reason.empty()) << c.name;
  }
}

// Every prefix of the real image either loads or is rejected, and whatever loads can be
// read without running past its bytes (the sanitizer builds watch the reads).
TEST(ResFile, EveryTruncationOfTheProgramImageIsHandled) {
  const auto image = ProgramImage();
  // A copy on the heap, so that reads past a prefix would leave the allocation.
  for (std::size_t size = 0; size <= image.size(); ++size) {
    std::vector<BYTE> prefix(image.begin(), image.begin() + static_cast<long>(size));
    auto module = LoadResourceModule(prefix.data(), prefix.size());
    if (!module.ok()) {
      continue;
    }
    HINSTANCE m = module.value().get();
    (void)ReadDialogTemplate(m, IDD_KESTREL_DIALOG);
    (void)ReadDialogTemplate(m, IDD_ABOUTBOX);
    (void)ReadDialogInit(m, IDD_ABOUTBOX);
    WCHAR buffer[64];
    (void)LoadStringW(m, IDS_ABOUT_LICENSES, buffer, 64);
    const auto version = ResourceBytes(m, kResourceTypeVersion, VS_VERSION_INFO);
    (void)QueryVersionValue(version, u"\\StringFileInfo\\040904b0\\FileVersion");
  }
  EXPECT_TRUE(LoadResourceModule(image.data(), image.size()).ok());
}

}  // namespace
