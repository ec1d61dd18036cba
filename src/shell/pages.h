// The pages: served from the bundle embedded in the program, on the scheme "tolvenmarch"
// (tolvenmarch://app/index.html), registered secure and CORS-enabled, each response with its MIME
// type and a strict Content-Security-Policy. Files are decoded per request. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::shell {

inline constexpr std::string_view kPageScheme = "tolvenmarch";
inline constexpr std::string_view kPageOrigin = "tolvenmarch://app";

// Scripts and styles from the bundle only (inline styles allowed for the page framework), no frames,
// no plugins, no form posts, network calls only to the bundle.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

struct PageFile {
  std::string body;
  std::string mime;
};

// The file at `path` ("/index.html" or "index.html"; "/" and "" give index.html; a query or
// fragment is ignored). Fails with "page not found: {path}" for anything not in the bundle.
Result<PageFile> load_page(std::string_view path);

// The MIME type for a file name, by its extension; "application/octet-stream" when unknown.
std::string mime_type(std::string_view path);

// The address of a bundle page: kPageOrigin + "/" + path.
std::string page_address(std::string_view path);

}  // namespace tolvenmarch::shell
