// A channel whose server is a script, for the protocols' tests: no socket,
// no server, no time. What the server sends arrives one piece at each wait
// (as after a round trip), and what the protocol writes is kept.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <string>

#include "remote/channel.h"

namespace encship::testing {

class FakeChannel final : public Channel {
 public:
  // One piece from the server: bytes on a stream, the end of its output,
  // or room in its window for more of what is written.
  struct Arrival {
    int stream = 0;
    std::string bytes;
    bool end = false;
    std::size_t window = 0;
  };

  // The pieces of a script.
  static Arrival output(std::string bytes) { return {0, std::move(bytes), false, 0}; }
  static Arrival error_output(std::string bytes) { return {1, std::move(bytes), false, 0}; }
  static Arrival end() { return {0, {}, true, 0}; }
  static Arrival room(std::size_t bytes) { return {0, {}, false, bytes}; }

  FakeChannel() = default;
  explicit FakeChannel(std::initializer_list<Arrival> pieces) : script(pieces) {}

  Result<Moved> read(int stream, std::span<char> room) override {
    std::string& waiting = arrived[static_cast<std::size_t>(stream)];
    if (waiting.empty()) return Moved{0, !ended};
    const std::size_t count = std::min(room.size(), waiting.size());
    std::memcpy(room.data(), waiting.data(), count);
    waiting.erase(0, count);
    return Moved{count};
  }

  Result<Moved> write(std::string_view bytes) override {
    const std::size_t count = std::min({bytes.size(), window, most_per_write});
    if (count == 0) return Moved{0, true};
    written.append(bytes.substr(0, count));
    window -= count;
    return Moved{count};
  }

  bool eof() override { return ended && arrived[0].empty() && arrived[1].empty(); }

  std::unique_ptr<Wait> wait_for(const Waiting& waiting) override {
    return std::make_unique<ScriptWait>(*this, waiting);
  }

  std::deque<Arrival> script;
  std::array<std::string, 2> arrived;  // come, not read yet
  bool ended = false;
  std::string written;
  // How much the server takes before the script opens its window again,
  // and the most that one write hands over.
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  std::size_t window = kNoLimit;
  std::size_t most_per_write = kNoLimit;
  int idle_rounds = 0;

 private:
  // Each idle round lets the next piece of the script arrive; with the
  // script at its end, the wait runs out as a real one would.
  class ScriptWait final : public Wait {
   public:
    ScriptWait(FakeChannel& channel, const Waiting& waiting)
        : channel_(channel), waiting_(waiting) {}
    void progressed() override {}
    Result<void> idle(std::chrono::milliseconds) override {
      ++channel_.idle_rounds;
      if (channel_.script.empty()) {
        return std::unexpected(server_silent(waiting_, kServerSilenceLimit));
      }
      Arrival next = std::move(channel_.script.front());
      channel_.script.pop_front();
      if (next.end) channel_.ended = true;
      channel_.window += std::min(next.window, kNoLimit - channel_.window);
      channel_.arrived[static_cast<std::size_t>(next.stream)] += next.bytes;
      return {};
    }

   private:
    FakeChannel& channel_;
    Waiting waiting_;
  };
};

}  // namespace encship::testing
