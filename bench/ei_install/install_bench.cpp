// bench/ei_install/install_bench.cpp
// Figures of the parser's installation and the self-update, each beside the
// tool it is compared with:
//   - find_ei_executable and ei_info per call;
//   - unpacking a generated 150 MB, 20,000-file source archive against
//     `bsdtar -xf`, and the recursive copy of the tree against `cp -r`;
//   - a 400 MiB download over loopback into a file (rate, growth of RSS);
//   - the minisign check of a 200 MB file.
//   build/bench/ei_install/ei_install_bench [work folder, default /tmp]
// The work folder needs about 1.2 GB free; everything is removed at the end.
#include <sodium.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "app/app.h"
#include "app/services.h"
#include "ei_install/ei_install.h"
#include "ei_process/ei_process.h"
#include "testing/zip_writer.h"
#include "updates/updates.h"

namespace {

using namespace brenk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock never jumps when the system time is set, so a run cannot yield a negative or
// distorted figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory of this process in KiB, or 0 if the status file cannot be read or has no such
// line. Two readings are subtracted to get a growth, so both must come from here.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The search may match only at position 0, which makes it a prefix test. The 6 skips "VmRSS:",
    // and stol passes over the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Reads the clock once around the whole loop, so its cost does not swamp calls of about a
// microsecond. 20,000 calls in 0.05 s give 2.5 us. The count must not be 0, as it is the divisor.
template <class F>
double per_call_us(F f, int calls) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  return seconds_since(start) * 1e6 / calls;
}

// The time includes starting the shell. A failed command is reported but its time is still
// returned, so a ratio printed after a "failed:" line means nothing.
double run_timed(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds_since(start);
}

// Source-like files: text that deflates about 3:1, 7.5 KB on average.
std::vector<testing::ZipEntry> source_archive_entries() {
  // The fixed seed gives the same archive on every run, which keeps figures of different runs
  // comparable.
  std::mt19937 random(7);
  std::vector<testing::ZipEntry> entries;
  const char* words[] = {"public ", "class ", "return ", "var ", "int ", "string ", "foreach ", "(", ") ", "{ ",
                         "} ", "; ", "\n", "Log", "Phase", "Player", "Buff", "Damage", "Target", "0x3F "};
  for (int i = 0; i < 20000; ++i) {
    std::string data;
    // Sizes run from 2,000 to 12,999 bytes, about 7,500 on average; times 20,000 files that makes
    // the 150 MB.
    const std::size_t size = 2000 + random() % 11000;
    while (data.size() < size) {
      data += words[random() % 20];
      // Numbers of up to ten digits after about every fourth word keep the text from deflating
      // much better than real source would.
      if (random() % 4 == 0) data += std::to_string(random());
    }
    // Everything sits under one top folder, with 100 files in each of 200 subfolders: file 4321
    // goes to dir121.
    entries.push_back({"fenwood-GW2-Elite-Insights-Parser-1/dir" + std::to_string(i % 200) + "/file" +
                           std::to_string(i) + ".cs",
                       std::move(data), true});
  }
  return entries;
}

}  // namespace

// Each part runs in its own block, so its buffers and its App are gone before the next part
// starts. Failures are printed and the run goes on.
int main(int argc, char** argv) {
  // The process id keeps parallel runs apart, and it means the clean-up at the end deletes this
  // subfolder, not the folder given by the caller.
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/tmp") / ("ei_install_bench_" + std::to_string(::getpid()));
  fs::create_directories(work);
  std::printf("Figures on a shared, loaded machine; compare within one run.\n");

  {
    app::App app(app::AppPaths::with_dirs(work / "data", work / "config"), std::make_shared<NullEventSink>());
    fs::create_directories(work / "data/EliteInsights");
    // The stream is a temporary, so the script is written out and closed when this statement ends,
    // before its permissions change.
    std::ofstream(work / "data/EliteInsights/GuildWars2EliteInsights-CLI") << ei_install::ei_start_script("/usr/bin/dotnet");
    // A newly created file has no execute bit; owner_all adds it.
    fs::permissions(work / "data/EliteInsights/GuildWars2EliteInsights-CLI", fs::perms::owner_all);
    std::printf("find_ei_executable: %.2f us a call\n",
                per_call_us([&app] { (void)ei_process::find_ei_executable(app); }, 20000));
    std::printf("ei_info (ei_get_info's work): %.2f us a call\n",
                per_call_us([&app] { (void)ei_process::ei_info(app); }, 20000));
  }

  {
    const fs::path archive = work / "source.zip";
    auto entries = source_archive_entries();
    std::uint64_t inflated = 0;
    for (const auto& entry : entries) inflated += entry.data.size();
    testing::write_zip(archive.string(), entries);
    // Drops the 150 MB of file contents, which the archive on disk now holds, before anything is
    // timed.
    entries.clear();
    std::printf("archive: %zu files, %.1f MB inflated, %.1f MB on disk\n", std::size_t(20000), inflated / 1e6,
                fs::file_size(archive) / 1e6);
    fs::create_directories(work / "bsdtar");
    (void)run_timed("sync");
    // bsdtar unpacks into the current directory, hence the cd; the && stops it from unpacking
    // elsewhere if that fails. The sync before it keeps pending writes of the archive from being
    // charged to this first extraction.
    const double bsdtar = run_timed("cd '" + (work / "bsdtar").string() + "' && bsdtar -xf '" + archive.string() + "'");
    auto start = Clock::now();
    auto extracted = ei_install::extract_zip_archive(archive, work / "ours");
    const double ours = seconds_since(start);
    if (!extracted) std::fprintf(stderr, "extract: %s\n", extracted.error().message.c_str());
    std::printf("extract: ours %.2f s, bsdtar -xf %.2f s, ratio %.2f\n", ours, bsdtar, ours / bsdtar);
    // Frees disk space early. The tree in "ours" stays, as the source of both copies below.
    fs::remove_all(work / "bsdtar");
    fs::remove(archive);

    // The target must not exist yet, or cp -r would put the tree one level deeper inside it.
    const double cp = run_timed("cp -r '" + (work / "ours").string() + "' '" + (work / "cp").string() + "'");
    start = Clock::now();
    auto copied = ei_install::copy_dir_recursive(work / "ours", work / "copy");
    const double copy = seconds_since(start);
    if (!copied) std::fprintf(stderr, "copy: %s\n", copied.error().message.c_str());
    std::printf("copy: ours %.2f s, cp -r %.2f s, ratio %.2f\n", copy, cp, copy / cp);
    fs::remove_all(work / "ours");
    fs::remove_all(work / "cp");
    fs::remove_all(work / "copy");
  }

  {
    // The server is a process of its own, so that its copy of the body is
    // not counted in this process's memory.
    const fs::path body = work / "big.bin";
    {
      std::ofstream out(body, std::ios::binary);
      std::string block(1 << 20, 'z');
      for (int i = 0; i < 400; ++i) out << block;
    }
    // The server picks a free port and names it on its first line.
    const fs::path said = work / "server.out";
    // The & lets the shell return while the server runs on, and $! saves its process id for the
    // kill after the download.
    const std::string server = std::string(BRENK_FAKE_SERVICES_PATH) +
                               " --port 0 --content-type /big=application/octet-stream /big=" + body.string() + " >'" +
                               said.string() + "' 2>&1 & echo $! > '" + (work / "server.pid").string() + "'";
    (void)std::system(server.c_str());
    std::string base;
    // Tries up to 600 times, 0.1 s apart, so about a minute. The file is opened anew each time
    // because the server may not have written to it yet.
    for (int i = 0; i < 600 && base.empty(); ++i) {
      std::ifstream in(said);
      std::string word;
      if (in >> word && word == "listening" && in >> word) base = word;
      else ::usleep(100000);
    }
    app::App app(app::AppPaths::with_dirs(work / "data", work / "config"), std::make_shared<NullEventSink>());
    // Read after the App is built, so that its start-up memory does not count as growth.
    const long rss_before = rss_kib();
    int fd = ::open((work / "download.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto start = Clock::now();
    // block_on returns once the fetch is over, so the descriptor can be closed afterwards. The 512
    // MiB limit leaves room for the 400 MiB body.
    auto response = app.runtime().block_on(app::http(app).fetch(http::Request{
        .url = base + "/big",
        .total_timeout = std::chrono::milliseconds(0),
        .max_body_bytes = std::uint64_t(512) << 20,
        .redirects = http::Redirects::None,
        .body_fd = fd}));
    const double took = seconds_since(start);
    ::close(fd);
    // The response is still alive here, so a body held in memory would show up in the growth.
    const long rss_after = rss_kib();
    // The rate counts what reached the file, so a refused or cut-off
    // answer cannot pass for a fast one.
    const std::uint64_t stored = fs::file_size(work / "download.bin");
    // The response is tested first because the second branch reads through it.
    if (!response) std::fprintf(stderr, "download failed: %s\n", response.error().message.c_str());
    else if (!response->ok() || response->body_error || stored != std::uint64_t(400) << 20)
      std::fprintf(stderr, "download failed: %s, %llu bytes stored\n", response->status_text().c_str(),
                   static_cast<unsigned long long>(stored));
    // The rate is in decimal megabytes, the growth in binary ones: 419,430,400 bytes in 0.5 s
    // print as 839 MB/s.
    std::printf("download 400 MiB over loopback into a file: %.0f MB/s, RSS growth %.1f MiB\n",
                static_cast<double>(stored) / took / 1e6, (rss_after - rss_before) / 1024.0);
    (void)std::system(("kill $(cat '" + (work / "server.pid").string() + "')").c_str());
    fs::remove(work / "download.bin");
    fs::remove(body);
  }

  {
    const fs::path file = work / "update.AppImage";
    {
      // The inner block closes the stream, so the whole file is on disk before minisign signs it.
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, 'u');
      for (int i = 0; i < 200; ++i) out << block;
    }
    // -W makes a key without a password, so nothing waits for input. Signing writes the .minisig
    // file beside the signed one.
    const std::string keys = "minisign -G -W -f -p '" + (work / "k.pub").string() + "' -s '" +
                             (work / "k.key").string() + "' >/dev/null 2>&1 && minisign -S -s '" +
                             (work / "k.key").string() + "' -m '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(keys.c_str()) != 0) std::fprintf(stderr, "minisign failed\n");
    std::ifstream pub_in(work / "k.pub");
    std::string pub((std::istreambuf_iterator<char>(pub_in)), {});
    // The whole key file is encoded, comment line included. The length counts a closing NUL, which
    // the resize below removes: 100 bytes need 137, leaving 136 characters.
    std::string b64(sodium_base64_encoded_len(pub.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(pub.data()), pub.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    auto key = updates::parse_public_key(b64);
    std::ifstream data_in(file, std::ios::binary);
    // Loaded before the clock starts, so the figure covers the check and not the disk.
    std::string data((std::istreambuf_iterator<char>(data_in)), {});
    std::ifstream sig_in(file.string() + ".minisig");
    std::string sig((std::istreambuf_iterator<char>(sig_in)), {});
    auto start = Clock::now();
    // If the key did not parse, its error takes the place of the result and is reported below; the
    // printed time then measures no check.
    auto verified = key ? updates::verify_minisign(*key, data, sig) : Status(key.error());
    const double took = seconds_since(start);
    if (!verified) std::fprintf(stderr, "verify: %s\n", verified.error().message.c_str());
    std::printf("signature check of 200 MiB: %.3f s\n", took);
  }
  fs::remove_all(work);
  // The exit code is 0 even after failed steps, so a calling script has to look at stderr.
  return 0;
}
