// tools/pack_assets/pack_assets.cpp
//
// Packs the front end's build output into the executable:
//   pack_assets <dist dir> <output dir>
// writes embedded_assets.bin (every file as one raw Brotli stream, back to
// back), embedded_assets.S (pulls the blob in with .incbin, so no compiler
// has to parse megabytes of array literals) and embedded_assets.cpp (the
// perfect-hash table over the request paths).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>

#include "assets/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  fs::path path;
  std::string compressed;
};

bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".css", ".svg", ".json", ".txt", ".mjs"}) {
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return true;
  }
  return false;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& data, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// C++ string literal of arbitrary bytes (keys may hold blanks and UTF-8).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack_assets <dist dir> <output dir>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const fs::path out_dir = argv[2];
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      files.push_back({"/" + fs::relative(entry.path(), dist).generic_string(), entry.path(), {}});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const unsigned thread_count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < thread_count; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < files.size();) {
          try {
            files[i].compressed = compress(read_all(files[i].path), is_text(files[i].key));
          } catch (...) {
            std::lock_guard lock(failure_mutex);
            failure = std::current_exception();
          }
        }
      });
    }
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);

    std::vector<std::string_view> keys;
    for (const auto& file : files) keys.push_back(file.key);
    const auto hash = brenk::assets::build_perfect_hash(keys);
    fs::create_directories(out_dir);
    const fs::path blob_path = fs::absolute(out_dir / "embedded_assets.bin");
    std::vector<std::uint32_t> offsets;
    {
      std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
      std::uint64_t offset = 0;
      for (const auto& file : files) {
        offsets.push_back(static_cast<std::uint32_t>(offset));
        blob.write(file.compressed.data(), static_cast<std::streamsize>(file.compressed.size()));
        offset += file.compressed.size();
        if (offset > UINT32_MAX) throw std::runtime_error("assets exceed 4 GiB");
      }
      if (!blob) throw std::runtime_error("cannot write " + blob_path.string());
    }
    {
      std::ofstream asm_file(out_dir / "embedded_assets.S", std::ios::trunc);
      asm_file << "    .section .rodata\n"
                  "    .global brenk_embedded_assets_blob\n"
                  "    .type brenk_embedded_assets_blob, @object\n"
                  "    .balign 16\n"
                  "brenk_embedded_assets_blob:\n"
                  "    .incbin \"" << blob_path.string() << "\"\n"
                  "    .byte 0\n"
                  "    .size brenk_embedded_assets_blob, . - brenk_embedded_assets_blob\n"
                  "    .section .note.GNU-stack,\"\",@progbits\n";
    }
    {
      std::ofstream cpp(out_dir / "embedded_assets.cpp", std::ios::trunc);
      cpp << "// Generated by pack_assets from the front end's build output. Do not edit.\n"
             "#include \"assets/assets.h\"\n\n"
             "extern \"C\" const std::uint8_t brenk_embedded_assets_blob[];\n\n"
             "namespace brenk::assets {\nnamespace {\n\n";
      cpp << "constexpr PackedAsset kSlots[] = {\n";
      for (int file : hash.slots) {
        if (file < 0) {
          cpp << "    {{}, 0, 0},\n";
        } else {
          cpp << "    {" << literal(files[file].key) << ", " << offsets[file] << "u, "
              << files[file].compressed.size() << "u},\n";
        }
      }
      if (hash.slots.empty()) cpp << "    {{}, 0, 0},\n";
      cpp << "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
      for (std::size_t i = 0; i < hash.displacements.size(); ++i) {
        cpp << (i % 12 == 0 ? "\n    " : " ") << hash.displacements[i] << "u,";
      }
      if (hash.displacements.empty()) cpp << "0u";
      cpp << "\n};\n\n}  // namespace\n\n"
             "const AssetTable& embedded_assets() {\n"
             "  static const AssetTable table{\n"
             "      std::span<const PackedAsset>(kSlots, "
          << hash.slots.size() << "),\n"
             "      std::span<const std::uint32_t>(kDisplacements, "
          << hash.displacements.size() << "),\n"
             "      brenk_embedded_assets_blob};\n"
             "  return table;\n}\n\n}  // namespace brenk::assets\n";
    }
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.compressed.size();
    std::cout << "pack_assets: " << files.size() << " files, " << total << " bytes compressed\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
  }
}
