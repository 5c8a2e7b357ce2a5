// src/local_logs/debug/summary.cpp
// The summary answer of one log.
#include <sys/stat.h>

#include "local_logs/debug/debug.h"
#include "local_logs/debug/text.h"
#include "support/unicode.h"

namespace brenk::local_logs {

// False when the path is absent, blank or fails stat. The file is not opened, so true means only
// that something exists there, even a directory. Trimming serves the blank test alone; stat gets
// the path with its spaces.
bool elite_insights_available(const std::optional<std::string>& ei_json_path) {
  if (!ei_json_path || trim_unicode(*ei_json_path).empty()) return false;
  struct stat info {};
  return ::stat(ei_json_path->c_str(), &info) == 0;
}

std::string serialize_debug_summary(const LogSource& source, const DebugLogData& data) {
  std::string text;
  {
    // The writer holds output in its own buffer, so this block ends its life before text is
    // returned.
    evtc::JsonWriter out(text);
    out.begin_object();
    write_source_keys(out, source);
    evtc::serialize_evtc_header(out, data.log.header);
    out.key("eliteInsightsAvailable");
    out.boolean(elite_insights_available(source.ei_json_path));
    out.key("counts");
    out.begin_object();
    out.key("players");
    out.number(data.players);
    out.key("npcs");
    out.number(data.npcs);
    out.key("gadgets");
    out.number(data.gadgets);
    out.key("agents");
    out.number(data.log.agents.size());
    out.key("skills");
    out.number(data.log.skills.size());
    out.key("events");
    out.number(data.log.events.size());
    // Group keys sit beside the fixed ones in counts, under the same names find_tab accepts as
    // tabs.
    for (std::size_t g = 0; g < kEventGroupCount; ++g) {
      out.key(event_group_name(static_cast<EventGroup>(g)));
      out.number(data.groups[g].size());
    }
    out.end_object();
    out.end_object();
  }
  return text;
}

}  // namespace brenk::local_logs
