// The popup's Japanese readings: ruby over the kanji, the whole text in kana, the reading menu of the
// language bar and the reading-only bar. Readings are drawn as text, never as markup.
import { useCallback, useRef, useState } from "react";
import { Check } from "lucide-react";
import { useMenuFocus } from "../shell/menu";
import { useStore, useT } from "../shell/store";
import { languageName } from "../shell/text";
import { READING_CYCLE, type ReadingMode } from "./keys";
import { readingButtonTexts, readingModeDescription, readingModeName, type Reading, type ReadingOnlyDisplay } from "./reading";

export function RubyView({ reading }: { reading: Reading }) {
  return (
    <p lang="ja" className="whitespace-pre-wrap leading-[2.1]" data-ruby="">
      {reading.parts.map((part, index) =>
        part.ruby === null ? (
          <span key={index}>{part.text}</span>
        ) : (
          <ruby key={index}>
            {part.text}
            <rt className="text-[10px] text-ink-2">{part.ruby}</rt>
          </ruby>
        ),
      )}
    </p>
  );
}

export function KanaBlock({ kana }: { kana: string }) {
  const t = useT();
  return (
    <div className="rounded-[6px] bg-subtle px-2 py-1.5 text-[12.5px] text-ink-2" data-kana="">
      <div className="text-ink-3">{t("Cách đọc", "読み方")}</div>
      <p lang="ja" className="whitespace-pre-wrap text-ink">
        {kana}
      </p>
    </div>
  );
}

/** The language bar's reading menu: off, furigana or kana for a Japanese answer. */
export function ReadingMenu({ mode, onChange }: { mode: ReadingMode; onChange: (mode: ReadingMode) => void }) {
  const { settings } = useStore();
  const t = useT();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const button = readingButtonTexts(mode, settings.language);

  const close = useCallback(() => setOpen(false), []);
  const onKeyDown = useMenuFocus(open, box, menu, close);

  return (
    <div ref={box} className="relative ml-auto">
      <button
        type="button"
        aria-label={button.label}
        aria-haspopup="menu"
        aria-expanded={open}
        title={t("Cách đọc tiếng Nhật (Ctrl+H)", "日本語の読み方 (Ctrl+H)")}
        onClick={() => setOpen(!open)}
        className="flex h-7 items-center gap-1 rounded-[6px] px-1.5 text-ink-2 hover:bg-subtle"
      >
        <span lang="ja" aria-hidden="true" className="font-semibold text-ink">
          あ
        </span>
        {button.text}
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label={t("Cách đọc tiếng Nhật", "日本語の読み方")}
          onKeyDown={onKeyDown}
          className="absolute right-0 top-8 z-20 flex w-56 flex-col rounded-[8px] border border-line bg-surface p-1 shadow-lg"
        >
          <div className="px-2 py-1 text-[11.5px] text-ink-3">{t("Cách đọc tiếng Nhật", "日本語の読み方")}</div>
          {READING_CYCLE.map((choice) => (
            <button
              key={choice}
              type="button"
              role="menuitemradio"
              aria-checked={choice === mode}
              onClick={() => {
                setOpen(false);
                onChange(choice);
              }}
              className="flex items-start gap-2 rounded-[6px] px-2 py-1.5 text-left hover:bg-subtle focus:bg-subtle focus:outline-none"
            >
              <span className="mt-0.5 w-3.5">{choice === mode && <Check size={14} aria-hidden="true" />}</span>
              <span className="flex flex-col">
                <span className="text-ink">{readingModeName(choice, settings.language)}</span>
                <span className="text-[11.5px] text-ink-3">{readingModeDescription(choice, settings.language)}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The bar of a popup that only shows a reading. */
export function ReadingBar({ display, onChange }: { display: ReadingOnlyDisplay; onChange: (display: ReadingOnlyDisplay) => void }) {
  const { settings } = useStore();
  const t = useT();
  return (
    <div className="flex h-9 items-center gap-2 border-b border-line px-3 text-[12.5px] text-ink-2" data-reading-bar="">
      <span>
        {t("Cách đọc", "読み方")}
        {" · "}
        {languageName(settings.language, "ja")}
      </span>
      <select
        aria-label={t("Cách đọc", "読み方")}
        title={t("Đổi cách đọc (Ctrl+H)", "読み方を切り替え (Ctrl+H)")}
        value={display}
        onChange={(event) => onChange(event.target.value as ReadingOnlyDisplay)}
        className="ml-auto bg-transparent text-ink"
      >
        <option value="furigana">{readingModeName("furigana", settings.language)}</option>
        <option value="kana">{readingModeName("kana", settings.language)}</option>
      </select>
    </div>
  );
}
