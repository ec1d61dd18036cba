/*
 * Turns a requested path into a file from the embedded bundle: the path is normalised, looked up
 * in the table, given a MIME type by its suffix and decompressed with Brotli into a new string.
 * The table is only read and nothing is cached, so calls share no mutable state.
 */
#include "shell/pages.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/page_bundle.h"

namespace tolvenmarch::shell {

namespace {

// A linear search for an exact, case-sensitive match; null when there is none.
const EmbeddedPage* find_page(std::string_view path) {
  for (std::size_t i = 0; i < kEmbeddedPageCount; ++i) {
    if (path == kEmbeddedPages[i].path) return &kEmbeddedPages[i];
  }
  return nullptr;
}

}  // namespace

std::string mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Suffixes are compared whole and with their case, so "a.json" does not match ".js" and "A.PNG"
  // gets the fallback type.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

Result<PageFile> load_page(std::string_view path) {
  const std::string_view asked = path;
  // Cuts at whichever mark comes first: "/a.html?x#y" has them at 7 and 9, leaving "/a.html". A
  // missing mark gives npos, the largest value, so the minimum ignores it.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const EmbeddedPage* page = find_page(path);
  if (!page) return fail(fmt::format("page not found: {}", asked));
  PageFile file;
  file.mime = mime_type(path);
  file.body.resize(page->size);
  // Passed in as the buffer's capacity and set by the decoder to the bytes written; a count other
  // than the recorded size is a failure too.
  std::size_t decoded = page->size;
  if (page->size > 0 &&
      (BrotliDecoderDecompress(page->brotli_size, page->brotli, &decoded,
                               reinterpret_cast<uint8_t*>(file.body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
       decoded != page->size)) {
    return fail(fmt::format("page could not be decoded: {}", path));
  }
  return file;
}

std::string page_address(std::string_view path) { return fmt::format("{}/{}", kPageOrigin, path); }

}  // namespace tolvenmarch::shell
