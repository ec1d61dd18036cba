// Removing private data from texts before they leave the machine (error events, problem reports,
// the last line of a tool's output that the pages show): user names in home-folder paths become
// "<user>" up to the next "/" whatever marks they hold ("/home/o'brien.k/"), e-mail addresses
// "<email>", key-like tokens, the word after "Bearer" or "Basic", the values of secrets' names and
// an address's password "<secret>", and an address's query is cut to "?…" (also where the address
// stands inside a token, as in "http_proxy=http://…"). A secret's name ends in "key", "token",
// "password" or "secret" however its words are written ("api_key", "apiKey", "APIkey",
// "githubtoken", "DB_PASSWORD", "client_secret"), or is the Japanese or Vietnamese word for a
// password, but is none of a few plain words ("hotkey", "monkey"), a listing's page marks
// ("nextPageToken") and the program's own failure kinds ("MissingKey: No API key saved"). Its value
// counts after "=" or ":" in the same token (api_key=…, api_key:…), up to the token's end whatever
// it holds ("password:Tr0ub&dor@x") unless an "&" or ";" and the next "name=" follow with no "@" or
// ":" after them ("key=…&alt=sse"), after ":" or "=" and white space or quotes (password: …,
// api_key = "…", DB_PASSWORD="…", {"api_key":"…"}, escaped JSON inside a string too), after a
// command line's flag (--api-key …) and as an element's text (<api_key>…</api_key>); a word of
// prose after the program's own warnings about the listener's key ("its key:", "no key:") is an
// error text and stays. A user and password before an "@" also without a scheme
// ("alice:pw@localhost:8080"), an address's password up to its last "@" before the host
// ("https://ann:p@s/s#1@db:5432"; where a query or fragment may hold that "@" instead, the front up
// to it goes and the rest is cut, a port's digits too), and a key standing as an address's user
// ("https://ghp_…@github.com") or as a part of a path ("/v1/keys/sk-ant-…/usage") go too. Scrubbing
// a scrubbed text changes nothing, and scrubbing takes time linear in the text's length. `clip`
// bounds a text's length in characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvenmarch::scrub {

// The text with every line's user folders and every token scrubbed; line feeds stay where they were.
std::string scrub(std::string_view text);

// The text scrubbed for a caller that keeps only its first `limit` characters, without scrubbing
// what the caller cuts away: scrub(text) when the text is short (or only white space follows its
// start); else its start, well over `limit` characters up to the last separator before the cut,
// scrubbed, then "…". The token a cut would split is left out whole: a piece of a secret may read as
// no secret at all. A user name the cut falls into is left out from its start, since the whole
// text's scrub replaces it up to its closing separator ("C:\Users\Nguyen Van An\…"). Prose with
// too few separators to keep `limit` characters so (Japanese) is cut after its last character beyond
// ASCII, leaving out only the run of ASCII characters the cut splits.
std::string scrub_start(std::string_view text, std::size_t limit);

// One line with the name after each "\Users\", "/Users/" or "/home/" (any letter case) replaced.
std::string scrub_user_folders(std::string_view line);

// One token (a run between white space, quotes, brackets, commas, "<" and ">").
std::string scrub_token(std::string_view token);

// The trimmed text, or its first `limit` − 1 characters and "…" when it is longer than `limit`
// characters (Unicode scalar values). `limit` is at least 1.
std::string clip(std::string_view text, std::size_t limit);

}  // namespace tolvenmarch::scrub
