#include "server/zip_archive.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/local_time.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t data_descriptor_signature = 0x08074b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t end_signature = 0x06054b50;

constexpr std::uint16_t zip64_extra_id = 0x0001;
// Version 2.0 reads stored entries with data descriptors; 4.5 adds zip64.
constexpr std::uint16_t plain_version = 20;
constexpr std::uint16_t zip64_version = 45;
// Made on Unix, so the external attributes carry a file mode.
constexpr std::uint16_t unix_host = 3 << 8;
constexpr std::uint32_t regular_file_attributes = 0100644U << 16;
// Bit 3: CRC and sizes follow the data; bit 11: names are UTF-8.
constexpr std::uint16_t entry_flags = (1U << 3) | (1U << 11);
constexpr std::uint16_t stored = 0;

constexpr std::uint64_t local_header_size = 30;
constexpr std::uint64_t central_header_size = 46;
constexpr std::uint64_t data_descriptor_size = 16;
constexpr std::uint64_t zip64_data_descriptor_size = 24;
constexpr std::uint64_t extra_header_size = 4;
constexpr std::uint64_t zip64_field_size = 8;
constexpr std::uint64_t zip64_end_size = 56;
constexpr std::uint64_t zip64_locator_size = 20;
constexpr std::uint64_t end_size = 22;

// Values from these on are stored in zip64 fields, the short field holding
// all ones as the sign of it.
constexpr std::uint64_t short_limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t count_limit = std::numeric_limits<std::uint16_t>::max();

// The earliest and latest times a DOS date holds.
constexpr int first_dos_year = 1980;
constexpr int last_dos_year = 2107;

void put16(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 16; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put32(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
// A 32-bit field, all ones when the value lives in a zip64 field instead.
void put32_or_marker(std::string& out, std::uint64_t value) { put32(out, std::min(value, short_limit)); }

bool far_offset(const PlannedZipEntry& entry) { return entry.header_offset >= short_limit; }

std::uint16_t version_needed(const PlannedZipEntry& entry) {
  return entry.large || far_offset(entry) ? zip64_version : plain_version;
}

std::uint64_t local_extra_size(const PlannedZipEntry& entry) {
  return entry.large ? extra_header_size + 2 * zip64_field_size : 0;
}

// A directory record that needs any zip64 field carries all three (both
// sizes and the offset), each short field holding the marker. Some readers
// decide which fields the extra holds from the entry read before (unzip 6.00
// does after an entry of exactly 0xFFFFFFFF bytes); with every field there,
// any such reading finds the same values.
bool central_zip64(const PlannedZipEntry& entry) { return entry.large || far_offset(entry); }

std::uint64_t central_extra_size(const PlannedZipEntry& entry) {
  return central_zip64(entry) ? extra_header_size + 3 * zip64_field_size : 0;
}

std::uint64_t descriptor_size(const PlannedZipEntry& entry) {
  return entry.large ? zip64_data_descriptor_size : data_descriptor_size;
}

bool needs_zip64_end(const ZipPlan& plan) {
  return plan.entries.size() >= count_limit || plan.directory_offset >= short_limit ||
         plan.directory_size >= short_limit;
}

// Local time in the DOS form, clamped to the years it can hold.
void set_dos_time(PlannedZipEntry& entry, std::int64_t modified) {
  CalendarTime time = local_calendar_time(modified).value_or(CalendarTime{});
  if (time.year < first_dos_year) {
    time = CalendarTime{first_dos_year, 1, 1, 0, 0, 0};
  } else if (time.year > last_dos_year) {
    time = CalendarTime{last_dos_year, 12, 31, 23, 59, 58};
  }
  entry.dos_time = static_cast<std::uint16_t>((time.hour << 11) | (time.minute << 5) | (std::min(time.second, 59) / 2));
  entry.dos_date = static_cast<std::uint16_t>(((time.year - first_dos_year) << 9) | (time.month << 5) | time.day);
}

}  // namespace

ZipPlan plan_zip(std::vector<ZipEntry> entries) {
  ZipPlan plan;
  plan.entries.reserve(entries.size());
  std::uint64_t offset = 0;
  for (ZipEntry& entry : entries) {
    PlannedZipEntry placed;
    placed.name = std::move(entry.name);
    placed.size = entry.size;
    placed.header_offset = offset;
    placed.large = entry.size >= short_limit;
    set_dos_time(placed, entry.modified);
    offset += local_header_size + placed.name.size() + local_extra_size(placed) + placed.size + descriptor_size(placed);
    plan.entries.push_back(std::move(placed));
  }
  plan.directory_offset = offset;
  for (const PlannedZipEntry& entry : plan.entries) {
    plan.directory_size += central_header_size + entry.name.size() + central_extra_size(entry);
  }
  plan.length = plan.directory_offset + plan.directory_size + end_size +
                (needs_zip64_end(plan) ? zip64_end_size + zip64_locator_size : 0);
  return plan;
}

std::string zip_local_header(const PlannedZipEntry& entry) {
  std::string out;
  out.reserve(local_header_size + entry.name.size() + local_extra_size(entry));
  put32(out, local_header_signature);
  put16(out, version_needed(entry));
  put16(out, entry_flags);
  put16(out, stored);
  put16(out, entry.dos_time);
  put16(out, entry.dos_date);
  put32(out, 0);  // the CRC and the sizes come in the data descriptor
  put32(out, entry.large ? short_limit : 0);
  put32(out, entry.large ? short_limit : 0);
  put16(out, entry.name.size());
  put16(out, local_extra_size(entry));
  out.append(entry.name);
  if (entry.large) {
    // The sizes are known before the data: readers that go by the local
    // header alone find where the data ends.
    put16(out, zip64_extra_id);
    put16(out, 2 * zip64_field_size);
    put64(out, entry.size);
    put64(out, entry.size);
  }
  return out;
}

std::string zip_data_descriptor(const PlannedZipEntry& entry, std::uint32_t crc) {
  std::string out;
  out.reserve(descriptor_size(entry));
  put32(out, data_descriptor_signature);
  put32(out, crc);
  if (entry.large) {
    put64(out, entry.size);
    put64(out, entry.size);
  } else {
    put32(out, entry.size);
    put32(out, entry.size);
  }
  return out;
}

std::string zip_directory(const ZipPlan& plan, const std::vector<std::uint32_t>& crcs) {
  std::string out;
  out.reserve(static_cast<std::size_t>(plan.length - plan.directory_offset));
  for (std::size_t index = 0; index < plan.entries.size(); ++index) {
    const PlannedZipEntry& entry = plan.entries[index];
    put32(out, central_header_signature);
    put16(out, unix_host | version_needed(entry));
    put16(out, version_needed(entry));
    put16(out, entry_flags);
    put16(out, stored);
    put16(out, entry.dos_time);
    put16(out, entry.dos_date);
    put32(out, index < crcs.size() ? crcs[index] : 0);
    put32(out, central_zip64(entry) ? short_limit : entry.size);
    put32(out, central_zip64(entry) ? short_limit : entry.size);
    put16(out, entry.name.size());
    put16(out, central_extra_size(entry));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, regular_file_attributes);
    put32(out, central_zip64(entry) ? short_limit : entry.header_offset);
    out.append(entry.name);
    if (central_zip64(entry)) {
      put16(out, zip64_extra_id);
      put16(out, central_extra_size(entry) - extra_header_size);
      put64(out, entry.size);
      put64(out, entry.size);
      put64(out, entry.header_offset);
    }
  }
  const std::uint64_t count = plan.entries.size();
  if (needs_zip64_end(plan)) {
    const std::uint64_t end_offset = plan.directory_offset + plan.directory_size;
    put32(out, zip64_end_signature);
    put64(out, zip64_end_size - 12);  // the record's size after this field
    put16(out, unix_host | zip64_version);
    put16(out, zip64_version);
    put32(out, 0);  // this disk
    put32(out, 0);  // the disk of the directory
    put64(out, count);
    put64(out, count);
    put64(out, plan.directory_size);
    put64(out, plan.directory_offset);
    put32(out, zip64_locator_signature);
    put32(out, 0);  // the disk of the zip64 end record
    put64(out, end_offset);
    put32(out, 1);  // disks in all
  }
  put32(out, end_signature);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::min(count, count_limit));
  put16(out, std::min(count, count_limit));
  put32_or_marker(out, plan.directory_size);
  put32_or_marker(out, plan.directory_offset);
  put16(out, 0);  // comment
  return out;
}

std::string zip_entry_name(std::string_view name) {
  std::string entry_name(name);
  std::replace(entry_name.begin(), entry_name.end(), '\\', '_');
  return entry_name;
}

std::vector<std::string> distinct_entry_names(const std::vector<std::string>& names) {
  const auto folded = [](std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; });
    return lower;
  };
  std::set<std::string> taken;
  std::vector<std::string> distinct;
  distinct.reserve(names.size());
  for (const std::string& name : names) {
    std::string candidate = name;
    for (std::uint64_t number = 2; taken.contains(folded(candidate)); ++number) {
      candidate = numbered_name(name, number);
    }
    taken.insert(folded(candidate));
    distinct.push_back(std::move(candidate));
  }
  return distinct;
}

}  // namespace sorvik
