// tools/ei_json_gen/ei_json_gen.cpp
#include "ei_json_gen/ei_json_gen.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "ei_json_gen/content.h"
#include "ei_json_gen/writer.h"

namespace brenk::ei_json_gen {

// Produces plain ASCII whatever the input, which is expected to be UTF-8.
void Writer::text(std::string_view value) {
  separate();
  static const char* hex = "0123456789ABCDEF";
  auto escape = [&](uint32_t unit) {
    out_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_ += hex[(unit >> shift) & 0xf];
  };
  out_ += '"';
  for (size_t i = 0; i < value.size();) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': case '&': case '\'': case '+': case '<': case '>': escape(c); break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) escape(c);
          else out_ += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence and write it as UTF-16 escapes.
    uint32_t code = 0;
    // The lead byte gives the length and its own data bits; each following byte adds six. For C3
    // AD the length is 2, the code starts at 3, and (3 << 6) | 0x2D gives 0xED. The bound on i + k
    // stops a cut-off sequence from reading past the end.
    size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    code = c & (length == 4 ? 0x07 : length == 3 ? 0x0f : 0x1f);
    for (size_t k = 1; k < length && i + k < value.size(); ++k) code = (code << 6) | (value[i + k] & 0x3f);
    i += length;
    // Codes beyond 16 bits need a surrogate pair: 0x1F600 leaves 0xF600, which splits into D83D
    // and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      escape(0xd800 + (code >> 10));
      escape(0xdc00 + (code & 0x3ff));
    } else {
      escape(code);
    }
  }
  out_ += '"';
}

std::vector<Player> default_players(int count) {
  static const Player roster[] = {
      {"Fafnarin.6238", "Fafnarin Sunseeker", "Berserker", 1, "1A2B3C4D-0000-4000-8000-00000000A001", false},
      {"Germi.6580", "Germi N", "Renegade", 1, "1A2B3C4D-0000-4000-8000-00000000A001", false},
      {"Haqush.7896", "Haqush", "Dragonhunter", 1, "", false},
      {"Sora.8732", "Rir\xc3\xad" "ch\xc3\xadyo", "Firebrand", 1, "1A2B3C4D-0000-4000-8000-00000000A002", true},
      {"Justice.8392", "Ipman D", "Dragonhunter", 1, "1A2B3C4D-0000-4000-8000-00000000A002", false},
      {"Diabound.5473", "Yaru Lanayru", "Deadeye", 2, "", false},
      {"Dunje.4863", "Emma Hydes", "Weaver", 2, "1A2B3C4D-0000-4000-8000-00000000A001", false},
      {"Straimer.1093", "Revenge On The Meta", "Renegade", 2, "", false},
      {"Neko.9741", "Mordrem Cat <3", "Druid", 2, "1A2B3C4D-0000-4000-8000-00000000A003", false},
      {"Xyoz.6710", "Xaphwen & Co", "Chronomancer", 2, "1A2B3C4D-0000-4000-8000-00000000A003", false},
  };
  std::vector<Player> players;
  for (int i = 0; i < count; ++i) {
    Player player = roster[i % std::size(roster)];
    // Past the roster the copied entry keeps its profession and guild id but gets its own account
    // and name, because names serve as member keys in buff_data_map. Player 10 lands in group 3 +
    // 10 / 5 = 5, and each further five share the next group.
    if (i >= static_cast<int>(std::size(roster))) {
      player.account = "Extra" + std::to_string(i) + ".1000";
      player.name = "Extra Player " + std::to_string(i);
      player.group = 3 + i / 5;
      player.commander = false;
    }
    players.push_back(std::move(player));
  }
  return players;
}

namespace {

// Builds a new Content per call, so no generator state carries over between measuring runs.
std::string generate_for(const Options& options, int duration_s) {
  Content content(options, duration_s);
  std::string out;
  out.reserve(options.target_bytes ? options.target_bytes + options.target_bytes / 8 : 1 << 20);
  Writer w(out);
  content.write(w);
  return out;
}

}  // namespace

std::string generate(const Options& options) {
  if (options.target_bytes == 0) return generate_for(options, std::max(options.duration_s, 10));
  // Size grows about linearly with the fight's length: measure two short
  // fights and aim the real one at the wanted size.
  const int a = 60, b = 120;
  double size_a = static_cast<double>(generate_for(options, a).size());
  double size_b = static_cast<double>(generate_for(options, b).size());
  // A straight line through both measurements. With 2 MB at 60 s and 3 MB at 120 s, the fixed part
  // is 1 MB, and a 5 MB target gives 240 s.
  double per_second = (size_b - size_a) / (b - a);
  double fixed = size_a - per_second * a;
  auto aim = [&](double fixed_part, double slope) {
    double seconds = (static_cast<double>(options.target_bytes) - fixed_part) / slope;
    // A target below the fixed part gives negative seconds and ends at the 10 s floor; the ceiling
    // is one day.
    return std::clamp(static_cast<int>(std::lround(seconds)), 10, 24 * 3600);
  };
  int duration = aim(fixed, per_second);
  std::string doc = generate_for(options, duration);
  // Growth is not quite linear (figures get longer digits); one more aim
  // through the first measurement and this one lands within a few percent.
  double size = static_cast<double>(doc.size());
  // A duration equal to a would make the slope below divide by zero, so that document is kept.
  if (duration != a && std::fabs(size - static_cast<double>(options.target_bytes)) > 0.02 * static_cast<double>(options.target_bytes)) {
    double slope = (size - size_a) / (duration - a);
    int again = aim(size_a - slope * a, slope);
    if (again != duration) doc = generate_for(options, again);
  }
  return doc;
}

}  // namespace brenk::ei_json_gen
