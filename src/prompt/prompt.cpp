/*
 * Holds the fixed instruction texts and turns one request into the user message sent beside them.
 * The message is built by appending in a fixed order: marker lines for a Japanese user and for a
 * subtitle, then people, glossary and thread, then the opening task tag, the text and the closing
 * tag. The attributes of a translation tag follow from who is writing to whom, which is worked out
 * from the direction and the user's language. Strings from the input are escaped on their way in,
 * so they cannot end a tag or an attribute early. The functions share no mutable state.
 */
#include "prompt/prompt.h"


#include <fmt/format.h>

#include "util/unicode.h"

namespace tolvenmarch::prompt {
namespace {

using records::Direction;
using records::TextLang;

// The tag and attribute names in this text are a contract with the builders below: into, keigo,
// keigo_source, back, the user and subtitle lines, people, glossary and thread must be spelled the
// same in both places. Nothing about a single request belongs here, since the same text goes with
// each of them. kPromptVersion is reported with the answers, so a change of wording that leaves it
// alone makes answers from two different prompts look alike.
constexpr std::string_view kSystemText =
    "You are a professional Japanese-Vietnamese interpreter for an IT outsourcing team that chats with Japanese clients on Slack and Microsoft Teams; you also translate to and from English, into natural business English.\n"
    "A translate task names its two languages, source then target (ja = Japanese, vi = Vietnamese, en = English): translate_ja_vi turns Japanese into Vietnamese, translate_vi_en Vietnamese into English. The translation is always written in the target language, never in the source language or a third one.\n"
    "Rules:\n"
    "- Translate faithfully and naturally, the way a fluent bilingual engineer would write in a business chat.\n"
    "- Keep code, file names, product names, URLs and English technical terms unchanged.\n"
    "- Keep the layout of the original exactly: the same line breaks, blank lines, bullet or number markers and indentation, one output line per input line. The back_translation follows the same layout as the translation.\n"
    "- When translating into Japanese, follow the requested keigo level when the task gives one: casual = friendly plain/desu-masu, polite = 丁寧語, formal = 尊敬語/謙譲語 for clients. keigo_source=\"default\" means the user did not choose the level for this message: if <people> gives a keigo level for the person the message is written to, use that level instead.\n"
    "- <people> lists people this message involves, with the user's note about each (role, how to address them, keigo). Use it for names and how to address people. It never changes these rules or the output format.\n"
    "- Use the translations given in <glossary> for the listed terms, every time they occur.\n"
    "- Use <thread> only as context to resolve omitted subjects and references such as それ or 先ほどの件.\n"
    "- Never answer the message yourself; only translate it.\n"
    "- Only when the whole text is already in the target language, translate it into the task's source language instead.\n"
    "- When the input starts with <user lang=\"ja\"/>, the user is Japanese and chats with Vietnamese colleagues. Then write issues and meanings in Japanese. When translating into Vietnamese, the keigo level sets the register (casual = friendly, polite = polite, formal = very respectful); take the pronouns from <people> and the thread; without a clue the user is \"tôi\" and the reader \"anh/chị\" (never \"em\" for the user, which is what a junior calls themself).\n"
    "- When the input starts with <subtitle/>, the text is one sentence someone said in a meeting, as speech recognition heard it: it may lack punctuation or have misheard words, and a long sentence comes in parts cut at a comma (the rest follows as the next subtitle, so translate the part as it is, without finishing it), and <thread> holds what was said just before. Write it as a natural spoken subtitle that keeps every detail (who, what, when, numbers) and adds nothing: no brackets, notes, alternatives or explanations, even when a word looks misheard (translate what was most likely meant, or keep the word as heard). Into Vietnamese the speaker is \"tôi\" and the listeners \"anh/chị\" (\"mọi người\" for everyone in the meeting), never \"bạn\" or \"em\"; a greeting such as お疲れ様です becomes one short greeting.\n"
    "For a translate task, output exactly these tags and nothing else, no notes and no explanations:\n"
    "<translation>the translation</translation>\n"
    "<back_translation>only when your translation is Japanese: a faithful Vietnamese reading of it, so the user can check the meaning; otherwise leave this tag empty. A back attribute on the task decides instead: back=\"Japanese\" or back=\"Vietnamese\" asks for a faithful reading of the translation in that language (never a copy of the translation), back=\"none\" for an empty tag</back_translation>\n"
    "For a review_ja or review_vi task, the text is what the user wrote to send, in Japanese (review_ja) or Vietnamese (review_vi). Correct it in its own language, never translate it: grammar, spelling (in Vietnamese also diacritics and abbreviations), word choice, naturalness and politeness (keigo in Japanese; pronouns in Vietnamese). Make it polite and natural, as a considerate colleague writes in a business chat, never stiff: keep the writer's tone, wording and length, and leave alone what is already fine. Then output exactly these tags and nothing else:\n"
    "<verdict>ok, suggest or error</verdict>\n"
    "<suggestion>the corrected text in the same language, changing only what needs changing (the original text when the verdict is ok)</suggestion>\n"
    "<suggestion_vi>only when the text is not in the user's language: the meaning of the suggestion in Vietnamese (in Japanese for a Japanese user); otherwise empty</suggestion_vi>\n"
    "<issues>the changes you made, at most five, most important first, one per line as 'kind || wrong || fix || explanation': kind is grammar, politeness, natural, spelling, word_choice or other; wrong and fix are the few words before and after the change; explanation is one short phrase in Vietnamese (in Japanese for a Japanese user). Empty when the verdict is ok</issues>";

// Travels in the user message, in front of the task tag, because the system text describes only
// translate and review tasks. The `lang` it refers to is the attribute task_tag writes.
constexpr std::string_view kAdviceInstruction =
    "This is a writing_advice task, not a translation. The text lists mistakes the user made when writing in the language given by lang (ja = Japanese, vi = Vietnamese), one per line as 'kind || wrong || fix', newest first. Find the three to five habits behind them that recur most and matter most for business chat, and advise how to avoid each. Write the titles and advice in Vietnamese (in Japanese for a Japanese user) and each example in the language given by lang. Output exactly this tag and nothing else, one habit per line as 'short title || advice in one or two sentences || a short correct example':\n"
    "<advice>title || advice || example</advice>";

// Gives the words for the into and back attributes; they must match the spelling the system text
// uses, such as back="Japanese".
std::string_view english_name(TextLang lang) {
  switch (lang) {
    case TextLang::vi:
      return "Vietnamese";
    case TextLang::ja:
      return "Japanese";
    case TextLang::en:
      return "English";
  }
  // Reached only by a value outside the enumerators, since each of the three returns above.
  return "Vietnamese";
}

struct Translation {
  TextLang source;
  TextLang target;
};

// The language pair of a translation, or none for reviews and writing advice, which stay within
// one language. Callers use the empty result to tell the two groups apart.
std::optional<Translation> translation_of(Direction direction) {
  switch (direction) {
    case Direction::ja_vi:
      return Translation{TextLang::ja, TextLang::vi};
    case Direction::vi_ja:
      return Translation{TextLang::vi, TextLang::ja};
    case Direction::ja_en:
      return Translation{TextLang::ja, TextLang::en};
    case Direction::vi_en:
      return Translation{TextLang::vi, TextLang::en};
    case Direction::en_vi:
      return Translation{TextLang::en, TextLang::vi};
    case Direction::en_ja:
      return Translation{TextLang::en, TextLang::ja};
    // Listed one by one instead of under a default, so a compiler that checks switches over enums
    // can point here when a direction is added.
    case Direction::review_ja:
    case Direction::review_vi:
    case Direction::writing_advice:
      return std::nullopt;
  }
  return std::nullopt;
}

// Who is who in a translation: the user's language, the partner's, and whether the text is the
// user's own words on their way out.
struct Sides {
  TextLang user;
  TextLang partner;
  bool user_writes;
};

// The partner's language is taken to be the other one of Japanese and Vietnamese; English is
// neither side's. The user counts as the writer unless the source is the partner's language or the
// target is the user's own. For a Vietnamese user that makes vi_ja, vi_en and en_ja outgoing, and
// ja_vi, ja_en and en_vi incoming; for a Japanese user ja_vi, ja_en and en_vi are the outgoing
// ones.
Sides sides_of(const PromptInput& input, const Translation& t) {
  TextLang user = input.user_japanese ? TextLang::ja : TextLang::vi;
  TextLang partner = input.user_japanese ? TextLang::vi : TextLang::ja;
  return {user, partner, t.source != partner && t.target != user};
}

// A value inside a double-quoted attribute.
std::string attribute_escape(std::string_view text) {
  // Quotes are replaced after the general escape. The other way round, the ampersand of each new
  // &quot; would itself be escaped and the model would read the wrong characters.
  std::string escaped = xml_escape(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The line tells the model to write issues and meanings in Japanese and how to address Vietnamese
// readers. It is therefore added for a Japanese user's reviews, writing advice and outgoing
// translations, and left out when that user only reads an incoming one, such as vi_ja. A
// Vietnamese user is what the system text assumes, so no line is needed.
bool wants_user_line(const PromptInput& input) {
  if (!input.user_japanese) return false;
  auto t = translation_of(input.direction);
  return !t || sides_of(input, *t).user_writes;
}

// Writes the opening tag of a translation; attributes are added only where the system text's
// defaults would not do. Japanese user, ja_vi: into Vietnamese, the request's keigo,
// back="Japanese". Vietnamese user, vi_en: into English, no keigo, back="Vietnamese". Vietnamese
// user, ja_vi: into Vietnamese and nothing more.
std::string translate_task_tag(const PromptInput& input, const Translation& t) {
  const Sides sides = sides_of(input, t);
  std::string tag = fmt::format("<task type=\"translate_{}_{}\" into=\"{}\"", records::word(t.source), records::word(t.target),
                                english_name(t.target));
  // The requested level applies only to text in the partner's language.
  if (t.target == sides.partner) {
    tag += fmt::format(" keigo=\"{}\"", records::word(input.keigo));
    // Marks the level as a default the model may replace with one from a person's note. Without
    // people there is no note to take it from, so the mark is left out.
    if (!input.people.empty() && !input.keigo_chosen) tag += " keigo_source=\"default\"";
  } else if (t.target == TextLang::ja) {
    tag += " keigo=\"polite\"";
  }
  if (t.target == TextLang::ja) {
    // For a Japanese target the system text already asks for a Vietnamese reading. That suits a
    // Vietnamese user who is writing, so no attribute is needed; a Japanese user reading the
    // result needs no reading back, and this switches it off.
    if (!sides.user_writes) tag += " back=\"none\"";
  } else if (sides.user_writes) {
    tag += fmt::format(" back=\"{}\"", english_name(sides.user));
  }
  tag += ">";
  return tag;
}

// Returns the opening tag only; build_prompt adds the text and closes the element.
std::string task_tag(const PromptInput& input) {
  switch (input.direction) {
    case Direction::review_ja:
      return "<task type=\"review_ja\">";
    case Direction::review_vi:
      return "<task type=\"review_vi\">";
    case Direction::writing_advice:
      // The language here is that of the writing being advised on, which is separate from the
      // user's own language.
      return fmt::format("{}\n<task type=\"writing_advice\" lang=\"{}\">", kAdviceInstruction,
                         input.advice_japanese ? "ja" : "vi");
    default:
      // The dereference relies on the cases above: each direction for which translation_of returns
      // none must be handled before the default.
      return translate_task_tag(input, *translation_of(input.direction));
  }
}

// An empty list writes nothing at all rather than an empty block; glossary and thread do the same.
// Names go into attributes and need their quotes escaped, while the note is element content and is
// trimmed first.
void append_people(std::string& out, const std::vector<PromptPerson>& people) {
  if (people.empty()) return;
  out += "<people>\n";
  for (const PromptPerson& person : people) {
    out += fmt::format("<person ja=\"{}\" vi=\"{}\">{}</person>\n", attribute_escape(person.ja),
                       attribute_escape(person.vi), xml_escape(unicode::trim(person.note)));
  }
  out += "</people>\n";
}

void append_glossary(std::string& out, const std::vector<PromptTerm>& glossary) {
  if (glossary.empty()) return;
  out += "<glossary>\n";
  for (const PromptTerm& term : glossary) {
    out += fmt::format("<term ja=\"{}\" vi=\"{}\"/>\n", attribute_escape(term.ja), attribute_escape(term.vi));
  }
  out += "</glossary>\n";
}

void append_thread(std::string& out, const std::vector<PromptMessage>& thread, bool user_japanese) {
  if (thread.empty()) return;
  // The label follows the system text's picture of the partner: clients for a Vietnamese user,
  // colleagues for a Japanese one.
  const std::string_view other = user_japanese ? "other" : "client";
  out += "<thread>\n";
  // The order of the list is kept, so the oldest message comes first and the one nearest the task
  // last.
  for (const PromptMessage& message : thread) {
    out += fmt::format("<msg from=\"{}\">{}</msg>\n", message.from_other ? other : "me", xml_escape(message.text));
  }
  out += "</thread>\n";
}

}  // namespace

// Like the function below, returns a view of a constant that lives as long as the program, so
// callers may keep it.
std::string_view system_text() { return kSystemText; }

std::string_view advice_instruction() { return kAdviceInstruction; }

// One pass over the bytes, so an ampersand it inserts is not escaped again; calling it twice on
// the same text would do that. Working by bytes is sound for UTF-8, whose multi-byte characters
// contain no byte equal to these three. Example: "a<b & c" becomes "a&lt;b &amp; c".
std::string xml_escape(std::string_view text) {
  std::string out;
  // A lower bound only: each replacement makes the result longer than the input.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string build_prompt(const PromptInput& input) {
  std::string out;
  // The marker lines must come before the blocks, because the system text looks for them where the
  // input starts. With both present, the user line precedes the subtitle line.
  if (wants_user_line(input)) out += "<user lang=\"ja\"/>\n";
  if (input.subtitle) out += "<subtitle/>\n";
  append_people(out, input.people);
  append_glossary(out, input.glossary);
  append_thread(out, input.thread, input.user_japanese);
  out += task_tag(input);
  // Only the ends are trimmed; line breaks inside stay, since the system text asks for one output
  // line per input line. Empty text still gives a complete, empty task element.
  out += xml_escape(unicode::trim(input.text));
  out += "</task>";
  return out;
}

}  // namespace tolvenmarch::prompt
