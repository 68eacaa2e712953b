#pragma once
// The phones that asked for something with the current link code lately:
// one line per address, with a label from its User-Agent and when it was
// last seen. Every request with the code stamps its phone; the window's
// status poll lists them.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.hpp"

namespace sorvik {

// A phone that has not asked for anything for this many seconds is gone
// from the list. Its page asks for the file list every 3 seconds, so a phone
// missing for 15 has closed its page, lost the network or slept.
inline constexpr std::uint64_t phone_gone_secs = 15;

// One phone as the window lists it.
struct PhoneInfo {
  Ipv4 address = 0;
  std::string label;  // device_label of its last User-Agent
  // Whole seconds since its last request, made coarse (see coarse_age), so
  // a phone that keeps polling reads 0 throughout.
  std::uint64_t seen = 0;
};

// Safe from any thread; the lock is held only to find, update or copy.
class PhonesSeen {
 public:
  // A request from `address` with the current code arrived at `now`
  // (seconds since 1970). Runs on the connection threads, once per request.
  void seen(Ipv4 address, std::string_view user_agent, std::uint64_t now);
  // "New code": the phones with the old one count as gone at once.
  void forget_all();
  // The phones seen within phone_gone_secs of `now`, in the order they came;
  // the others are dropped.
  std::vector<PhoneInfo> snapshot(std::uint64_t now);

 private:
  struct Phone {
    Ipv4 address = 0;
    std::string user_agent;  // as the label was made from, cut (see seen)
    std::string label;
    std::uint64_t last_seen = 0;
  };

  std::mutex lock_;
  std::vector<Phone> phones_;
};

}  // namespace sorvik
