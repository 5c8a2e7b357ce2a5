// tools/evtc_dump/main.cpp
//
// Reads one combat log and prints a summary of it (header, counts of
// agents, players, skills, events and of each event kind), or one of the
// two JSON documents the debug views show.
//
//   evtc_dump log.zevtc                 summary
//   evtc_dump --raw log.zevtc           raw document
//   evtc_dump --classified log.zevtc    classified document
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "evtc/evtc.h"

namespace {

using namespace brenk::evtc;

void print_summary(const std::string& path, const ParsedEvtc& log) {
  std::size_t classes[3] = {0, 0, 0};
  for (const EvtcAgent& agent : log.agents) ++classes[static_cast<int>(agent_class(agent))];
  std::size_t kinds[kEventKindCount] = {};
  for (const RawEvent& event : log.events) ++kinds[event_kind_from_raw(event).index()];

  fmt::print("file: {}\n", path);
  fmt::print("header: date {}, revision {}, boss id {}\n", log.header.date, log.header.revision,
             log.header.boss_id);
  fmt::print("agents: {} (players {}, npcs {}, gadgets {})\n", log.agents.size(),
             classes[static_cast<int>(AgentClass::Player)], classes[static_cast<int>(AgentClass::Npc)],
             classes[static_cast<int>(AgentClass::Gadget)]);
  fmt::print("skills: {}\n", log.skills.size());
  fmt::print("events: {}\n", log.events.size());
  fmt::print("events by kind:\n");
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    if (kinds[i] != 0) fmt::print("  {:<20} {}\n", event_kind_name(i), kinds[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Print a summary or the JSON documents of one arcdps combat log"};
  std::string path;
  bool raw = false;
  bool classified = false;
  app.add_option("log", path, "an .evtc, .zevtc or .zip log")->required();
  auto* raw_flag = app.add_flag("--raw", raw, "print the raw document");
  app.add_flag("--classified", classified, "print the classified document")->excludes(raw_flag);
  CLI11_PARSE(app, argc, argv);

  auto log = read_evtc_log(path);
  if (!log) {
    fmt::print(stderr, "evtc_parse failed for '{}': {}\n", path, format_evtc_error(log.error()));
    return 1;
  }
  if (!raw && !classified) {
    print_summary(path, *log);
  } else {
    JsonWriter out([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    if (raw) {
      write_raw_document(out, *log);
    } else {
      write_classified_document(out, *log);
    }
    out.flush();
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fmt::print(stderr, "failed to write the output\n");
    return 1;
  }
  return 0;
}
