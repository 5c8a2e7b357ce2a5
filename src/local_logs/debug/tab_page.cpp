// src/local_logs/debug/tab_page.cpp
// One page of one list of a parse, optionally narrowed by a text query.
#include <array>
#include <limits>

#include "local_logs/debug/debug.h"
#include "local_logs/debug/text.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
}

// Finds a lowered query in text as if the text were lowered too, without
// lowering it: a Horspool search over ASCII-folded bytes looks at about
// one byte in every query length, where lowering first touches them all.
class FoldedSearch {
 public:
  //! `query` lowered and not empty.
  explicit FoldedSearch(std::string_view query) : query_(query) {
    for (std::size_t c = 0; c < 256; ++c) {
      fold_[c] = static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
      shift_[c] = query.size();
    }
    for (std::size_t i = 0; i + 1 < query.size(); ++i) {
      shift_[static_cast<unsigned char>(query[i])] = query.size() - 1 - i;
    }
  }

  bool found_in(std::string_view text) const {
    const std::size_t m = query_.size();
    const auto* hay = reinterpret_cast<const unsigned char*>(text.data());
    const auto* needle = reinterpret_cast<const unsigned char*>(query_.data());
    for (std::size_t i = 0; i + m <= text.size();) {
      const unsigned char last = fold_[hay[i + m - 1]];
      if (last == needle[m - 1]) {
        std::size_t j = m - 1;
        while (j > 0 && fold_[hay[i + j - 1]] == needle[j - 1]) --j;
        if (j == 0) return true;
      }
      i += shift_[last];
    }
    return false;
  }

 private:
  std::string_view query_;
  std::array<unsigned char, 256> fold_;
  std::array<std::size_t, 256> shift_;
};

enum class ListTab { Agents, Skills, Events, Group };

struct TabList {
  ListTab list;
  EventGroup group = EventGroup::Strikes;
};

std::optional<TabList> find_tab(std::string_view tab) {
  if (tab == "agents") return TabList{ListTab::Agents};
  if (tab == "skills") return TabList{ListTab::Skills};
  if (tab == "events") return TabList{ListTab::Events};
  for (std::size_t g = 0; g < kEventGroupCount; ++g) {
    if (event_group_name(static_cast<EventGroup>(g)) == tab) return TabList{ListTab::Group, static_cast<EventGroup>(g)};
  }
  return std::nullopt;
}

// The items of one tab: their number and a writer of item i.
class TabItems {
 public:
  TabItems(const DebugLogData& data, TabList tab) : data_(data), tab_(tab) {}

  std::uint64_t size() const {
    switch (tab_.list) {
      case ListTab::Agents: return data_.log.agents.size();
      case ListTab::Skills: return data_.log.skills.size();
      case ListTab::Events: return data_.log.events.size();
      case ListTab::Group: return data_.group_count(tab_.group);
    }
    return 0;
  }

  void write(evtc::JsonWriter& out, std::uint64_t i) const {
    switch (tab_.list) {
      case ListTab::Agents: return evtc::serialize_evtc_agent(out, data_.log.agents[i]);
      case ListTab::Skills: return evtc::serialize_evtc_skill(out, data_.log.skills[i]);
      case ListTab::Events: return evtc::serialize_raw_event(out, data_.log.events[i]);
      case ListTab::Group: {
        const std::uint32_t position = data_.groups[static_cast<std::size_t>(tab_.group)][i];
        return evtc::serialize_event_kind(out, evtc::event_kind_from_raw(data_.log.events[position]));
      }
    }
  }

 private:
  const DebugLogData& data_;
  TabList tab_;
};

}  // namespace

std::string debug_item_text(std::string_view item_json) {
  std::string text;
  lower_into(item_json, text);
  return text;
}

Result<std::string> debug_tab_page(const DebugLogData& data, const DebugTabRequest& request) {
  std::string query;
  if (request.query) lower_into(trim_unicode(*request.query), query);
  const std::uint64_t limit = request.limit == 0 ? kDefaultDebugPageSize : request.limit;
  const std::uint64_t end = request.offset > std::numeric_limits<std::uint64_t>::max() - limit
                                ? std::numeric_limits<std::uint64_t>::max()
                                : request.offset + limit;
  auto tab = find_tab(request.tab);
  if (!tab) return make_error("Unsupported debug tab '{}'", request.tab);
  const TabItems items(data, *tab);

  std::string page_items = "[";
  std::uint64_t total = 0;
  if (query.empty()) {
    // The list (or the group's positions) is indexed directly: only the
    // page is written, at any offset.
    total = items.size();
    evtc::JsonWriter out(page_items);
    for (std::uint64_t i = request.offset; i < std::min(end, total); ++i) items.write(out, i);
  } else {
    // Every item is written into the writer's own buffer and matched there,
    // so nothing is allocated or copied per item; the few items of the
    // page are written again for the answer.
    std::string spill;  // the start of an item longer than the buffer
    evtc::JsonWriter out([&spill](std::string_view piece) { spill.append(piece); });
    evtc::JsonWriter page_out(page_items);
    const FoldedSearch search(query);
    const std::uint64_t size = items.size();
    for (std::uint64_t i = 0; i < size; ++i) {
      out.discard();  // no separating comma before the item
      spill.clear();
      items.write(out, i);
      std::string_view text = out.pending();
      if (!spill.empty()) {
        spill.append(text);
        text = spill;
      }
      if (!search.found_in(text)) continue;
      if (total >= request.offset && total < end) items.write(page_out, i);
      ++total;
    }
  }
  page_items += ']';

  std::string answer;
  {
    evtc::JsonWriter out(answer);
    out.begin_object();
    out.key("tab");
    write_text(out, request.tab);
    out.key("query");
    if (request.query) {
      write_text(out, *request.query);
    } else {
      out.null();
    }
    out.key("offset");
    out.number(request.offset);
    out.key("limit");
    out.number(limit);
    out.key("total");
    out.number(total);
    out.key("items");
    out.raw_value(page_items);
    out.end_object();
  }
  return answer;
}

}  // namespace brenk::local_logs
