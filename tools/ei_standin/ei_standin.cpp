// tools/ei_standin/ei_standin.cpp
//
// GuildWars2EliteInsights-CLI stand-in: a small native program that behaves,
// from the outside, like the Elite Insights command-line parser, so that the
// whole processing pipeline can be tested against a real child process on a
// machine without .NET. It is a test tool and is never installed for users.
//
// Usage:  GuildWars2EliteInsights-CLI [-c <config>] <log> [<log> ...]
//
// It reads the key=value configuration, writes the HTML report and the JSON
// output (gzip-compressed when CompressRaw=True) into OutLocation (or beside
// the log when SaveAtOut=True), prints its report on standard output --
// "Parsing Successful - ..." / "Parsing Failure - ..." lines and, per log, a
// final line "Processed - {json}" -- and exits 0.
//
// Output names: <stem>_standin_kill.html and <stem>_standin_kill.json[.gz],
// where <stem> is the log's file name without ".zevtc", ".evtc" or
// ".evtc.zip". With HtmlExternalScripts=True the HTML links
// ei-standin.css and ei-standin.js by file:// URL and those two files are
// written into HtmlExternalScriptsPath (OutLocation when empty) unless they
// exist already.
//
// Environment switches (all optional; applied in this order):
//   EI_STANDIN_RECORD=<file>    append one JSON line per run to <file>:
//                               {"argv":[...],"cwd":"...","configPath":"...",
//                                "configText":"...","config":{key:value...},
//                                "env":{"DOTNET_CLI_TELEMETRY_OPTOUT":...}}
//   EI_STANDIN_MEMORY_MB=<n>    allocate and touch n MiB, held until exit
//   EI_STANDIN_STDERR=<text>    print <text> and a line break on stderr
//   EI_STANDIN_DELAY_MS=<n>     sleep n ms before doing the work
//   EI_STANDIN_SIGKILL=1        kill itself with SIGKILL
//   EI_STANDIN_HANG=1           sleep until killed (gives up after 600 s or
//                               when its parent process has gone, so that a
//                               failed test leaves no orphan behind)
//   EI_STANDIN_EXIT_CODE=<n>    print a failure line, write nothing, exit n
//   EI_STANDIN_PARSE_FAIL=<msg> report parsed:false with status <msg>
//                               ("1" or empty: "Fight is too short: 1500 < 2200")
//   EI_STANDIN_NO_OUTPUT=1      write no files and report no generated files
//   EI_STANDIN_REPORT_DIR=<dir> write the outputs as usual but report them
//                               under <dir> in generatedFiles
//   EI_STANDIN_JSON=<file>      write this JSON document (plain or gzip) as the
//                               JSON output instead of the built-in one
//   EI_STANDIN_DPS_REPORT=ok|fail|429
//                               outcome of a dps.report upload when the
//                               configuration asks for one (default ok);
//                               429 prints "429 Too Many Requests"
//   EI_STANDIN_DPS_REPORT_LINK=<url>  link reported by a successful upload
//                               (default https://dps.report/sTnd-<stem>)
//   EI_STANDIN_WINGMAN=ok|fail|refused
//                               outcome of a Wingman upload when the
//                               configuration asks for one (default ok)
//
// Start-up has to stay cheap (the pipeline benchmark counts the stand-in's
// own time per log), so this uses stdio and zlib only.

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Config = std::vector<std::pair<std::string, std::string>>;

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value;
}

bool env_on(const char* name) {
  const char* value = env(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

bool read_whole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool write_whole(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

bool is_gzip(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

// zlib with windowBits 15+16 reads and writes the gzip wrapper (RFC 1952).
bool gzip_bytes(std::string_view in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool gunzip_bytes(std::string_view in, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return false;
    }
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return false;  // truncated input
    }
  }
  inflateEnd(&zs);
  return true;
}

Config parse_config(const std::string& text) {
  Config config;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    config.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return config;
}

const std::string* lookup(const Config& config, std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : config) {
    if (k == key) found = &v;  // a later line wins
  }
  return found;
}

// Booleans are read without regard to case: the configuration writes some in
// capitals ("True") and some in lower case ("true").
bool config_bool(const Config& config, std::string_view key, bool fallback) {
  const std::string* value = lookup(config, key);
  if (value == nullptr) return fallback;
  if (strcasecmp(value->c_str(), "true") == 0) return true;
  if (strcasecmp(value->c_str(), "false") == 0) return false;
  return fallback;
}

std::string config_text(const Config& config, std::string_view key) {
  const std::string* value = lookup(config, key);
  return value == nullptr ? std::string() : *value;
}

void record_run(const char* record_path, int argc, char** argv, const std::string& config_path,
                const std::string& raw_config, const Config& config) {
  std::string line = "{\"argv\":[";
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ',';
    append_json_string(line, argv[i]);
  }
  line += "],\"cwd\":";
  char cwd[4096];
  append_json_string(line, getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
  line += ",\"configPath\":";
  append_json_string(line, config_path);
  line += ",\"configText\":";
  append_json_string(line, raw_config);
  line += ",\"config\":{";
  bool first = true;
  for (const auto& [k, v] : config) {
    if (!first) line += ',';
    first = false;
    append_json_string(line, k);
    line += ':';
    append_json_string(line, v);
  }
  line += "},\"env\":{\"DOTNET_CLI_TELEMETRY_OPTOUT\":";
  if (const char* opt_out = env("DOTNET_CLI_TELEMETRY_OPTOUT")) append_json_string(line, opt_out);
  else line += "null";
  line += "}}\n";
  // Parallel runs append to the same file: one locked write per record.
  int fd = ::open(record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "stand-in: cannot open record file %s: %s\n", record_path, std::strerror(errno));
    return;
  }
  ::flock(fd, LOCK_EX);
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

void hold_memory(long megabytes) {
  if (megabytes <= 0) return;
  size_t bytes = static_cast<size_t>(megabytes) * 1024 * 1024;
  // Leaked on purpose: the memory stays resident until the process ends.
  // Written through a volatile pointer, or the compiler drops the unused
  // block and the pages are never touched.
  volatile char* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return;
  long page = sysconf(_SC_PAGESIZE);
  for (size_t i = 0; i < bytes; i += static_cast<size_t>(page)) block[i] = 1;
}

[[noreturn]] void hang() {
  pid_t parent = getppid();
  for (int i = 0; i < 6000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (getppid() != parent) break;
  }
  _exit(3);
}

std::string file_name_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool ends_with_icase(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         strcasecmp(text.c_str() + text.size() - suffix.size(), std::string(suffix).c_str()) == 0;
}

std::string log_stem(const std::string& log_path) {
  std::string name = file_name_of(log_path);
  for (std::string_view ext : {".evtc.zip", ".zevtc", ".evtc"}) {
    if (ends_with_icase(name, ext)) return name.substr(0, name.size() - ext.size());
  }
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return join_path(cwd, path);
}

std::string file_url(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute(path)) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string time_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +00:00", &tm);
  return buf;
}

// A small report with every root key the pipeline stores. The fight ends at
// the log's modification time, so a freshly written log counts as recent.
std::string builtin_json(const std::string& log_path) {
  struct stat st{};
  std::time_t end = ::stat(log_path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
  std::time_t start = end - 95;
  std::string json;
  json.reserve(4096);
  json += "{\"eliteInsightsVersion\":\"3.0.0.0-standin\",\"triggerId\":15438,\"eiEncounterID\":131329,"
          "\"eiLogID\":15438,\"fightName\":\"Vale Guardian\",\"fightIcon\":\"\",\"arcVersion\":\"EVTC20240612\","
          "\"arcRevision\":1,\"gW2Build\":160000,\"language\":\"English\",\"languageId\":0,"
          "\"recordedBy\":\"Standin Recorder\",\"recordedAccountBy\":\"Recorder.1234\",";
  json += "\"timeStart\":" + json_string(time_text(start)) + ",\"timeEnd\":" + json_string(time_text(end)) +
          ",\"timeStartStd\":" + json_string(time_text(start)) + ",\"timeEndStd\":" + json_string(time_text(end)) +
          ",";
  json += "\"duration\":\"01m 35s 000ms\",\"durationMS\":95000,\"logStartOffset\":0,\"success\":true,"
          "\"isCM\":false,\"isLegendaryCM\":false,\"isLateStart\":false,\"missingPreEvent\":false,"
          "\"anonymous\":false,\"detailedWvW\":false,\"targetless\":false,\"fractalScale\":0,"
          "\"presentFractalInstabilities\":[],\"presentInstanceBuffs\":[],\"uploadLinks\":[],"
          "\"targets\":[{\"id\":15438,\"name\":\"Vale Guardian\",\"totalHealth\":22021440,"
          "\"healthPercentBurned\":100.0,\"finalHealth\":0,\"firstAware\":0,\"lastAware\":95000}],"
          "\"phases\":[{\"name\":\"Full Fight\",\"start\":0,\"end\":95000,\"targets\":[0],\"subPhases\":[]}],"
          "\"players\":[";
  json += "{\"account\":\"Recorder.1234\",\"name\":\"Standin Recorder\",\"profession\":\"Firebrand\","
          "\"group\":1,\"guildID\":\"4BBB52AA-D768-4FC6-8EDE-C299F2822F0F\",\"hasCommanderTag\":true,"
          "\"friendlyNPC\":false,\"notInSquad\":false,\"healing\":0,\"toughness\":0,\"concentration\":0,"
          "\"condition\":0,\"dpsAll\":[{\"dps\":12000,\"damage\":1140000,\"powerDamage\":1000000,"
          "\"condiDamage\":140000,\"breakbarDamage\":120.5}],\"defenses\":[{\"damageTaken\":30000,"
          "\"damageBarrier\":1000,\"blockedCount\":2,\"conditionCleanses\":1,\"deadCount\":0,\"downCount\":1,"
          "\"dodgeCount\":4,\"evadedCount\":3}],\"support\":[{\"resurrects\":1}],"
          "\"buffUptimesActive\":[{\"id\":1187,\"buffData\":[{\"uptime\":50.0,\"generation\":25.0}]}]},";
  json += "{\"account\":\"Second.5678\",\"name\":\"Standin Second\",\"profession\":\"Virtuoso\","
          "\"group\":1,\"guildID\":\"\",\"hasCommanderTag\":false,\"friendlyNPC\":false,\"notInSquad\":false,"
          "\"healing\":0,\"toughness\":0,\"concentration\":0,\"condition\":0,"
          "\"dpsAll\":[{\"dps\":30000,\"damage\":2850000,\"powerDamage\":2800000,\"condiDamage\":50000,"
          "\"breakbarDamage\":300.0}],\"defenses\":[{\"damageTaken\":12000,\"damageBarrier\":0,"
          "\"blockedCount\":0,\"conditionCleanses\":0,\"deadCount\":0,\"downCount\":0,\"dodgeCount\":2,"
          "\"evadedCount\":1}],\"support\":[{\"resurrects\":0}],\"buffUptimesActive\":[]}";
  json += "]}";
  return json;
}

constexpr const char* kCss = "body{font-family:sans-serif}\n";
constexpr const char* kJs = "window.eiStandin=true;\n";

std::string html_report(const std::string& log_path, bool external, const std::string& assets_dir) {
  std::string html =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Vale Guardian</title>\n";
  if (external) {
    html += "<link rel=\"stylesheet\" href=\"" + file_url(join_path(assets_dir, "ei-standin.css")) + "\">\n";
    html += "<script src=\"" + file_url(join_path(assets_dir, "ei-standin.js")) + "\"></script>\n";
  } else {
    html += std::string("<style>") + kCss + "</style>\n<script>" + kJs + "</script>\n";
  }
  html += "</head>\n<body>\n<h1>Vale Guardian</h1>\n<p>Stand-in report of ";
  for (char c : file_name_of(log_path)) {
    if (c == '<') html += "&lt;";
    else if (c == '>') html += "&gt;";
    else if (c == '&') html += "&amp;";
    else html += c;
  }
  html += "</p>\n</body>\n</html>\n";
  return html;
}

struct Outcome {
  bool parsed = true;
  std::string status;
  std::vector<std::string> generated;
  bool dps_tentative = false;
  bool dps_failed = false;
  std::string dps_link;
  bool wingman_tentative = false;
  bool wingman_failed = false;
  bool wingman_refused = false;
};

void print_processed(const std::string& log_path, const Outcome& outcome) {
  std::string line = "Processed - {\"fileName\":";
  append_json_string(line, log_path);
  line += ",\"parsed\":";
  line += outcome.parsed ? "true" : "false";
  line += ",\"status\":";
  append_json_string(line, outcome.status);
  line += ",\"generatedFiles\":[";
  for (size_t i = 0; i < outcome.generated.size(); ++i) {
    if (i > 0) line += ',';
    append_json_string(line, outcome.generated[i]);
  }
  line += "],\"dpsReportUploadTentative\":";
  line += outcome.dps_tentative ? "true" : "false";
  line += ",\"dpsReportUploadFailed\":";
  line += outcome.dps_failed ? "true" : "false";
  line += ",\"dpsReportLink\":";
  if (outcome.dps_link.empty()) line += "null";
  else append_json_string(line, outcome.dps_link);
  line += ",\"wingmanUploadTentative\":";
  line += outcome.wingman_tentative ? "true" : "false";
  line += ",\"wingmanUploadFailed\":";
  line += outcome.wingman_failed ? "true" : "false";
  line += ",\"wingmanUploadRefused\":";
  line += outcome.wingman_refused ? "true" : "false";
  line += "}\n";
  std::fputs(line.c_str(), stdout);
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the outputs of one log; false with `why` set on failure.
bool write_outputs(const std::string& log_path, const Config& config, Outcome& outcome, std::string& why) {
  if (env_on("EI_STANDIN_NO_OUTPUT")) return true;
  bool save_html = config_bool(config, "SaveOutHTML", true);
  bool save_json = config_bool(config, "SaveOutJSON", false);
  if (!save_html && !save_json) return true;

  std::string out_dir = config_bool(config, "SaveAtOut", true) ? dir_of(log_path) : config_text(config, "OutLocation");
  if (out_dir.empty() || !is_directory(out_dir)) {
    why = "Output location '" + out_dir + "' does not exist";
    return false;
  }
  const char* report_dir = env("EI_STANDIN_REPORT_DIR");
  auto reported = [&](const std::string& written) {
    return report_dir != nullptr ? join_path(report_dir, file_name_of(written)) : written;
  };
  std::string base = join_path(out_dir, log_stem(log_path) + "_standin_kill");

  if (save_html) {
    bool external = config_bool(config, "HtmlExternalScripts", false);
    std::string assets_dir = config_text(config, "HtmlExternalScriptsPath");
    if (assets_dir.empty()) assets_dir = out_dir;
    // The shared scripts are written once: rewriting them for every log
    // costs a flush per file on ext4 (a truncated file that is written again
    // is flushed on close), which would swamp the pipeline benchmark.
    for (const auto& [name, content] : {std::pair{"ei-standin.css", kCss}, std::pair{"ei-standin.js", kJs}}) {
      std::string path = join_path(assets_dir, name);
      if (external && ::access(path.c_str(), F_OK) != 0 && !write_whole(path, content)) {
        why = "Cannot write external scripts into '" + assets_dir + "': " + std::strerror(errno);
        return false;
      }
    }
    std::string path = base + ".html";
    if (!write_whole(path, html_report(log_path, external, assets_dir))) {
      why = "Cannot write '" + path + "': " + std::strerror(errno);
      return false;
    }
    outcome.generated.push_back(reported(path));
  }
  if (save_json) {
    bool compress = config_bool(config, "CompressRaw", false);
    std::string document;
    if (const char* source = env("EI_STANDIN_JSON"); source != nullptr && *source != '\0') {
      if (!read_whole(source, document)) {
        why = std::string("Cannot read EI_STANDIN_JSON '") + source + "': " + std::strerror(errno);
        return false;
      }
    } else {
      document = builtin_json(log_path);
    }
    std::string bytes;
    if (compress == is_gzip(document)) {
      bytes = std::move(document);
    } else if (compress) {
      if (!gzip_bytes(document, bytes)) {
        why = "Cannot compress the JSON output";
        return false;
      }
    } else if (!gunzip_bytes(document, bytes)) {
      why = "Cannot decompress EI_STANDIN_JSON";
      return false;
    }
    std::string path = base + (compress ? ".json.gz" : ".json");
    if (!write_whole(path, bytes)) {
      why = "Cannot write '" + path + "': " + std::strerror(errno);
      return false;
    }
    outcome.generated.push_back(reported(path));
  }
  return true;
}

void upload(const std::string& log_path, const Config& config, Outcome& outcome) {
  if (config_bool(config, "UploadToDPSReports", false)) {
    outcome.dps_tentative = true;
    const char* mode = env("EI_STANDIN_DPS_REPORT");
    std::string how = mode != nullptr ? mode : "ok";
    if (how == "429") {
      outcome.dps_failed = true;
      std::puts("DPS Reports: upload failed - 429 Too Many Requests");
    } else if (how == "fail") {
      outcome.dps_failed = true;
      std::puts("DPS Reports: upload failed - 500 Internal Server Error");
    } else {
      const char* link = env("EI_STANDIN_DPS_REPORT_LINK");
      outcome.dps_link = link != nullptr ? link : "https://dps.report/sTnd-" + log_stem(log_path);
      std::printf("DPS Reports: %s\n", outcome.dps_link.c_str());
    }
  }
  if (config_bool(config, "UploadToWingman", false)) {
    outcome.wingman_tentative = true;
    const char* mode = env("EI_STANDIN_WINGMAN");
    std::string how = mode != nullptr ? mode : "ok";
    if (how == "fail") {
      outcome.wingman_failed = true;
      std::puts("Wingman: upload failed");
    } else if (how == "refused") {
      outcome.wingman_refused = true;
      std::puts("Wingman: upload refused");
    } else {
      std::puts("Wingman: upload successful");
    }
  }
}

void process_log(const std::string& log_path, const Config& config) {
  auto started = std::chrono::steady_clock::now();
  std::printf("Parsing %s\n", log_path.c_str());
  Outcome outcome;
  std::string why;
  if (::access(log_path.c_str(), R_OK) != 0) {
    why = "Could not find file '" + log_path + "'";
  } else if (const char* fail = env("EI_STANDIN_PARSE_FAIL"); fail != nullptr) {
    why = (*fail == '\0' || std::strcmp(fail, "1") == 0) ? "Fight is too short: 1500 < 2200" : fail;
  } else if (write_outputs(log_path, config, outcome, why)) {
    upload(log_path, config, outcome);
  }
  if (!why.empty()) {
    outcome = Outcome{};
    outcome.parsed = false;
    outcome.status = why;
    std::printf("Parsing Failure - %s: %s\n", log_path.c_str(), why.c_str());
  } else {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    outcome.status = "Parsing Successful";
    std::printf("Parsing Successful - %s: %lld ms\n", log_path.c_str(), static_cast<long long>(ms.count()));
    for (const auto& file : outcome.generated) std::printf("Generated: %s\n", file.c_str());
  }
  print_processed(log_path, outcome);
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc && config_path.empty()) {
      config_path = argv[++i];
    } else {
      logs.emplace_back(argv[i]);
    }
  }

  std::string raw_config;
  if (!config_path.empty() && !read_whole(config_path, raw_config)) {
    std::fprintf(stderr, "Error: cannot read configuration file '%s': %s\n", config_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Config config = parse_config(raw_config);

  if (const char* record = env("EI_STANDIN_RECORD"); record != nullptr && *record != '\0') {
    record_run(record, argc, argv, config_path, raw_config, config);
  }
  if (const char* mb = env("EI_STANDIN_MEMORY_MB")) hold_memory(std::atol(mb));
  if (const char* text = env("EI_STANDIN_STDERR")) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  }
  if (const char* delay = env("EI_STANDIN_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(delay)));
  }
  std::fflush(stdout);
  if (env_on("EI_STANDIN_SIGKILL")) ::kill(::getpid(), SIGKILL);
  if (env_on("EI_STANDIN_HANG")) hang();
  if (const char* code = env("EI_STANDIN_EXIT_CODE"); code != nullptr && *code != '\0') {
    std::printf("Parsing Failure - stand-in told to exit with %s\n", code);
    std::fflush(stdout);
    return std::atoi(code);
  }
  if (logs.empty()) {
    std::fputs("Usage: GuildWars2EliteInsights-CLI [-c <config>] <log> [<log> ...]\n", stderr);
    return 1;
  }
  for (const auto& log : logs) process_log(log, config);
  std::fflush(stdout);
  return 0;
}
