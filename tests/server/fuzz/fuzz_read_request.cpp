// libFuzzer target: any bytes, cut into pieces anywhere, through the head
// and on into the body, both from one request reader. Run by `make fuzz`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/http.hpp"

namespace {

// Hands out the input in pieces whose sizes come from the first input byte.
class PieceSource final : public sorvik::ByteSource {
 public:
  PieceSource(std::string_view bytes, unsigned seed) : bytes_(bytes), seed_(seed | 1u) {}

  sorvik::Result<std::size_t> receive(std::span<char> buffer, std::optional<sorvik::SteadyTime>) override {
    if (bytes_.empty()) return std::size_t{0};
    seed_ = seed_ * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed_ >> 16) % 97;
    const std::size_t size = std::min({piece, bytes_.size(), buffer.size()});
    std::copy_n(bytes_.data(), size, buffer.data());
    bytes_.remove_prefix(size);
    return size;
  }

 private:
  std::string_view bytes_;
  unsigned seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  PieceSource source(bytes, data[0]);
  sorvik::RequestReader reader(source);
  const auto head = sorvik::read_request(reader, 16384, std::chrono::seconds(30));
  if (!head || !*head) return 0;
  const sorvik::Request& request = **head;
  // The head never takes more than the limit, and the path and query come from the target.
  if (reader.consumed() > 16384) std::abort();
  if (request.path.find('?') != std::string::npos) std::abort();
  sorvik::discard_body(reader, request.content_length, request.deadline);
  if (reader.consumed() > bytes.size()) std::abort();
  return 0;
}
