// Unicode helpers on UTF-8 strings (ICU underneath): white-space trim, whole-string lower-casing,
// code-point counting and cutting, lossy decoding, character classes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvenmarch::unicode {

// Removes leading and trailing Unicode White_Space (U+3000 and U+00A0 included). Input must be UTF-8.
std::string trim(std::string_view text);

// Lower-cases the whole string with the root locale's full mappings (final sigma included).
std::string to_lower(std::string_view text);

// Number of code points in valid UTF-8.
std::size_t code_points(std::string_view text);

// The first `count` code points of valid UTF-8 (the whole text when it is shorter).
std::string cut(std::string_view text, std::size_t count);

// The first `units` UTF-16 code units of valid UTF-8, as a fixed UTF-16 buffer would hold them: a
// character outside the Basic Multilingual Plane whose pair would be split ends the text as U+FFFD.
std::string cut_utf16(std::string_view text, std::size_t units);

// Decodes bytes as UTF-8, replacing each maximal invalid sequence with U+FFFD.
std::string from_lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Decodes UTF-8 into code points; each maximal invalid sequence becomes U+FFFD, as in from_lossy.
std::u32string to_u32(std::string_view text);

// Byte-for-byte equality with ASCII letters compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

bool is_alphabetic(char32_t c);   // Unicode Alphabetic property
bool is_numeric(char32_t c);      // general categories Nd, Nl, No
bool is_white_space(char32_t c);  // Unicode White_Space property

}  // namespace tolvenmarch::unicode
