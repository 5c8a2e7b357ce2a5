// src/rss/feed_xml.cpp
// Reading a feed document into items: one pass over the tokens, no tree.
// An item is whatever lies between a start and an end tag named `item`;
// eight field elements are read as their raw source text, so nested markup,
// CDATA sections and references reach the cleaning steps as written.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rss/detail/patterns.h"
#include "rss/detail/url.h"
#include "rss/detail/xml_reader.h"
#include "rss/feed.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace brenk::rss {
namespace {

using detail::XmlEvent;
using detail::XmlPullReader;
using detail::XmlToken;

struct PendingFeedItem {
  std::string title;
  std::string link;
  std::string description;
  std::string content_encoded;
  std::optional<std::string> pub_date;
  std::optional<std::string> dc_date;
  std::optional<std::string> author;
};

struct CompletedItem {
  FeedItem item;
  std::optional<Instant> published;
};

std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool is_field(std::string_view local) {
  return local == "title" || local == "link" || local == "description" || local == "encoded" ||
         local == "pubDate" || local == "date" || local == "author" || local == "creator";
}

// Offset of the first byte of `text` that does not start a well-formed
// UTF-8 sequence.
std::size_t first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xF0) len = 4;
    else if (b >= 0xE0) len = 3;
    else if (b >= 0xC0) len = 2;
    if (!is_valid_utf8(text.substr(i, std::min(len, text.size() - i)))) return i;
    i += len - 1;
  }
  return text.size();
}

// The raw text of the field whose start tag was just read: everything up to
// the end tag that closes it, found by counting the same qualified name.
Result<std::string_view> read_field(XmlPullReader& reader, std::string_view xml, const XmlToken& start) {
  int depth = 1;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::move(token).error();
    if (token->kind == XmlEvent::Eof) return fail("unexpected end of document before </{}>", start.name);
    if (token->kind == XmlEvent::Start && token->name == start.name) ++depth;
    if (token->kind == XmlEvent::End && token->name == start.name && --depth == 0) {
      const std::string_view text = xml.substr(start.end, token->begin - start.end);
      if (!is_valid_utf8(text)) {
        return fail("invalid UTF-8 at byte {}", start.end + first_invalid_utf8(text));
      }
      return text;
    }
  }
}

void store_field(PendingFeedItem& item, std::string_view local, std::string text) {
  auto optional_text = [&text]() -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return std::move(text);
  };
  if (local == "title") item.title = std::move(text);
  else if (local == "link") item.link = std::move(text);
  else if (local == "description") item.description = std::move(text);
  else if (local == "encoded") item.content_encoded = std::move(text);
  else if (local == "pubDate") item.pub_date = optional_text();
  else if (local == "date") item.dc_date = optional_text();
  else item.author = optional_text();  // author and creator share the field
}

std::string resolve_link(std::string_view text, const std::string& base_url) {
  if (text.empty()) return {};
  if (auto absolute = detail::parse_url(text)) return absolute->href();
  if (auto base = detail::parse_url(base_url)) {
    if (auto relative = detail::parse_url(text, &*base)) return relative->href();
  }
  return std::string(text);
}

std::optional<CompletedItem> complete_item(const PendingFeedItem& pending, const FeedDefinition& feed) {
  const std::string& chosen =
      trim_unicode(pending.content_encoded).empty() ? pending.description : pending.content_encoded;
  const std::string_view html = trim_unicode(strip_cdata(trim_unicode(chosen)));
  const std::string prepared = detail::prepare_html(html);  // the first step of both summaries
  std::string summary = detail::summary_text_of_prepared(prepared);
  std::string raw_summary = detail::summary_html_of_prepared(prepared);
  std::optional<Instant> published = parse_feed_date(pending.pub_date);
  if (!published) published = parse_feed_date(pending.dc_date);
  std::string title = clean_feed_text(pending.title);
  const std::string link_text = clean_feed_text(pending.link);
  std::optional<std::string> author;
  if (pending.author) {
    if (std::string cleaned = clean_feed_text(*pending.author); !cleaned.empty()) author = std::move(cleaned);
  }
  const std::string_view trimmed_link = trim_unicode(link_text);
  if (title.empty() && trimmed_link.empty() && summary.empty()) return std::nullopt;
  CompletedItem done;
  done.item.title = std::move(title);
  done.item.link = resolve_link(trimmed_link, feed.url);
  if (published) done.item.published_at = format_rfc3339(*published);
  done.item.summary = std::move(summary);
  done.item.raw_summary = std::move(raw_summary);
  done.item.author = std::move(author);
  done.published = published;
  return done;
}

// The items of one document, completed by whichever thread takes each next.
// Shared with the tasks started for it, which may start after the document
// is done: they then find nothing left and touch nothing else.
struct ItemWork {
  FeedDefinition feed;
  std::vector<PendingFeedItem> pending;
  std::vector<std::optional<CompletedItem>> done;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;  // under mutex
  std::exception_ptr failure;  // under mutex

  void take_part() {
    for (std::size_t i = next.fetch_add(1); i < pending.size(); i = next.fetch_add(1)) {
      std::exception_ptr thrown;
      try {
        done[i] = complete_item(pending[i], feed);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (thrown && !failure) failure = thrown;
      if (++finished == pending.size()) all_done.notify_all();
    }
  }
};

// Below this much item text, waking other threads costs more than it saves.
constexpr std::size_t kSpreadBytes = 32 << 10;
// Threads besides the caller: four feeds are read at once at start-up.
constexpr std::size_t kMaxHelpers = 3;

std::vector<std::optional<CompletedItem>> complete_items(std::vector<PendingFeedItem> pending,
                                                         const FeedDefinition& feed, const TaskSpreader* spread) {
  std::size_t bytes = 0;
  for (const auto& item : pending) bytes += item.description.size() + item.content_encoded.size();
  if (spread == nullptr || !*spread || pending.size() < 2 || bytes < kSpreadBytes) {
    std::vector<std::optional<CompletedItem>> done;
    done.reserve(pending.size());
    for (const auto& item : pending) done.push_back(complete_item(item, feed));
    return done;
  }
  auto work = std::make_shared<ItemWork>();
  work->feed = feed;
  work->pending = std::move(pending);
  work->done.resize(work->pending.size());
  const std::size_t helpers = std::min(work->pending.size() - 1, kMaxHelpers);
  for (std::size_t k = 0; k < helpers; ++k) (*spread)([work] { work->take_part(); });
  work->take_part();
  // Every item left is in the hands of a running task by now.
  std::unique_lock lock(work->mutex);
  work->all_done.wait(lock, [&work] { return work->finished == work->pending.size(); });
  if (work->failure) std::rethrow_exception(work->failure);
  return std::move(work->done);
}

Result<FeedResult> read_feed(const FeedDefinition& feed, std::string_view xml, const TaskSpreader* spread) {
  XmlPullReader reader(xml);
  bool in_item = false;
  std::optional<std::string> channel_title;
  PendingFeedItem pending;
  // Items are completed once the whole document has been read: a document
  // that fails later gives no result anyway, and the items can then be
  // completed side by side.
  std::vector<PendingFeedItem> ended;

  for (;;) {
    auto token = reader.next();
    if (!token) return fail("Failed to parse RSS XML: {}", token.error().message);
    if (token->kind == XmlEvent::Eof) break;
    if (token->kind != XmlEvent::Start && token->kind != XmlEvent::End) continue;
    if (!is_valid_utf8(token->name)) {
      return fail("Invalid UTF-8 in RSS feed: invalid byte in a tag name at byte {}",
                  token->begin + 1 + first_invalid_utf8(token->name));
    }
    const std::string_view local = local_name(token->name);
    if (token->kind == XmlEvent::End) {
      if (local == "item") {
        ended.push_back(std::move(pending));
        pending = PendingFeedItem{};
        in_item = false;
      }
      continue;
    }
    if (local == "item") {
      pending = PendingFeedItem{};
      in_item = true;
      continue;
    }
    if (!is_field(local)) continue;
    auto raw = read_field(reader, xml, *token);
    if (!raw) return fail("Failed to read RSS field {}: {}", local, raw.error().message);
    std::string text = clean_feed_text(trim_unicode(*raw));
    if (in_item) {
      store_field(pending, local, std::move(text));
    } else if (local == "title" && !channel_title && !text.empty()) {
      channel_title = std::move(text);
    }
  }

  std::vector<CompletedItem> completed;
  for (auto& item : complete_items(std::move(ended), feed, spread)) {
    if (item) completed.push_back(std::move(*item));
  }
  std::stable_sort(completed.begin(), completed.end(), [](const CompletedItem& a, const CompletedItem& b) {
    if (a.published && b.published) return *a.published > *b.published;
    if (a.published || b.published) return a.published.has_value();
    return a.item.title < b.item.title;
  });
  FeedResult result;
  result.title = channel_title ? std::move(*channel_title) : feed.label;
  result.items.reserve(completed.size());
  for (auto& done : completed) result.items.push_back(std::move(done.item));
  return result;
}

}  // namespace

Result<FeedResult> parse_feed_xml(const FeedDefinition& feed, std::string_view xml) {
  return read_feed(feed, xml, nullptr);
}

Result<FeedResult> parse_feed_xml(const FeedDefinition& feed, std::string_view xml, const TaskSpreader& spread) {
  return read_feed(feed, xml, &spread);
}

}  // namespace brenk::rss
