/*
 * Turns the team's YAML file into a TeamGlossary and keeps the last one loaded. A load that the
 * cache cannot answer opens the file, limits its size, checks its encoding, parses it and walks
 * the nodes from the root through the terms to each field. The first failure ends that walk and
 * becomes the error inside the returned glossary. The cache's mutex guards the kept result and the
 * read counter, but is not held during file work.
 */
#include "glossary/team_glossary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "glossary/yaml_document.h"
#include "settings/settings_store.h"
#include "util/os_error.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace tolvenmarch::team_glossary {

namespace {

// ---- reading the YAML form -------------------------------------------------------------------

using yaml::at;
using yaml::Node;

// `where` is the path of the node, so a message reads like "terms[2].ja: invalid type: ..."; at
// the root it is empty and no colon is written.
std::string prefixed(const std::string& where, const std::string& text) {
  return where.empty() ? text : where + ": " + text;
}

std::string describe(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::scalar: return fmt::format("string \"{}\"", node.text());
    case Node::Kind::sequence: return "sequence";
    case Node::Kind::mapping: return "map";
    case Node::Kind::null: return "unit value";
  }
  // Reached only by a kind outside the cases above; the function must still return a value then.
  return "unit value";
}

Error wrong_type(const std::string& where, const Node& node, std::string_view expected) {
  return prefixed(where, fmt::format("invalid type: {}, expected {}{}", describe(node), expected, at(node.mark())));
}

Result<std::string> read_text(const std::string& where, const Node& node) {
  // A null is not a scalar, so a field written with a null value is refused, even note, which may
  // be left out altogether.
  if (!node.is_scalar()) return fail(wrong_type(where, node, "a string"));
  return std::string(node.text());
}

Result<TermKind> read_kind(const std::string& where, const Node& node) {
  // The word is matched as it stands, without the trimming that the text fields get.
  if (!node.is_scalar()) return fail(wrong_type(where, node, "enum TermKind"));
  if (auto kind = records::from_word<TermKind>(node.text())) return *kind;
  return fail(prefixed(where, fmt::format("unknown variant `{}`, expected `term` or `person`{}", node.text(),
                                          at(node.mark()))));
}

// Walks a mapping's pairs, refusing a repeated key among `known` and skipping unknown keys.
template <class OnKey>
Result<void> each_field(const std::string& where, const Node& map, std::initializer_list<std::string_view> known,
                        OnKey&& on_key) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < map.size(); ++i) {
    Node key_node = map.key(i);
    if (!key_node.is_scalar()) continue;
    const std::string key(key_node.text());
    // Unknown keys leave before the duplicate test, so repeating one is no error.
    if (std::find(known.begin(), known.end(), key) == known.end()) continue;
    if (!seen.insert(key).second) {
      return fail(prefixed(where, fmt::format("duplicate field `{}`{}", key, at(key_node.mark()))));
    }
    // Extends the path for messages: inside "terms[2]" the key ja gives "terms[2].ja", while at
    // the root the key stands alone.
    std::string field_where = where.empty() ? key : where + "." + key;
    if (auto read = on_key(key, field_where, map.value(i)); !read) return read;
  }
  return {};
}

Result<TeamTerm> read_term(const std::string& where, const Node& node) {
  // A null entry passes as a term without fields, so it is reported below as missing `ja` rather
  // than as a wrong type.
  if (!node.is_mapping() && !node.is_null()) return fail(wrong_type(where, node, "struct TeamTerm"));
  TeamTerm term;
  // Presence is noted apart from content: a term without ja fails the whole file, while `ja: ""`
  // passes here and is dropped by read_terms.
  bool has_ja = false;
  bool has_vi = false;
  if (node.is_mapping()) {
    auto read = each_field(where, node, {"ja", "vi", "note", "kind"},
                           [&](const std::string& key, const std::string& field, const Node& value) -> Result<void> {
                             // kind leaves early, so the text reader below sees only ja, vi and
                             // note.
                             if (key == "kind") {
                               auto kind = read_kind(field, value);
                               if (!kind) return fail(kind.error());
                               term.kind = *kind;
                               return {};
                             }
                             auto text = read_text(field, value);
                             if (!text) return fail(text.error());
                             if (key == "ja") has_ja = true, term.ja = unicode::trim(*text);
                             if (key == "vi") has_vi = true, term.vi = unicode::trim(*text);
                             if (key == "note") term.note = unicode::trim(*text);
                             return {};
                           });
    if (!read) return fail(read.error());
  }
  if (!has_ja) return fail(prefixed(where, "missing field `ja`" + at(node.mark())));
  if (!has_vi) return fail(prefixed(where, "missing field `vi`" + at(node.mark())));
  return term;
}

Result<std::vector<TeamTerm>> read_terms(const Node& node) {
  std::vector<TeamTerm> terms;
  // `terms` with a null value means an empty list, not an error.
  if (node.is_null()) return terms;
  if (!node.is_sequence()) return fail(wrong_type("terms", node, "a sequence"));
  terms.reserve(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    // The index counts from 0 and includes entries that get dropped, so it matches the place in
    // the file: terms[3] is the fourth entry. One bad entry rejects the whole list.
    auto term = read_term(fmt::format("terms[{}]", i), node.item(i));
    if (!term) return fail(term.error());
    if (!term->ja.empty() && !term->vi.empty()) terms.push_back(std::move(*term));
  }
  return terms;
}

Result<ParsedFile> read_file(const Node& root) {
  ParsedFile file;
  // A null document is an empty glossary without an error.
  if (root.is_null()) return file;
  if (!root.is_mapping()) return fail(wrong_type("", root, "struct File"));
  auto read = each_field("", root, {"project", "terms"},
                         [&](const std::string& key, const std::string& where, const Node& value) -> Result<void> {
                           if (key == "project") {
                             auto project = read_text(where, value);
                             if (!project) return fail(project.error());
                             file.project = unicode::trim(*project);
                             return {};
                           }
                           // each_field passes on known keys only, so this one is `terms`.
                           auto terms = read_terms(value);
                           if (!terms) return fail(terms.error());
                           file.terms = std::move(*terms);
                           return {};
                         });
  if (!read) return fail(read.error());
  return file;
}

// ---- the file --------------------------------------------------------------------------------

enum class ReadFailure { not_found, unreadable };

// Keeps a missing file apart from other failures, because read_glossary reports it under its own
// kind and without a detail.
struct FileProblem {
  ReadFailure failure;
  std::string text;
};

FileProblem too_big() {
  // The limit is divided back into whole MiB, so 16 * 1024 * 1024 bytes reads as "16 MiB".
  return FileProblem{ReadFailure::unreadable, fmt::format("file is larger than {} MiB", kMaxFileBytes / (1024 * 1024))};
}

FileProblem unreadable(int error) { return FileProblem{ReadFailure::unreadable, os_error_text(error)}; }

// Opens without waiting (a FIFO or a device would block the open or the read) and takes only a
// regular file; a folder keeps the system's own text.
Result<UniqueFd, FileProblem> open_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // errno is copied at once, since later calls may overwrite it.
    int error = errno;
    if (error == ENOENT) return tl::unexpected(FileProblem{ReadFailure::not_found, os_error_text(error)});
    return tl::unexpected(unreadable(error));
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(unreadable(errno));
  // Opening a folder for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return tl::unexpected(unreadable(EISDIR));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(FileProblem{ReadFailure::unreadable, "not a regular file"});
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) return tl::unexpected(too_big());
  return fd;
}

Result<std::string, FileProblem> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return tl::unexpected(fd.error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected(unreadable(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after each piece, so the buffer passes the limit by at most one 64 KiB read before
    // the file is refused; exactly 16 MiB is still accepted.
    if (bytes.size() > kMaxFileBytes) return tl::unexpected(too_big());  // grew while being read
  }
  // Tested on the whole text, because a character of several bytes may be split between two reads.
  if (!unicode::is_valid_utf8(bytes)) {
    return tl::unexpected(FileProblem{ReadFailure::unreadable, "stream did not contain valid UTF-8"});
  }
  return bytes;
}

TeamGlossary read_glossary(const std::filesystem::path& path, std::string display_path) {
  TeamGlossary glossary;
  // Set before anything can fail, so a glossary with an error still names its file.
  glossary.path = std::move(display_path);
  auto text = read_whole_file(path);
  if (!text) {
    bool missing = text.error().failure == ReadFailure::not_found;
    glossary.error = TeamGlossaryError{missing ? "not_found" : "unreadable", missing ? "" : text.error().text};
    return glossary;
  }
  auto parsed = parse_glossary_file(*text);
  if (!parsed) {
    glossary.error = TeamGlossaryError{"bad_format", parsed.error()};
    return glossary;
  }
  // Reached only after a full parse; with an error, project and terms stay empty and no partial
  // list is returned.
  glossary.project = std::move(parsed->project);
  glossary.terms = std::move(parsed->terms);
  return glossary;
}

std::optional<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path) {
  // The error_code form does not throw; a file whose time cannot be had gives nullopt, which load
  // never treats as a cache hit.
  std::error_code error;
  auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace

Result<ParsedFile> parse_glossary_file(std::string_view text) {
  auto documents = yaml::read_documents(text);
  if (!documents) return tl::unexpected(documents.error());
  // Having no document at all is an error, unlike one null document, which read_file accepts.
  if (documents->empty()) return fail("EOF while parsing a value");
  if (documents->size() > 1) return fail("deserializing from YAML containing more than one document is not supported");
  return read_file(documents->front());
}

nlohmann::ordered_json TeamGlossary::to_json() const {
  auto list = nlohmann::ordered_json::array();
  for (const auto& term : terms) {
    list.push_back({{"ja", term.ja},
                    {"vi", term.vi},
                    {"note", term.note},
                    {"kind", records::word(term.kind)}});
  }
  nlohmann::ordered_json reply;
  reply["path"] = path;
  reply["project"] = project;
  reply["terms"] = std::move(list);
  // The key is written in every case, so readers find null rather than a missing field when all
  // went well.
  reply["error"] = nullptr;
  if (error) reply["error"] = {{"kind", error->kind}, {"detail", error->detail}};
  return reply;
}

TeamGlossary TeamGlossaryCache::load(std::string_view path_text) {
  std::string trimmed = unicode::trim(path_text);
  // No configured path is a normal state: the result is empty without an error, and the cache and
  // counter stay untouched.
  if (trimmed.empty()) return {};
  std::filesystem::path path(trimmed);
  // Taken before the read on purpose: if the file is changed while being read, the kept time is
  // the older one and the next load sees a difference and reads again.
  auto modified = modified_time(path);
  {
    std::lock_guard lock(mutex_);
    // Both times must be known, so a missing file is tried anew on each load. A glossary with an
    // error such as bad_format is reused like any other until the time or path changes.
    if (path_ && *path_ == path && modified && modified_ && *modified == *modified_) return glossary_;
    ++reads_;
  }
  // Read and parse without the lock: a slow file must not hold up loads that the cache can answer.
  TeamGlossary glossary = read_glossary(path, trimmed);
  // Two loads may have read at the same time; the last to get here is kept. Path, time and
  // glossary are replaced under one lock, so they always belong to the same load.
  std::lock_guard lock(mutex_);
  path_ = path;
  modified_ = modified;
  glossary_ = glossary;
  return glossary;
}

std::size_t TeamGlossaryCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::string glossary_path(const settings::SettingsStore& settings) {
  return settings.get_string("glossaryPath").value_or("");
}

nlohmann::ordered_json glossary_team(const settings::SettingsStore& settings, TeamGlossaryCache& cache) {
  // With no path set, the reply has an empty path and project, an empty terms list and a null
  // error.
  return cache.load(glossary_path(settings)).to_json();
}

}  // namespace tolvenmarch::team_glossary
