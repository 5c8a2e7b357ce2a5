// src/rss/cache_json.cpp
// The cached JSON form of a feed. Reading is strict and streaming (one pass,
// no document tree): a cached megabyte is served in milliseconds.
#include <bitset>
#include <string>
#include <string_view>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "rss/cache.h"
#include "support/utf8.h"

namespace brenk::rss {
namespace {

// Turns a feed into the JSON text kept in the cache and reads it back. Writing appends to one
// string, field by field, once the text has passed the UTF-8 check. Reading runs rapidjson over
// the text while a handler fills the record from its events: a key sets the awaited field, and the
// next scalar is stored there and clears it. The handler also tracks depth, skipped nesting and
// keys already seen, and nothing resets it as a whole, so each document needs a new one.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Unsigned, because a UTF-8 byte of 0x80 or above may be negative as a plain char and would
    // then pass for a control character below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

// Reads a FeedResult from SAX events. Known keys fill the record; values of
// other keys are skipped whatever their shape.
class FeedResultHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FeedResultHandler> {
 public:
  // The key whose value is awaited: None when no key is pending, Skip when the pending key is
  // unknown.
  enum class Field { None, Title, Items, ItemTitle, ItemLink, ItemPublished, ItemSummary, ItemRaw, ItemAuthor, Skip };

  FeedResult result;
  std::string error;

  // BaseReaderHandler forwards booleans and numbers here, so they are refused as non-strings
  // unless their key is being skipped.
  bool Default() { return value_kind(false, {}); }
  bool Null() { return value_kind(true, {}); }
  // The characters belong to the reader's buffer and last only for this event, so value_kind
  // copies them into the record.
  bool String(const char* s, rapidjson::SizeType length, bool) { return value_kind(false, std::string_view(s, length), true); }

  bool StartObject() {
    // Counts open objects and arrays alike. For an unknown key with the value {"a":[1]}, skip_
    // goes 1, 2, 1, 0.
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0) return depth_ = 1, true;
    if (depth_ == 1 && field_ == Field::Skip) return skip_ = 1, true;
    if (depth_ == 2) {
      // An item of the array.
      result.items.emplace_back();
      // The seen bits belong to one item; left set, the second item's "title" would be a
      // duplicate.
      seen_item_.reset();
      depth_ = 3;
      return true;
    }
    if (depth_ == 3 && field_ == Field::Skip) return skip_ = 1, true;
    return fail_with("expected a string");
  }
  bool EndObject(rapidjson::SizeType) {
    if (skip_ > 0) return end_skip();
    if (depth_ == 3) {
      // Bits 0 to 3 follow the order of kItemRequired. Bits 4 and 5, publishedAt and author, are
      // left out because those keys may be missing.
      for (std::size_t k = 0; k < 4; ++k) {
        if (!seen_item_[k]) return fail_with(std::string("missing field `") + kItemRequired[k] + "`");
      }
      depth_ = 2;
      return true;
    }
    if (depth_ == 1) {
      if (!seen_result_[0]) return fail_with("missing field `title`");
      if (!seen_result_[1]) return fail_with("missing field `items`");
      depth_ = 0;
      done_ = true;
      return true;
    }
    return fail_with("unexpected end of object");
  }
  bool StartArray() {
    if (skip_ > 0) return ++skip_, true;
    if (field_ == Field::Skip) return skip_ = 1, true;
    if (depth_ == 1 && field_ == Field::Items) return depth_ = 2, true;
    return fail_with("unexpected array");
  }
  bool EndArray(rapidjson::SizeType) {
    if (skip_ > 0) return end_skip();
    if (depth_ == 2) {
      depth_ = 1;
      field_ = Field::None;
      return true;
    }
    return fail_with("unexpected end of array");
  }
  bool Key(const char* s, rapidjson::SizeType length, bool) {
    // Keys inside a skipped value must not touch field_ or the seen bits, or a nested "title"
    // could count as a duplicate.
    if (skip_ > 0) return true;
    const std::string_view key(s, length);
    if (depth_ == 1) {
      if (key == "title") return take(seen_result_, 0, Field::Title, key);
      if (key == "items") return take(seen_result_, 1, Field::Items, key);
    } else if (depth_ == 3) {
      if (key == "title") return take(seen_item_, 0, Field::ItemTitle, key);
      if (key == "link") return take(seen_item_, 1, Field::ItemLink, key);
      if (key == "summary") return take(seen_item_, 2, Field::ItemSummary, key);
      if (key == "rawSummary") return take(seen_item_, 3, Field::ItemRaw, key);
      if (key == "publishedAt") return take(seen_item_, 4, Field::ItemPublished, key);
      if (key == "author") return take(seen_item_, 5, Field::ItemAuthor, key);
    }
    field_ = Field::Skip;
    return true;
  }
  bool complete() const { return done_; }

 private:
  static constexpr const char* kItemRequired[] = {"title", "link", "summary", "rawSummary"};

  bool fail_with(std::string text) {
    // The first message wins. Returning false makes rapidjson stop, and feed_result_from_json then
    // reports this text with the offset.
    if (error.empty()) error = std::move(text);
    return false;
  }
  template <std::size_t N>
  bool take(std::bitset<N>& seen, std::size_t index, Field field, std::string_view key) {
    if (seen[index]) return fail_with("duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    field_ = field;
    return true;
  }
  bool end_skip() {
    // field_ stays Skip until the outermost skipped bracket closes; only then is the value over.
    if (--skip_ == 0) field_ = Field::None;
    return true;
  }

  // One scalar value for the current field.
  bool value_kind(bool is_null, std::string_view text, bool is_string = false) {
    if (skip_ > 0) return true;
    const Field field = field_;
    field_ = Field::None;
    if (field == Field::Skip) return true;
    // Catches a scalar placed directly in the items array, such as "items":[1].
    if (depth_ == 2) return fail_with("expected an item object");
    const bool optional = field == Field::ItemPublished || field == Field::ItemAuthor;
    if (!is_string && !(is_null && optional)) return fail_with("invalid type, expected a string");
    // Item fields are set only at depth 3, after StartObject has appended an item, so the pointer
    // is not null in the cases that use it.
    auto* item = result.items.empty() ? nullptr : &result.items.back();
    switch (field) {
      case Field::Title: result.title = text; break;
      case Field::ItemTitle: item->title = text; break;
      case Field::ItemLink: item->link = text; break;
      case Field::ItemSummary: item->summary = text; break;
      case Field::ItemRaw: item->raw_summary = text; break;
      case Field::ItemPublished:
        if (is_null) item->published_at.reset();
        else item->published_at = std::string(text);
        break;
      case Field::ItemAuthor:
        if (is_null) item->author.reset();
        else item->author = std::string(text);
        break;
      default: return fail_with("unexpected value");
    }
    return true;
  }

  int depth_ = 0;  // 0 outside, 1 in the result, 2 in items, 3 in an item
  int skip_ = 0;   // nesting inside a skipped value
  bool done_ = false;
  Field field_ = Field::None;
  std::bitset<2> seen_result_;
  std::bitset<6> seen_item_;
};

}  // namespace

Result<std::string> feed_result_to_json(const FeedResult& result) {
  std::string out;
  std::size_t size = result.title.size() + 32;
  for (const auto& item : result.items) {
    size += item.title.size() + item.link.size() + item.summary.size() + item.raw_summary.size() + 128;
  }
  // An eighth extra leaves room for escapes: an 8-byte title without items gives 40 + 5 = 45. A
  // low estimate costs only a reallocation.
  out.reserve(size + size / 8);
  auto check = [](std::string_view text) { return is_valid_utf8(text); };
  if (!check(result.title)) return fail("Cannot serialize RSS feed for cache: title is not UTF-8");
  out += "{\"title\":";
  append_json_string(out, result.title);
  out += ",\"items\":[";
  bool first = true;
  for (const auto& item : result.items) {
    // Checked before the item is appended; a failure drops the whole text, so no partial feed is
    // returned.
    if (!check(item.title) || !check(item.link) || !check(item.summary) || !check(item.raw_summary) ||
        !check(item.published_at.value_or("")) || !check(item.author.value_or(""))) {
      return fail("Cannot serialize RSS feed for cache: an item's text is not UTF-8");
    }
    if (!first) out.push_back(',');
    first = false;
    out += "{\"title\":";
    append_json_string(out, item.title);
    out += ",\"link\":";
    append_json_string(out, item.link);
    out += ",\"publishedAt\":";
    append_optional(out, item.published_at);
    out += ",\"summary\":";
    append_json_string(out, item.summary);
    out += ",\"rawSummary\":";
    append_json_string(out, item.raw_summary);
    out += ",\"author\":";
    append_optional(out, item.author);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

Result<FeedResult> feed_result_from_json(std::string_view json) {
  FeedResultHandler handler;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(json.data(), json.size());
  // Validates the UTF-8 of every string; nothing may follow the object.
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;
  const auto parsed = reader.Parse<kFlags>(stream, handler);
  if (parsed.IsError()) {
    // When the handler stopped the parse, rapidjson's own code says only that parsing was
    // terminated, so the handler's message goes first.
    if (!handler.error.empty()) return fail("{} at byte {}", handler.error, parsed.Offset());
    return fail("{} at byte {}", rapidjson::GetParseError_En(parsed.Code()), parsed.Offset());
  }
  // Only white space may follow.
  for (std::size_t i = stream.Tell(); i < json.size(); ++i) {
    const char c = json[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return fail("trailing characters at byte {}", i);
  }
  if (!handler.complete()) return fail("expected an object");
  return std::move(handler.result);
}

}  // namespace brenk::rss
