// The prototype's two users: a Vietnamese developer who writes to Japanese client staff, and a Japanese
// client who writes to Vietnamese developers. Each has its chats, and the mock translator's tables for them:
// readings of the partners' messages, and writing rules that answer what the user types.
import { byPlatform } from "../shell/desktop";
import type { Keigo, Lang } from "../shell/wire";
import { mockGlossary } from "./mockGlossary";
import type { GlossaryEntry } from "../shell/glossary";

export interface ChatMessage {
  id: string;
  author: string;
  me: boolean;
  /** Two-digit hours and minutes joined by a colon. */
  time: string;
  text: string;
}

export interface ChatChannel {
  id: string;
  label: string;
  kind: "channel" | "dm";
  messages: ChatMessage[];
}

export interface ChatChannels {
  slack: ChatChannel[];
  teams: ChatChannel[];
}

export interface MockNote {
  kind: "context" | "glossary" | "keigo";
  text: string;
}

export interface Reading {
  translation: string;
  notes: MockNote[];
}

/** One answer of a writing rule at one politeness level: the translation and what it says read back. */
export interface WrittenReply {
  translation: string;
  backTranslation: string;
  notes?: MockNote[];
}

export interface WritingRule {
  /** Matched case-insensitively anywhere in the trimmed text. */
  pattern: RegExp;
  levels: Record<Keigo, WrittenReply>;
}

export interface Persona {
  me: string;
  directMessages: [string, string];
  chatChannels: () => ChatChannels;
  glossary: () => GlossaryEntry[];
  readings: Record<string, Reading>;
  writingRules: WritingRule[];
  defaultReply: Record<Keigo, WrittenReply>;
}

function message(id: string, author: string, me: boolean, time: string, text: string): ChatMessage {
  return { id, author, me, time, text };
}

const VI_ME = "Minh";
const TANAKA = "田中 健一";
const SATO = "佐藤 美咲";

const VI_BUG = "ログイン画面で不具合が出ています。正しいパスワードを入力してもエラーになります。";
const VI_FIXED = "修正して、検証環境にデプロイしました。ご確認をお願いします。";
const VI_CONFIRMED = "検証環境で確認しました。問題なくログインできます。ありがとうございます。";
const VI_RELEASE = "11月のリリース日はいつ頃になりそうですか？";
const VI_MORNING = "おはようございます。今日もよろしくお願いします。";
const VI_MEETING = "本日15時から定例会議を行います。画面仕様書を更新したので、事前に目を通しておいてください。";
const VI_SPEC = "画面仕様書を更新しました。変更点は赤字にしてあります。";

function viChannels(): ChatChannels {
  return {
    slack: [
      {
        id: "devqa",
        label: "dev-qa",
        kind: "channel",
        messages: [
          message("d1", TANAKA, false, "09:12", VI_BUG),
          message("d2", VI_ME, true, "09:40", VI_FIXED),
          message("d3", SATO, false, "10:05", VI_CONFIRMED),
          message("d4", TANAKA, false, "10:21", VI_RELEASE),
        ],
      },
      {
        id: "general",
        label: "general",
        kind: "channel",
        messages: [message("g1", TANAKA, false, "08:55", VI_MORNING), message("g2", SATO, false, "11:30", VI_MEETING)],
      },
    ],
    teams: [{ id: "tanaka", label: TANAKA, kind: "dm", messages: [message("t1", TANAKA, false, "13:02", VI_SPEC)] }],
  };
}

const JA_ME = "田中 健一";
const MINH = "Nguyễn Văn Minh";
const LAN = "Trần Thị Lan";

const JA_BUG = "Màn hình đăng nhập đang bị lỗi, nhập đúng mật khẩu vẫn báo lỗi.";
const JA_FIXED = "Em đã sửa lỗi màn hình đăng nhập và deploy lên staging rồi ạ. Anh kiểm tra giúp em nhé.";
const JA_CONFIRMED = "Em đã kiểm tra trên staging, đăng nhập bình thường rồi ạ.";
const JA_RELEASE = "Anh cho em hỏi ngày release tháng 11 dự kiến là ngày nào ạ?";
const JA_MORNING = "Chào buổi sáng mọi người! 3 giờ chiều nay mình họp định kỳ nhé.";
const JA_SPEC = "Em đã cập nhật tài liệu đặc tả màn hình, phần thay đổi em tô đỏ ạ.";

function jaChannels(): ChatChannels {
  return {
    slack: [
      {
        id: "devqa",
        label: "dev-qa",
        kind: "channel",
        messages: [
          message("d1", JA_ME, true, "09:12", JA_BUG),
          message("d2", MINH, false, "09:40", JA_FIXED),
          message("d3", LAN, false, "10:05", JA_CONFIRMED),
          message("d4", MINH, false, "10:21", JA_RELEASE),
        ],
      },
      { id: "general", label: "general", kind: "channel", messages: [message("g1", LAN, false, "08:55", JA_MORNING)] },
    ],
    teams: [{ id: "minh", label: MINH, kind: "dm", messages: [message("t1", MINH, false, "13:02", JA_SPEC)] }],
  };
}

const VI_READINGS: Record<string, Reading> = {
  [VI_BUG]: {
    translation: "Màn hình đăng nhập đang bị lỗi. Nhập đúng mật khẩu vẫn báo lỗi.",
    notes: [{ kind: "glossary", text: "不具合 = lỗi (theo glossary của bạn)." }],
  },
  [VI_FIXED]: {
    translation: "Tôi đã sửa và deploy lên môi trường staging. Nhờ anh/chị kiểm tra giúp.",
    notes: [{ kind: "glossary", text: "検証環境 = môi trường staging." }],
  },
  [VI_CONFIRMED]: {
    translation: "Tôi đã kiểm tra trên môi trường staging. Đăng nhập được bình thường. Cảm ơn em.",
    notes: [{ kind: "context", text: "Chị Sato xác nhận bản sửa đã ổn." }],
  },
  [VI_RELEASE]: {
    translation: "Ngày release tháng 11 dự kiến là khoảng khi nào?",
    notes: [{ kind: "context", text: "Anh Tanaka hỏi lịch, nên trả lời kèm ngày cụ thể." }],
  },
  [VI_MORNING]: {
    translation: "Chào buổi sáng. Hôm nay cũng nhờ mọi người giúp đỡ nhé.",
    notes: [{ kind: "keigo", text: "よろしくお願いします là câu chào xã giao, không cần dịch sát nghĩa." }],
  },
  [VI_MEETING]: {
    translation: "Hôm nay họp định kỳ từ 15 giờ. Tài liệu đặc tả màn hình đã được cập nhật, mọi người xem trước giúp nhé.",
    notes: [{ kind: "glossary", text: "画面仕様書 = tài liệu đặc tả màn hình." }],
  },
  [VI_SPEC]: {
    translation: "Tôi đã cập nhật tài liệu đặc tả màn hình. Phần thay đổi được tô chữ đỏ.",
    notes: [{ kind: "keigo", text: "Anh Tanaka viết ở thể lịch sự (です・ます); trả lời ở mức lịch sự là hợp." }],
  },
};

const JA_READINGS: Record<string, string> = {
  [JA_BUG]: "ログイン画面に不具合があり、正しいパスワードを入力してもエラーになります。",
  [JA_FIXED]: "ログイン画面の不具合を修正し、検証環境にデプロイしました。ご確認をお願いします。",
  [JA_CONFIRMED]: "検証環境で確認しました。正常にログインできます。",
  [JA_RELEASE]: "11月のリリース予定日はいつでしょうか？",
  [JA_MORNING]: "皆さん、おはようございます。本日15時から定例会議です。",
  [JA_SPEC]: "画面仕様書を更新しました。変更箇所は赤字にしています。",
};

/** Three of the Japanese messages in English. */
export const ENGLISH_TABLE: Record<string, string> = {
  [VI_BUG]: "There is a bug on the login screen. Entering the correct password still gives an error.",
  [VI_RELEASE]: "Around when will the November release be?",
  [VI_MORNING]: "Good morning. Thank you for your help again today.",
};

function levels(casual: WrittenReply, polite: WrittenReply, formal: WrittenReply): Record<Keigo, WrittenReply> {
  return { casual, polite, formal };
}

const VI_RULES: WritingRule[] = [
  {
    pattern: /\n/iu,
    levels: levels(
      {
        translation: "対応内容は以下の通り：\n・ログイン画面の修正\n・検証環境へのデプロイ",
        backTranslation: "Nội dung đã làm:\n- Sửa màn hình đăng nhập\n- Deploy lên staging",
      },
      {
        translation: "対応内容は以下の通りです。\n・ログイン画面の修正\n・検証環境へのデプロイ",
        backTranslation: "Nội dung đã xử lý như sau:\n- Sửa màn hình đăng nhập\n- Deploy lên staging",
      },
      {
        translation: "対応内容は以下の通りでございます。\n・ログイン画面の修正\n・検証環境へのデプロイ",
        backTranslation: "Xin báo cáo nội dung đã xử lý như sau:\n- Sửa màn hình đăng nhập\n- Deploy lên staging",
        notes: [{ kind: "keigo", text: "Danh sách gạch đầu dòng được giữ nguyên, dùng 「・」 cho từng ý." }],
      },
    ),
  },
  {
    pattern: /deploy|triển khai/iu,
    levels: levels(
      {
        translation: "修正版をデプロイしたよ。もう一回確認してもらえる？",
        backTranslation: "Mình deploy bản sửa rồi. Kiểm tra lại giúp mình được không?",
      },
      {
        translation: "修正版をデプロイしました。再度ご確認いただけますか。",
        backTranslation: "Tôi đã deploy bản sửa. Anh có thể kiểm tra lại giúp không?",
      },
      {
        translation: "修正版をデプロイいたしました。お手数ですが、再度ご確認いただけますでしょうか。",
        backTranslation: "Em đã deploy bản sửa. Xin lỗi đã làm phiền, anh có thể kiểm tra lại giúp em được không ạ?",
        notes: [{ kind: "keigo", text: "お手数ですが làm lời nhờ vả nhẹ nhàng hơn khi viết cho khách." }],
      },
    ),
  },
  {
    pattern: /release|thứ tư|lịch/iu,
    levels: levels(
      {
        translation: "来週の水曜日で大丈夫だよ。詳しいスケジュールは後で送るね。",
        backTranslation: "Thứ Tư tuần sau được nhé. Lịch chi tiết mình gửi sau.",
      },
      {
        translation: "来週の水曜日で大丈夫です。詳しいスケジュールは後ほどお送りします。",
        backTranslation: "Thứ Tư tuần sau được ạ. Lịch chi tiết tôi sẽ gửi sau.",
      },
      {
        translation: "来週の水曜日で問題ございません。詳細なスケジュールは後ほどお送りいたします。",
        backTranslation: "Thứ Tư tuần sau không có vấn đề gì ạ. Lịch chi tiết em sẽ gửi sau ạ.",
        notes: [{ kind: "context", text: "Anh Tanaka hỏi ngày release tháng 11; nêu rõ ngày giúp tránh hiểu nhầm." }],
      },
    ),
  },
  {
    pattern: /cảm ơn/iu,
    levels: levels(
      { translation: "ありがとう！", backTranslation: "Cảm ơn nhé!" },
      { translation: "ありがとうございます。", backTranslation: "Cảm ơn anh." },
      { translation: "誠にありがとうございます。", backTranslation: "Em xin chân thành cảm ơn ạ." },
    ),
  },
];

const VI_DEFAULT = levels(
  { translation: "了解、確認してみるね。", backTranslation: "Ok, để mình kiểm tra thử nhé." },
  { translation: "承知しました。確認してみます。", backTranslation: "Tôi đã hiểu. Tôi sẽ kiểm tra thử." },
  { translation: "承知いたしました。確認いたします。", backTranslation: "Tôi xin phép đã hiểu. Tôi sẽ kiểm tra ạ." },
);

const JA_RULES: WritingRule[] = [
  {
    pattern: /水曜|リリース|日程/iu,
    levels: levels(
      {
        translation: "Thứ Tư tuần sau được nhé. Gửi mình lịch chi tiết nha.",
        backTranslation: "来週の水曜日でいいよ。詳しいスケジュールを送ってね。",
      },
      {
        translation: "Thứ Tư tuần sau được ạ. Em gửi giúp anh lịch chi tiết nhé.",
        backTranslation: "来週の水曜日で大丈夫です。詳しいスケジュールを送ってください。",
      },
      {
        translation: "Thứ Tư tuần sau hoàn toàn được ạ. Nhờ em gửi giúp lịch trình chi tiết.",
        backTranslation: "来週の水曜日でまったく問題ありません。詳しいスケジュールをお送りください。",
      },
    ),
  },
  {
    pattern: /本番|反映|デプロイ/iu,
    levels: levels(
      {
        translation: "Mình kiểm tra rồi. Đưa lên production giúp mình nhé.",
        backTranslation: "確認したよ。本番に反映してね。",
      },
      {
        translation: "Anh đã kiểm tra rồi. Em đưa lên môi trường production giúp anh nhé.",
        backTranslation: "確認しました。本番環境に反映してください。",
      },
      {
        translation: "Tôi đã kiểm tra xong. Nhờ em triển khai lên môi trường production giúp.",
        backTranslation: "確認が完了しました。本番環境への反映をお願いします。",
      },
    ),
  },
];

const JA_DEFAULT = levels(
  { translation: "Ok, mình xem thử nhé.", backTranslation: "了解、見てみるね。" },
  { translation: "Vâng, tôi sẽ xem thử.", backTranslation: "はい、見てみます。" },
  { translation: "Vâng ạ, em sẽ kiểm tra và báo lại ạ.", backTranslation: "承知しました。確認してご連絡します。" },
);

export const PERSONAS: Record<Lang, Persona> = {
  vi: {
    me: VI_ME,
    directMessages: [TANAKA, SATO],
    chatChannels: viChannels,
    glossary: () => mockGlossary("vi"),
    readings: VI_READINGS,
    writingRules: VI_RULES,
    defaultReply: VI_DEFAULT,
  },
  ja: {
    me: JA_ME,
    directMessages: [MINH, LAN],
    chatChannels: jaChannels,
    glossary: () => mockGlossary("ja"),
    readings: Object.fromEntries(Object.entries(JA_READINGS).map(([text, translation]) => [text, { translation, notes: [] }])),
    writingRules: JA_RULES,
    defaultReply: JA_DEFAULT,
  },
};

export function personaFor(language: Lang | string): Persona {
  return language === "ja" ? PERSONAS.ja : PERSONAS.vi;
}

/** The first writing rule whose pattern the text matches, or the default reply; at the given level. */
export function writtenReply(persona: Persona, text: string, level: Keigo): WrittenReply {
  const rule = persona.writingRules.find((candidate) => candidate.pattern.test(text));
  return (rule?.levels ?? persona.defaultReply)[level];
}

/** The applications the prototype lists where the program would list the running ones (by platform). */
export const KNOWN_APPS: { exe: string; name: string }[] = byPlatform(
  [
    { exe: "ms-teams.exe", name: "Microsoft Teams" },
    { exe: "slack.exe", name: "Slack" },
    { exe: "chrome.exe", name: "Google Chrome" },
    { exe: "msedge.exe", name: "Microsoft Edge" },
    { exe: "olk.exe", name: "Outlook" },
    { exe: "EXCEL.EXE", name: "Microsoft Excel" },
    { exe: "Zalo.exe", name: "Zalo" },
    { exe: "Chatwork.exe", name: "Chatwork" },
    { exe: "Code.exe", name: "Visual Studio Code" },
  ],
  [
    { exe: "teams-for-linux", name: "Teams for Linux" },
    { exe: "slack", name: "Slack" },
    { exe: "chrome", name: "Google Chrome" },
    { exe: "firefox", name: "Firefox" },
    { exe: "thunderbird", name: "Thunderbird" },
    { exe: "soffice.bin", name: "LibreOffice" },
    { exe: "code", name: "Visual Studio Code" },
  ],
);

/** The shared glossary file shown as the default in the prototype. */
export const SAMPLE_GLOSSARY_PATH = byPlatform(
  "D:\\projects\\rororedoz\\docs\\glossary.yaml",
  "/home/minh/projects/rororedoz/docs/glossary.yaml",
);

/** The folder the prototype pretends to save exported meetings in. */
export const SAMPLE_DOCUMENTS_FOLDER = byPlatform("C:\\Users\\minh\\Documents\\", "/home/minh/Documents/");
