#pragma once
// The layout of a zip archive of stored (uncompressed) entries that is
// written while it is sent: each entry's CRC-32 follows its data in a data
// descriptor, so the archive needs no second pass, and every offset and the
// whole length are known before the first byte. Zip64 records appear only
// where a size or an offset does not fit in 32 bits, because several common
// readers refuse archives that use them throughout.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// One entry as the sender knows it before sending.
struct ZipEntry {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970 (UTC)
};

// An entry placed in the archive.
struct PlannedZipEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint64_t header_offset = 0;  // where its local header begins
  bool large = false;               // its sizes need zip64 fields
};

struct ZipPlan {
  std::vector<PlannedZipEntry> entries;
  std::uint64_t directory_offset = 0;  // where the central directory begins
  std::uint64_t directory_size = 0;
  std::uint64_t length = 0;  // the whole archive
};

// Places the entries one after another; names are used as given.
ZipPlan plan_zip(std::vector<ZipEntry> entries);

// The local header that comes before an entry's data.
std::string zip_local_header(const PlannedZipEntry& entry);

// The data descriptor that follows an entry's data.
std::string zip_data_descriptor(const PlannedZipEntry& entry, std::uint32_t crc);

// The central directory and its end records, from the CRC of every entry
// in the plan's order.
std::string zip_directory(const ZipPlan& plan, const std::vector<std::uint32_t>& crcs);

// An offered file's name as an entry name. Zip names separate folders with
// '/' only, yet extractors on Windows take a backslash for one too, so a
// name such as "..\..\x.txt" could be written outside the folder it is
// extracted to: each backslash becomes "_".
std::string zip_entry_name(std::string_view name);

// `names` made distinct for extraction on any system: a name already taken
// (ignoring the case of ASCII letters, as Windows does) is numbered as
// uploads are: "photo (2).jpg", "photo (3).jpg", …
std::vector<std::string> distinct_entry_names(const std::vector<std::string>& names);

}  // namespace sorvik
