# Every outside library the project links, found once. Areas link the
# targets named here; nothing below src/ calls find_package itself.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
# src/ei_json/numbers.cpp replaces the number parsing of RapidJSON's Reader
# with its own, through a specialisation written against 1.1.0's internals;
# another version may lay them out differently.
find_package(RapidJSON 1.1.0 EXACT CONFIG REQUIRED)
# RE2 (news feed patterns) is linked by its plain name; its pkg-config file
# adds nothing but -pthread.
find_library(RE2_LIBRARY re2 REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The loopback stand-ins for outside services (tools/fake_services).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Standalone Asio is header-only.
add_library(brenk_asio INTERFACE)
target_compile_definitions(brenk_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(brenk_asio INTERFACE Threads::Threads)

# The official BLAKE3 C implementation, as Debian ships its sources.
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(GET BLAKE3_DIRS -1 BLAKE3_DIR)
set(BLAKE3_SOURCES ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND BLAKE3_SOURCES
    ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  add_library(brenk_blake3 STATIC ${BLAKE3_SOURCES})
else()
  add_library(brenk_blake3 STATIC ${BLAKE3_SOURCES})
  target_compile_definitions(brenk_blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(brenk_blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(brenk_blake3 PROPERTIES C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")

# The desktop layer (src/platform) and the tools it needs at build time.
if(BRENK_BUILD_PLATFORM)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  find_program(BRENK_NPM npm REQUIRED)
endif()

if(BRENK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(BRENK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
