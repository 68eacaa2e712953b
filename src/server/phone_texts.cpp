#include "server/phone_texts.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/utf8.hpp"
#include "server/arrival_reports.hpp"
#include "server/parsing.hpp"
#include "server/phone_json.hpp"
#include "server/query.hpp"

namespace sorvik {

Result<void> receive_text(AppShared& shared, RequestReader& reader, const Socket& writer, const Request& request) {
  if (!request.content_length) return refuse(writer, http_length_required);
  const std::uint64_t length = *request.content_length;
  if (length > text_byte_limit) return refuse(writer, http_content_too_large);
  if (const Result<void> accepted = reader.accept_body(); !accepted) return accepted;
  std::string text(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const Result<std::size_t> got = reader.read(std::span(text.data() + filled, text.size() - filled));
    if (!got) return got.error();
    // The body ended early: nothing is recorded.
    if (*got == 0) return refuse(writer, http_bad_request);
    filled += *got;
  }
  if (text.empty() || !is_valid_utf8(text)) return refuse(writer, http_bad_request);
  report_text(shared, request, text);
  const std::uint64_t id = shared.texts_from_phone.add(std::move(text));
  return respond(writer, http_ok, json_type, "{\"id\":" + std::to_string(id) + "}");
}

std::optional<std::uint64_t> texts_held(const Request& request) {
  const std::optional<std::string_view> held = query_parameter(request.query, "texts_after=");
  if (!held) return std::nullopt;
  return parse_unsigned_decimal(*held);
}

namespace {

constexpr std::string_view text_opening = "{\"id\":";
constexpr std::string_view text_key = ",\"text\":";
constexpr std::string_view text_closing = "}";

// What one text adds to the poll's answer as it goes out: its object with the
// id and the quoted text, and the comma before it. Control characters go out
// as six bytes each, so the raw length can be a sixth of this.
std::size_t sent_text_bytes(const SharedText& text) {
  constexpr std::size_t comma = 1;
  return comma + text_opening.size() + std::to_string(text.id).size() + text_key.size() + json_quoted_size(text.text) +
         text_closing.size();
}

}  // namespace

std::string file_list_with_texts_json(const AppShared& shared, std::uint64_t held) {
  const TextsSince since = shared.texts_to_phone.since(held, poll_text_bytes, sent_text_bytes);
  std::string json = file_list_json(shared);
  json.pop_back();  // the list's closing brace
  json.append(",\"text_ids\":[");
  for (std::size_t index = 0; index < since.ids.size(); ++index) {
    if (index > 0) json.push_back(',');
    json.append(std::to_string(since.ids[index]));
  }
  json.append("],\"texts\":[");
  for (std::size_t index = 0; index < since.texts.size(); ++index) {
    if (index > 0) json.push_back(',');
    json.append(text_opening).append(std::to_string(since.texts[index].id));
    json.append(text_key).append(json_quote(since.texts[index].text)).append(text_closing);
  }
  json.append("]}");
  return json;
}

}  // namespace sorvik
