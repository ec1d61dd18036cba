// The texts of the playground's guide panel: five steps, the sample texts for the message box, the footer.
// {auto}, {review}, {reading} and {main} stand for those hotkeys' key caps; {Enter}, {Ctrl+Enter} and {Tab}
// for fixed key caps.
import { trayName } from "../shell/desktop";
import type { Lang } from "../shell/wire";

export interface GuideStep {
  title: string;
  body: string;
}

export function guideSteps(language: Lang | string, quickBar: boolean): GuideStep[] {
  if (language === "ja") {
    return [
      {
        title: "ベトナム側のメッセージを読む",
        body:
          "ベトナム語のメッセージを選択して {auto}" +
          (quickBar ? "、または表示されたツールバーの「日本語に翻訳」をクリック。" : "。") +
          "{Enter} で翻訳をコピー、{Ctrl+Enter} でそのまま返信を書けます。",
      },
      {
        title: "日本語で返信する",
        body: "入力欄に日本語を書いて {auto}。{Tab} で丁寧さを切り替え、{Enter} でベトナム語訳を入力欄に貼り付けます。",
      },
      {
        title: "書いた文をチェックする",
        body: "入力欄に日本語またはベトナム語を書いて {review}。その言語のまま誤りを指摘し、修正案を出します。",
      },
      {
        title: "相手のことを AI に伝える",
        body: "用語集に種類「人物」で相手を追加し、役割や呼び方を書きます。名前が会話に出ると、AI に一緒に送られます。",
      },
      {
        title: "ポップアップの移動とサイズ変更",
        body: "タイトルバーをドラッグして移動、左右・下の端や下の角をドラッグしてサイズを変更できます。次のポップアップもアプリを終了するまで同じ位置とサイズで開きます。",
      },
    ];
  }
  return [
    {
      title: "Đọc tin của khách",
      body:
        "Bôi đen một tin tiếng Nhật rồi nhấn {auto}" +
        (quickBar ? ', hoặc bấm "Dịch" trên thanh thao tác hiện ra.' : ".") +
        " {Enter} sao chép bản dịch, {Ctrl+Enter} để trả lời ngay trong popup. Chỉ muốn biết cách đọc thì nhấn {reading}: furigana hoặc hiragana, không cần dịch.",
    },
    {
      title: "Trả lời bằng tiếng Việt",
      body: "Gõ tiếng Việt vào ô chat rồi nhấn {auto}. Nhấn {Tab} để đổi kính ngữ, {Enter} để thay vào ô chat.",
    },
    {
      title: "Kiểm tra câu bạn viết",
      body: "Viết tiếng Nhật hoặc tiếng Việt vào ô chat rồi nhấn {review}. App chỉ ra lỗi và đề xuất cách sửa bằng chính ngôn ngữ đó.",
    },
    {
      title: "Cho AI biết bạn đang nói với ai",
      body: 'Thêm người vào Glossary với loại "Người", ghi vai trò và cách xưng hô. Khi tên họ có trong cuộc chat, app gửi kèm cho AI.',
    },
    {
      title: "Di chuyển và đổi kích thước popup",
      body: "Kéo thanh tiêu đề để di chuyển; kéo mép trái, phải, dưới hoặc góc dưới để đổi kích thước. Popup sau sẽ mở đúng như vậy cho đến khi tắt app.",
    },
  ];
}

export function guideFooter(language: Lang | string): string {
  return language === "ja"
    ? `翻訳は {auto} ひとつで、文の言語から向きを自動で判断します。{main} または${trayName}のアイコンでメイン画面を開きます。ツールバーの「シミュレーション」でエラー画面を確認できます。`
    : 'Chỉ cần một phím {auto}: app tự nhận ngôn ngữ để chọn hướng dịch. {main} hoặc icon khay hệ thống để mở cửa sổ chính. Đổi "Trạng thái giả lập" trên thanh công cụ để xem các màn hình lỗi.';
}

export function samples(language: Lang | string): [string, string][] {
  return language === "ja"
    ? [
        ["リリース日程への返信", "来週の水曜日で大丈夫です。詳しいスケジュールを送ってください。"],
        ["本番反映の依頼", "確認しました。本番に反映してください。"],
        ["チェックしたい日本語", "明日までに確認してください。"],
        ["チェックしたいベトナム語", "Tôi đã check lại, ko thấy lỗi nữa."],
      ]
    : [
        ["Câu tiếng Việt", "Em đã deploy bản sửa rồi, nhờ anh kiểm tra lại giúp em"],
        ["Trả lời lịch release", "Thứ Tư tuần sau được ạ, em sẽ gửi lịch chi tiết sau"],
        ["Tiếng Nhật cần sửa", "明日までに確認してください。"],
        ["Tiếng Việt cần sửa", "e đã check lại rồi, ko thấy lỗi nữa ạ"],
      ];
}

/** The body split into plain text and the key-cap tokens, in order. */
export function guidePieces(text: string): { text: string; keys: "hotkey" | "fixed" | null }[] {
  return text
    .split(/(\{(?:auto|review|reading|main|Enter|Ctrl\+Enter|Tab)\})/)
    .filter((part) => part !== "")
    .map((part) => {
      if (!part.startsWith("{")) return { text: part, keys: null };
      const name = part.slice(1, -1);
      return { text: name, keys: ["auto", "review", "reading", "main"].includes(name) ? "hotkey" : "fixed" };
    });
}
