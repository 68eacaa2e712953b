#include "server/zip_download.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "platform/checksum.hpp"
#include "platform/open_file.hpp"
#include "server/download.hpp"
#include "server/http.hpp"
#include "server/parsing.hpp"
#include "server/query.hpp"
#include "server/zip_archive.hpp"

namespace sorvik {
namespace {

// Entry data is read, checked and sent in chunks of this size: large enough
// for few calls, small enough to be still in the processor's cache when it is
// sent.
constexpr std::size_t zip_chunk_size = 1024 * 1024;

// The offered records the query names, in its order; or why it names none.
struct Choice {
  std::vector<OfferedFile> files;
  std::string_view refusal;  // a status text when the request is refused
};

Choice choose_files(std::vector<OfferedFile> offered, std::string_view query) {
  const std::optional<std::string_view> ids = query_parameter(query, "ids=");
  if (!ids) {
    if (offered.empty()) return {{}, http_not_found};
    return {std::move(offered), {}};
  }
  Choice choice;
  std::set<std::uint64_t> seen;
  std::string_view rest = *ids;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::optional<std::uint64_t> id = parse_unsigned_decimal(rest.substr(0, comma));
    if (!id || !seen.insert(*id).second) return {{}, http_bad_request};
    const auto record =
        std::find_if(offered.begin(), offered.end(), [&](const OfferedFile& file) { return file.id == *id; });
    if (record == offered.end()) return {{}, http_not_found};
    choice.files.push_back(*record);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return choice;
}

// Opens an offered file as the regular file it must be; none when it is gone
// or no longer a file. An error only when its metadata cannot be read.
Result<std::optional<std::pair<OpenFile, FileMetadata>>> open_regular(const OfferedFile& record) {
  Result<OpenFile> file = open_for_reading(record.path);
  if (!file) return std::optional<std::pair<OpenFile, FileMetadata>>();
  const Result<FileMetadata> metadata = file_metadata(*file);
  if (!metadata) return metadata.error();
  if (!metadata->is_regular) return std::optional<std::pair<OpenFile, FileMetadata>>();
  return std::optional(std::pair(std::move(*file), *metadata));
}

// Sends `length` bytes of the open file and returns their CRC-32. Each chunk
// is read once into the buffer, checked there and sent from there: sending it
// from the file again (sendfile) would cost the system a second pass over
// the same pages, more than the copy out of a buffer the check just warmed.
// A file that ends early is an error.
Result<std::uint32_t> send_checked(const OpenFile& file, const Socket& writer, std::uint64_t length,
                                   std::span<char> buffer, std::chrono::milliseconds send_wait, Transfer& progress) {
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;
  while (offset < length) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, buffer.size()));
    const Result<std::size_t> got = read_some(file, buffer.first(wanted));
    if (!got) return got.error();
    if (*got == 0) return file_changed_while_sent;
    const std::span<const char> chunk = buffer.first(*got);
    crc = update_crc32(crc, chunk);
    if (const Result<void> sent = send_all(writer, std::string_view(chunk.data(), chunk.size()), send_wait); !sent) {
      return sent.error();
    }
    progress.add(*got);
    offset += *got;
  }
  return crc;
}

}  // namespace

Result<void> serve_zip(AppShared& shared, const Socket& writer, std::string_view query,
                       std::chrono::milliseconds send_wait) {
  const Choice choice = choose_files(shared.offered(), query);
  if (!choice.refusal.empty()) return refuse(writer, choice.refusal);

  // Every file is looked at before the head, for the exact length; each is
  // opened again when its turn comes, so that a long list holds one handle.
  std::vector<std::string> names;
  std::vector<ZipEntry> entries;
  // Each file as it was looked at; it must be that very version from the
  // moment its entry is opened until its last byte has been read.
  std::vector<FileVersion> versions;
  names.reserve(choice.files.size());
  entries.reserve(choice.files.size());
  versions.reserve(choice.files.size());
  for (const OfferedFile& record : choice.files) {
    const auto opened = open_regular(record);
    if (!opened) return opened.error();
    if (!*opened) return refuse(writer, http_gone);
    names.push_back(zip_entry_name(record.name));
    entries.push_back(ZipEntry{{}, (*opened)->second.size, (*opened)->second.modified});
    versions.push_back((*opened)->second.version);
  }
  std::vector<std::string> distinct = distinct_entry_names(names);
  for (std::size_t index = 0; index < entries.size(); ++index) entries[index].name = std::move(distinct[index]);
  const ZipPlan plan = plan_zip(std::move(entries));

  if (const Result<void> head =
          write_head(writer, http_ok, "application/zip", plan.length, attachment_disposition(zip_download_name));
      !head) {
    return head;
  }
  Transfer transfer = shared.transfers.start(TransferDirection::download, std::string(zip_download_name), plan.length);
  std::vector<char> buffer(zip_chunk_size);
  std::vector<std::uint32_t> crcs;
  crcs.reserve(plan.entries.size());
  // Records between two entries' data go out in one write.
  std::string records;
  for (std::size_t index = 0; index < plan.entries.size(); ++index) {
    const PlannedZipEntry& entry = plan.entries[index];
    const auto opened = open_regular(choice.files[index]);
    if (!opened) return opened.error();
    if (!*opened || (*opened)->second.version != versions[index]) return file_changed_while_sent;
    records.append(zip_local_header(entry));
    if (const Result<void> sent = send_all(writer, records, send_wait); !sent) return sent;
    transfer.add(records.size());
    records.clear();
    const Result<std::uint32_t> crc =
        send_checked((*opened)->first, writer, entry.size, std::span(buffer), send_wait, transfer);
    if (!crc) return crc.error();
    // A file written to while it was read (even in place, at the same size)
    // is a mix of two versions under a CRC that matches it: the entry's data
    // descriptor and everything after it stay unsent, so no reader takes the
    // archive for whole.
    const Result<FileMetadata> after = file_metadata((*opened)->first);
    if (!after) return after.error();
    if (after->version != versions[index]) return file_changed_while_sent;
    crcs.push_back(*crc);
    records.append(zip_data_descriptor(entry, *crc));
  }
  records.append(zip_directory(plan, crcs));
  return send_all(writer, records, send_wait);
}

}  // namespace sorvik
