#include "platform/win32/res_file_parser.h"

#include <optional>
#include <string>

#include "platform/win32/byte_reader.h"

namespace {

// The smallest header: two sizes, numeric type and name, and the four fixed fields.
constexpr DWORD kMinimumHeaderSize = 32;

// A type or name field: 0xFFFF and a number, or a zero-terminated string (nullopt).
bool ReadNameOrNumber(ByteReader& reader, std::optional<WORD>& number) {
  WORD first = 0;
  if (!reader.ReadWord(first)) {
    return false;
  }
  if (first == 0xFFFF) {
    WORD value = 0;
    if (!reader.ReadWord(value)) {
      return false;
    }
    number = value;
    return true;
  }
  number.reset();
  std::u16string rest;
  return first == 0 || reader.ReadString(rest);
}

struct RecordHeader {
  std::optional<WORD> type;
  std::optional<WORD> id;
  WORD language = 0;
};

// Reads the header fields after the two sizes; the reader spans the header alone.
bool ReadRecordHeader(ByteReader& reader, RecordHeader& header) {
  DWORD dataVersion = 0;
  WORD memoryFlags = 0;
  DWORD version = 0;
  DWORD characteristics = 0;
  return reader.Skip(8) && ReadNameOrNumber(reader, header.type) &&
         ReadNameOrNumber(reader, header.id) && reader.AlignTo4() &&
         reader.ReadDword(dataVersion) && reader.ReadWord(memoryFlags) &&
         reader.ReadWord(header.language) && reader.ReadDword(version) &&
         reader.ReadDword(characteristics);
}

std::string At(std::size_t offset) {
  return " at offset " + std::to_string(offset);
}

// A version block starts with its own length, which must lie within the resource.
bool VersionBlockFits(std::span<const BYTE> data) {
  ByteReader reader(data);
  WORD length = 0;
  return reader.ReadWord(length) && length <= data.size();
}

}  // namespace

ResourceResult<std::vector<ResourceEntry>> ParseResFile(std::span<const BYTE> image) {
  std::vector<ResourceEntry> entries;
  std::size_t offset = 0;
  while (offset < image.size()) {  // bounded: each record moves offset on by 32 or more
    ByteReader reader(image.subspan(offset));
    DWORD dataSize = 0;
    DWORD headerSize = 0;
    if (!reader.ReadDword(dataSize) || !reader.ReadDword(headerSize)) {
      return MalformedResource("truncated resource header" + At(offset));
    }
    if (headerSize < kMinimumHeaderSize || headerSize > reader.size()) {
      return MalformedResource("resource header size out of range" + At(offset));
    }
    if (dataSize > reader.size() - headerSize) {
      return MalformedResource("resource data runs past the end of the image" + At(offset));
    }
    ByteReader headerReader(image.subspan(offset, headerSize));
    RecordHeader header;
    if (!ReadRecordHeader(headerReader, header)) {
      return MalformedResource("resource header fields do not fit its size" + At(offset));
    }
    const auto data = image.subspan(offset + headerSize, dataSize);
    if (header.type && header.id && *header.type != 0) {
      if (*header.type == kResourceTypeVersion && !VersionBlockFits(data)) {
        return MalformedResource("version block longer than its resource" + At(offset));
      }
      entries.push_back({*header.type, *header.id, header.language, data});
    }
    offset = (offset + headerSize + dataSize + 3) & ~std::size_t{3};
  }
  return entries;
}
