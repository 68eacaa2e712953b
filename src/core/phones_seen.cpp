#include "core/phones_seen.hpp"

#include <algorithm>

#include "core/device_label.hpp"
#include "core/transfer_records.hpp"

namespace sorvik {
namespace {

// Every sign device_label looks for sits well within the first bytes of a
// real header; the rest of a longer one is not worth keeping or scanning.
constexpr std::size_t user_agent_kept = 512;

}  // namespace

void PhonesSeen::seen(Ipv4 address, std::string_view user_agent, std::uint64_t now) {
  user_agent = user_agent.substr(0, user_agent_kept);
  {
    const std::lock_guard lock(lock_);
    const auto found = std::ranges::find(phones_, address, &Phone::address);
    if (found != phones_.end() && found->user_agent == user_agent) {
      found->last_seen = std::max(found->last_seen, now);
      return;
    }
  }
  // A new phone, or one whose browser changed: the label is made outside the lock.
  std::string label = device_label(user_agent);
  const std::lock_guard lock(lock_);
  const auto found = std::ranges::find(phones_, address, &Phone::address);
  if (found == phones_.end()) {
    phones_.push_back(Phone{address, std::string(user_agent), std::move(label), now});
    return;
  }
  found->user_agent = std::string(user_agent);
  found->label = std::move(label);
  found->last_seen = std::max(found->last_seen, now);
}

void PhonesSeen::forget_all() {
  const std::lock_guard lock(lock_);
  phones_.clear();
}

std::vector<PhoneInfo> PhonesSeen::snapshot(std::uint64_t now) {
  std::vector<PhoneInfo> infos;
  const std::lock_guard lock(lock_);
  std::erase_if(phones_, [now](const Phone& phone) { return now >= phone.last_seen + phone_gone_secs; });
  infos.reserve(phones_.size());
  for (const Phone& phone : phones_) {
    const std::uint64_t since = now > phone.last_seen ? now - phone.last_seen : 0;
    infos.push_back(PhoneInfo{phone.address, phone.label, coarse_age(since)});
  }
  return infos;
}

}  // namespace sorvik
