// The prototype's Japanese readings, standing in for the program's dictionary: the kanji words of the
// personas' chats and the mock translations with their readings, matched longest first. Kanji the table
// does not know stay without a reading; katakana are written in hiragana in the kana line.
import type { Reading, ReadingPart } from "../popup/reading";

const WORDS: Record<string, string> = {
  画面仕様書: "がめんしようしょ",
  検証環境: "けんしょうかんきょう",
  本番環境: "ほんばんかんきょう",
  定例会議: "ていれいかいぎ",
  変更箇所: "へんこうかしょ",
  水曜日: "すいようび",
  大丈夫: "だいじょうぶ",
  不具合: "ふぐあい",
  予定日: "よていび",
  変更点: "へんこうてん",
  修正版: "しゅうせいばん",
  仕様書: "しようしょ",
  日本語: "にほんご",
  後ほど: "のちほど",
  画面: "がめん",
  入力: "にゅうりょく",
  修正: "しゅうせい",
  確認: "かくにん",
  本番: "ほんばん",
  環境: "かんきょう",
  反映: "はんえい",
  来週: "らいしゅう",
  今日: "きょう",
  本日: "ほんじつ",
  明日: "あした",
  会議: "かいぎ",
  更新: "こうしん",
  赤字: "あかじ",
  事前: "じぜん",
  予定: "よてい",
  日程: "にってい",
  了解: "りょうかい",
  承知: "しょうち",
  連絡: "れんらく",
  問題: "もんだい",
  対応: "たいおう",
  内容: "ないよう",
  以下: "いか",
  手数: "てすう",
  再度: "さいど",
  参加: "さんか",
  完了: "かんりょう",
  依頼: "いらい",
  正常: "せいじょう",
  資料: "しりょう",
  翻訳: "ほんやく",
  詳細: "しょうさい",
  皆: "みな",
  詳: "くわ",
  送: "おく",
  正: "ただ",
  出: "で",
  見: "み",
  目: "め",
  通: "とお",
  願: "ねが",
  誠: "まこと",
  頃: "ごろ",
  月: "がつ",
  時: "じ",
  行: "おこな",
  後: "あと",
};

const LONGEST = Math.max(...Object.keys(WORDS).map((word) => word.length));
const KANJI = /[\u4e00-\u9fff々]/;

function hiragana(text: string): string {
  return text.replace(/[\u30a1-\u30f6]/g, (letter) => String.fromCharCode(letter.charCodeAt(0) - 0x60));
}

/** The reading of a text as the program's `japanese_reading` answers it. */
export function mockReading(text: string): Reading {
  const parts: ReadingPart[] = [];
  let plain = "";
  for (let at = 0; at < text.length; ) {
    let word = "";
    if (KANJI.test(text[at])) {
      for (let length = Math.min(LONGEST, text.length - at); length > 0 && !word; length--) {
        const candidate = text.slice(at, at + length);
        if (WORDS[candidate]) word = candidate;
      }
    }
    if (word) {
      if (plain) parts.push({ text: plain, ruby: null });
      plain = "";
      parts.push({ text: word, ruby: WORDS[word] });
      at += word.length;
    } else {
      plain += text[at];
      at += 1;
    }
  }
  if (plain) parts.push({ text: plain, ruby: null });
  return { parts, kana: parts.map((part) => part.ruby ?? hiragana(part.text)).join("") };
}
