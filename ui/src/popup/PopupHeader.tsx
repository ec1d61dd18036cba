// The popup's header (drag grip, application, conversation, AI switcher, reset, pin and close), its
// language bar, and the edges that resize the window.
import type { MouseEvent } from "react";
import { GripVertical, Pin, PinOff, RotateCcw, X } from "lucide-react";
import { AiSwitcher } from "../shell/AiSwitcher";
import { IconButton } from "../shell/components";
import { classNames } from "../shell/desktop";
import { PROVIDERS } from "../generated/providers";
import { useStore, useT } from "../shell/store";
import { languageName, otherTextLanguages } from "../shell/text";
import type { TextLang } from "../shell/wire";
import type { ReadingMode } from "./keys";
import { ReadingMenu } from "./ReadingViews";
import { ReviewBadge } from "./RunViews";
import { appBadge } from "./texts";
import type { PopupHandlers, usePopup } from "./usePopup";

type PopupState = ReturnType<typeof usePopup>;

const RESIZE_EDGES: [string, string][] = [
  ["West", "left-0 top-0 bottom-0 w-1 cursor-ew-resize"],
  ["East", "right-0 top-0 bottom-0 w-1 cursor-ew-resize"],
  ["South", "left-0 right-0 bottom-0 h-1 cursor-ns-resize"],
  ["SouthWest", "left-0 bottom-0 h-2 w-2 cursor-nesw-resize"],
  ["SouthEast", "right-0 bottom-0 h-2 w-2 cursor-nwse-resize"],
];

/** A press on the header that does not start on a control drags the window. */
function startsDrag(event: MouseEvent<HTMLElement>): boolean {
  return event.button === 0 && !(event.target as HTMLElement).closest("button, input, textarea, select, [role=menu]");
}

export function Select<V extends string>({
  label,
  title,
  value,
  options,
  onChange,
  className,
}: {
  label: string;
  title: string;
  value: V;
  options: [V, string][];
  onChange: (value: V) => void;
  className: string;
}) {
  return (
    <select aria-label={label} title={title} value={value} onChange={(event) => onChange(event.target.value as V)} className={className}>
      {options.map(([option, name]) => (
        <option key={option} value={option}>
          {name}
        </option>
      ))}
    </select>
  );
}

export function AppBadge({ app }: { app: string }) {
  const { settings } = useStore();
  const badge = appBadge(app, settings.language);
  return (
    <span
      role="img"
      aria-label={badge.label}
      title={badge.label}
      data-app={app}
      className={classNames(
        "flex h-4 w-4 shrink-0 items-center justify-center rounded-[4px] text-[9.5px] font-bold",
        badge.color ? "text-white" : "bg-subtle text-ink-2",
      )}
      style={badge.color ? { backgroundColor: badge.color } : undefined}
    >
      {badge.letter}
    </span>
  );
}

export function ResizeEdges({ startResize }: { startResize: (direction: string) => void }) {
  return RESIZE_EDGES.map(([direction, place]) => (
    <div
      key={direction}
      aria-hidden="true"
      data-edge={direction}
      className={`absolute z-10 ${place}`}
      onMouseDown={(event) => {
        if (event.button === 0) startResize(direction);
      }}
    />
  ));
}

export function PopupHeader({
  popup,
  app,
  workspace,
  conversation,
  handlers,
  customized,
}: {
  popup: PopupState;
  app: string;
  workspace: string | null;
  conversation: string;
  handlers: PopupHandlers;
  customized: boolean;
}) {
  const t = useT();
  const { run, pinned, setPinned } = popup;
  return (
    <header
      className="flex h-10 shrink-0 items-center gap-2 border-b border-line px-3 text-[12.5px]"
      onMouseDown={(event) => {
        if (handlers.startDrag && startsDrag(event)) handlers.startDrag();
      }}
    >
      <GripVertical size={14} aria-hidden="true" className="shrink-0 text-ink-3" />
      <AppBadge app={app} />
      <span className="min-w-0 flex-1 truncate text-ink-2" title={[workspace, conversation].filter(Boolean).join(" / ")}>
        {conversation || t("Ứng dụng khác", "その他のアプリ")}
      </span>
      {popup.review && <ReviewBadge direction={popup.direction} verdict={popup.result?.verdict ?? null} />}
      <AiSwitcher
        choices={popup.choices}
        current={popup.current}
        answeredBy={run.answeredBy && (PROVIDERS as readonly string[]).includes(run.answeredBy.provider) ? run.answeredBy : null}
        open={popup.menuOpen}
        onOpenChange={popup.setMenuOpen}
        onPick={popup.pick}
        onManage={popup.manage}
      />
      {customized && handlers.reset && (
        <IconButton label={t("Đặt lại vị trí và kích thước", "位置とサイズを元に戻す")} onClick={handlers.reset}>
          <RotateCcw size={13} />
        </IconButton>
      )}
      <IconButton
        label={pinned ? t("Bỏ ghim (Ctrl+P)", "ピン留めを解除 (Ctrl+P)") : t("Ghim popup (Ctrl+P)", "ポップアップをピン留め (Ctrl+P)")}
        active={pinned}
        onClick={() => setPinned(!pinned)}
      >
        {pinned ? <PinOff size={14} /> : <Pin size={14} />}
      </IconButton>
      <IconButton label={t("Đóng", "閉じる")} onClick={handlers.close}>
        <X size={14} />
      </IconButton>
    </header>
  );
}

/** The source language, the target select (Ctrl+L) and, for Japanese, the reading menu. */
export function LanguageBar({
  user,
  source,
  target,
  readingMode,
  onTarget,
  onReadingMode,
}: {
  user: string;
  source: TextLang;
  target: TextLang;
  readingMode: ReadingMode;
  onTarget: (target: TextLang) => void;
  onReadingMode: (mode: ReadingMode) => void;
}) {
  const t = useT();
  return (
    <div className="flex h-9 items-center gap-2 border-b border-line px-3 text-[12.5px] text-ink-2">
      <span>{languageName(user, source)}</span>
      <span aria-hidden="true">→</span>
      <Select
        label={t("Dịch sang", "翻訳先の言語")}
        title={t("Dịch sang (Ctrl+L)", "翻訳先の言語 (Ctrl+L)")}
        value={target}
        options={otherTextLanguages(source).map((language) => [language, languageName(user, language)])}
        onChange={onTarget}
        className="bg-transparent text-ink"
      />
      {target === "ja" && <ReadingMenu mode={readingMode} onChange={onReadingMode} />}
    </div>
  );
}
