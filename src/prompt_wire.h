// Stand-ins for the shared wire words the prompt reads, until the shared records are in place.
#pragma once

#include <string_view>

namespace tolvenmarch {

enum class Direction { ja_vi, vi_ja, ja_en, vi_en, en_vi, en_ja, review_ja, review_vi, writing_advice };
enum class Keigo { casual, polite, formal };

inline std::string_view keigo_word(Keigo keigo) {
  switch (keigo) {
    case Keigo::casual:
      return "casual";
    case Keigo::polite:
      return "polite";
    case Keigo::formal:
      return "formal";
  }
  return "polite";
}

}  // namespace tolvenmarch
