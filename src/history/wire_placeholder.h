// Stand-in for the shared wire words until the records module provides them.
#pragma once

namespace tolvenmarch::history::wire {

enum class Keigo { casual, polite, formal };
enum class TextLang { vi, ja, en };
enum class TermKind { term, person };
enum class Lang { vi, ja };

}  // namespace tolvenmarch::history::wire
