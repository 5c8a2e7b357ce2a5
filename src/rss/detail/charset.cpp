// src/rss/detail/charset.cpp
#include "rss/detail/charset.h"

#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace brenk::rss::detail {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The iconv name of a charset label, or "" for UTF-8 and unknown labels.
std::string iconv_name(std::string_view label) {
  const std::string l = lower(label);
  if (l.empty() || l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8") return "";
  // The URL standard's encoding table reads all of these as windows-1252.
  for (const char* alias : {"ascii", "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                            "cp1252", "windows-1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100"}) {
    if (l == alias) return "WINDOWS-1252";
  }
  if (l == "utf-16" || l == "utf-16le") return "UTF-16LE";
  if (l == "utf-16be") return "UTF-16BE";
  return std::string(label);
}

// Converts with iconv, turning each undecodable byte (or a cut-off
// sequence at the end) into U+FFFD. None when iconv does not know `from`.
bool convert(std::string_view in, const std::string& from, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(in.size() + in.size() / 2);
  char buffer[16384];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one replacement character per bad code unit.
      out += "\xEF\xBF\xBD";
      const std::size_t unit = from.starts_with("UTF-16") ? 2 : 1;
      const std::size_t skip = std::min(unit, left);
      src += skip;
      left -= skip;
    }
  }
  iconv_close(cd);
  return true;
}

}  // namespace

std::string decode_body(std::string_view body, std::string_view charset) {
  std::string out;
  if (body.starts_with("\xEF\xBB\xBF")) return to_utf8_lossy(body.substr(3));
  if (body.starts_with("\xFF\xFE") && convert(body.substr(2), "UTF-16LE", out)) return out;
  if (body.starts_with("\xFE\xFF") && convert(body.substr(2), "UTF-16BE", out)) return out;
  const std::string name = iconv_name(charset);
  if (!name.empty() && convert(body, name, out)) return out;
  return to_utf8_lossy(body);
}

}  // namespace brenk::rss::detail
