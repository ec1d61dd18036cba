#include "records/wire.h"

#include <cctype>

namespace tolvenmarch::records {
namespace {

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

template <WireEnum E>
void append_typescript(std::string& out) {
  std::string_view name = WireWords<E>::name;
  std::string list_name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])))) +
                          std::string(name.substr(1)) + "Words";
  std::string quoted;
  for (std::string_view w : WireWords<E>::words) {
    if (!quoted.empty()) quoted += ", ";
    quoted += '"';
    quoted += w;
    quoted += '"';
  }
  out += "export const " + list_name + " = [" + quoted + "] as const;\n";
  out += "export type " + std::string(name) + " = (typeof " + list_name + ")[number];\n\n";
}

}  // namespace

std::string debug_name(AiErrorKind kind) { return camel_case(word(kind)); }

std::string wire_typescript() {
  std::string out =
      "// The wire words shared with the program, made from its word table (src/records/wire.h)\n"
      "// by `cmake --build --preset default --target wire_ts`. Do not edit by hand.\n\n";
#define TOLVENMARCH_APPEND(Name, LIST) append_typescript<Name>(out);
  TOLVENMARCH_WIRE_ENUMS(TOLVENMARCH_APPEND)
#undef TOLVENMARCH_APPEND
  out.pop_back();  // one line feed at the end
  return out;
}

}  // namespace tolvenmarch::records
