// Archives at the limits of the zip fields: sizes, offsets and the
// directory's place just under, at and just over 4 GiB, each read back by
// the four readers. Each case streams a sparse file of 4 GiB, and some have
// every reader read it, so this program has its own label and a longer
// time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <limits>

#include "zip_readers.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

// The value a 32-bit zip field holds when the real one is in a zip64 field.
constexpr std::uint64_t marker = std::numeric_limits<std::uint32_t>::max();

// Fixed parts around a stored entry's data whose sizes fit in 32 bits: the
// local header before its name, and the data descriptor after its data.
constexpr std::uint64_t local_header_size = 30;
constexpr std::uint64_t data_descriptor_size = 16;

constexpr std::string_view large_name = "large.bin";
constexpr std::string_view before_name = "before.txt";
constexpr std::string_view before_content = "before";

constexpr std::string_view start_text = "start of the large file";
constexpr std::string_view end_text = "end";

// Makes a sparse file of `size` bytes with text at both ends, so its CRC is
// not that of zeros alone.
void make_large_file(const fs::path& path, std::uint64_t size) {
  { std::ofstream(path, std::ios::binary) << start_text; }
  fs::resize_file(path, size);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(size - end_text.size()));
  file << end_text;
}

std::uint32_t text_crc(std::string_view text) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// The CRC of make_large_file's content, worked out without reading 4 GiB:
// the CRC of `count` zeros is built from those of runs twice as long.
std::uint32_t large_file_crc(std::uint64_t size) {
  std::uint64_t zeros = size - start_text.size() - end_text.size();
  uLong zeros_crc = 0;  // of no bytes
  uLong run_crc = crc32_z(0, reinterpret_cast<const Bytef*>("\0"), 1);
  auto run_length = static_cast<z_off64_t>(1);
  for (; zeros > 0; zeros >>= 1) {
    if ((zeros & 1) != 0) zeros_crc = crc32_combine64(zeros_crc, run_crc, run_length);
    run_crc = crc32_combine64(run_crc, run_crc, run_length);
    run_length *= 2;
  }
  const uLong with_zeros = crc32_combine64(text_crc(start_text), zeros_crc,
                                           static_cast<z_off64_t>(size - start_text.size() - end_text.size()));
  return static_cast<std::uint32_t>(
      crc32_combine64(with_zeros, text_crc(end_text), static_cast<z_off64_t>(end_text.size())));
}

// Every value at or past a 32-bit field's marker goes to zip64: an entry's
// size, the place of the entry after it, and the place of the directory.
// Whatever lands where, the four readers must find every entry whole.
TEST_F(ZipDownload, EveryFieldAtTheFourGibLimitReadsAlikeInFourReaders) {
  // The large entry's size that puts what follows it (the next entry or the
  // directory) exactly at the marker, placed first or after the small file.
  constexpr std::uint64_t large_entry_records = local_header_size + large_name.size() + data_descriptor_size;
  constexpr std::uint64_t first_ends_at_marker = marker - large_entry_records;
  constexpr std::uint64_t second_ends_at_marker =
      first_ends_at_marker - (local_header_size + before_name.size() + before_content.size() + data_descriptor_size);
  struct Case {
    std::string title;
    std::uint64_t size;
    bool file_before;           // a small file comes first
    std::size_t files_after;    // small files that follow
    std::vector<int> versions;  // version needed, entry by entry
    // Every reader reads the large entry's data too, which costs each of
    // them a pass over 4 GiB; else they read the small entries' data only,
    // whose places are what is at stake.
    bool read_large_data;
  };
  const Case cases[] = {
      {"a size just under the marker", four_gib - 2, true, 2, {20, 20, 45, 45}, false},
      {"a size at the marker", four_gib - 1, true, 2, {20, 45, 45, 45}, true},
      {"a size just over the marker", four_gib, true, 2, {20, 45, 45, 45}, false},
      {"the next entry begins at the marker", first_ends_at_marker, false, 2, {20, 45, 45}, false},
      {"the directory begins at the marker", second_ends_at_marker, true, 0, {20, 20}, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.title);
    const auto started = std::chrono::steady_clock::now();
    start(fast_limits());
    std::vector<std::uint64_t> ids;
    std::vector<std::string> names;
    if (item.file_before) {
      ids.push_back(offer(std::string(before_name), before_content));
      names.emplace_back(before_name);
    }
    ids.push_back(offer(std::string(large_name), ""));
    names.emplace_back(large_name);
    make_large_file(offered_path(ids.back()), item.size);
    for (std::size_t index = 0; index < item.files_after; ++index) {
      names.push_back("after " + std::to_string(index + 1) + ".txt");
      ids.push_back(offer(names.back(), pattern(100 + index, static_cast<unsigned>(index))));
    }
    std::string query = "zip?ids=";
    for (const std::uint64_t id : ids) query += std::to_string(id) + (id == ids.back() ? "" : ",");
    const fs::path archive = temp_ / "limits.zip";
    const Fetched fetched = fetch(under(query), archive);
    ASSERT_EQ(fetched.received, fetched.announced);
    ASSERT_TRUE(fetched.closed);
    std::vector<Entry> expected;
    for (std::size_t index = 0; index < ids.size(); ++index) {
      const fs::path path = offered_path(ids[index]);
      const std::uint64_t size = fs::file_size(path);
      const bool large = names[index] == large_name;
      expected.push_back(
          Entry{names[index], size, large ? large_file_crc(size) : file_crc(path), item.versions[index]});
    }
    std::vector<std::string> data_of;
    for (const std::string& name : names) {
      if (item.read_large_data || name != large_name) data_of.push_back(name);
    }
    // Past an entry of 4 GiB, the directory is always at or past the marker.
    expect_readers_agree(archive, expected, true, data_of);
    fs::remove(archive);
    shared_.reset();
    std::cout << item.title << ": "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s to send and read" << std::endl;
  }
}

// A sparse file just over 4 GiB needs zip64 sizes; the file after it starts
// past 4 GiB and needs a zip64 offset; so does the directory, which brings
// the zip64 end records. The small file before it stays plain.
TEST_F(ZipDownload, ZipSixtyFourOnlyWhereSizesAndOffsetsNeedIt) {
  const std::uint64_t before = offer("before.txt", "before");
  const std::uint64_t large = offer("large.bin", "");
  const fs::path large_path = offered_path(large);
  {
    std::fstream file(large_path, std::ios::binary | std::ios::in | std::ios::out);
    file << "start of the large file";
    file.seekp(static_cast<std::streamoff>(four_gib + 4000));
    file << "end of the large file";
  }
  const std::uint64_t large_size = fs::file_size(large_path);
  ASSERT_GT(large_size, four_gib);
  const std::uint64_t after = offer("after.txt", "after");
  const fs::path archive = temp_ / "large.zip";
  const Fetched fetched = fetch(
      under("zip?ids=" + std::to_string(before) + "," + std::to_string(large) + "," + std::to_string(after)), archive);
  ASSERT_EQ(fetched.received, fetched.announced);
  ASSERT_TRUE(fetched.closed);
  expect_readers_agree(archive,
                       {{"before.txt", 6, file_crc(offered_path(before)), 20},
                        {"large.bin", large_size, file_crc(large_path), 45},
                        {"after.txt", 5, file_crc(offered_path(after)), 45}},
                       true);
}

}  // namespace
}  // namespace sorvik::testing
