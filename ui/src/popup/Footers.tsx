// The popup's footers: the main one with the primary button (and Reply or Keep as written), and the reply
// box with its buttons while the user writes a reply.
import type { ReactNode } from "react";
import { Button, Kbd } from "../shell/components";
import { useT } from "../shell/store";
import type { replyStatus } from "./reply";
import type { T } from "./RunViews";

function primaryLabel(readingOnly: boolean, role: string, origin: string, t: T): string {
  if (readingOnly) return t("Dịch", "翻訳");
  if (role === "read") return t("Sao chép", "コピー");
  if (role === "write") return origin === "composer" ? t("Thay vào chat", "入力欄に貼り付け") : t("Sao chép", "コピー");
  return origin === "composer" ? t("Dùng đề xuất", "修正案を使う") : t("Sao chép đề xuất", "修正案をコピー");
}

export function ReplyFooter({
  text,
  onText,
  keigo,
  status,
  pasteReply,
  translates,
  onEnter,
  onCtrlEnter,
}: {
  text: string;
  onText: (text: string) => void;
  keigo: ReactNode;
  status: ReturnType<typeof replyStatus>;
  pasteReply: boolean;
  translates: boolean;
  onEnter: () => void;
  onCtrlEnter: () => void;
}) {
  const t = useT();
  const disabled = text.trim() === "" || status.busy;
  const main = status.checkDone
    ? pasteReply
      ? status.useSuggestion
        ? t("Thay bằng câu đã sửa", "修正案で置き換え")
        : t("Thay vào ô chat", "入力欄に貼り付け")
      : status.useSuggestion
        ? t("Sao chép câu đã sửa", "修正案をコピー")
        : t("Sao chép", "コピー")
    : translates
      ? t("Dịch", "翻訳")
      : t("Kiểm tra", "チェック");
  return (
    <footer className="flex flex-col gap-2 border-t border-line px-3 py-2">
      <textarea
        data-reply-box=""
        autoFocus
        rows={2}
        value={text}
        onChange={(event) => onText(event.target.value)}
        placeholder={t(
          "Gõ câu trả lời bằng tiếng Việt hoặc tiếng Nhật (Shift+Enter xuống dòng)",
          "日本語またはベトナム語で返信を入力（Shift+Enter で改行）",
        )}
        className="w-full resize-none rounded-[6px] border border-line bg-surface px-2.5 py-1.5 text-[13px] outline-none focus:border-accent"
      />
      <div className="flex items-center justify-end gap-2">
        <span className="mr-auto">{keigo}</span>
        {!status.checkDone && (
          <Button size="sm" disabled={disabled} onClick={onCtrlEnter}>
            {pasteReply ? t("Thay ngay", "すぐ貼り付け") : t("Sao chép", "コピー")}
            <Kbd>Ctrl+↵</Kbd>
          </Button>
        )}
        <Button size="sm" variant="accent" disabled={disabled} onClick={onEnter}>
          {main}
          <Kbd>↵</Kbd>
        </Button>
      </div>
    </footer>
  );
}

export function MainFooter({
  keigo,
  keigoShown,
  readingOnly,
  role,
  origin,
  done,
  onReply,
  onKeep,
  onPrimary,
}: {
  keigo: ReactNode;
  keigoShown: boolean;
  readingOnly: boolean;
  role: string;
  origin: string;
  done: boolean;
  onReply: () => void;
  onKeep: () => void;
  onPrimary: () => void;
}) {
  const t = useT();
  return (
    <footer className="flex items-center justify-end gap-2 border-t border-line px-3 py-2">
      {keigoShown && !readingOnly && (
        <span className="mr-auto">{keigo}</span>
      )}
      {role === "read" && !readingOnly && (
        <Button size="sm" onClick={onReply}>
          {t("Trả lời", "返信")}
          <Kbd>Ctrl+↵</Kbd>
        </Button>
      )}
      {role === "review" && !readingOnly && (
        <Button size="sm" onClick={onKeep}>
          {t("Giữ nguyên", "そのまま")}
        </Button>
      )}
      <Button size="sm" variant="accent" disabled={!readingOnly && !done} onClick={onPrimary}>
        {primaryLabel(readingOnly, role, origin, t)}
        <Kbd>↵</Kbd>
      </Button>
    </footer>
  );
}
