// The popup's AI menu: a trigger showing the AI of the next (or the last) answer, and a menu of the
// choices grouped by provider. It keeps no state of its own: the host opens it and decides what a pick does.
import { useCallback, useRef, type CSSProperties } from "react";
import { Check, ChevronDown, Settings } from "lucide-react";
import { PROVIDER_INFO, PROVIDERS, type ProviderName } from "../generated/providers";
import { classNames } from "./desktop";
import { useMenuFocus } from "./menu";
import { modelLabel, providerLabel, sameChoice, type AiChoiceEntry } from "./services/ai";
import { useT } from "./store";
import type { AiChoice } from "./wire";

export function ProviderBadge({ provider, style }: { provider: string; style?: CSSProperties }) {
  const info = PROVIDER_INFO[provider as ProviderName];
  return (
    <span
      aria-hidden="true"
      className="inline-flex h-4 w-4 shrink-0 items-center justify-center rounded-[4px] text-[9.5px] leading-none font-bold text-white"
      style={{ background: info?.badgeColor ?? "var(--accent)", ...style }}
    >
      {info?.badgeLetter ?? "?"}
    </span>
  );
}

/** The choices of one provider, in the fixed provider order; providers without entries are left out. */
export function groupChoices(choices: AiChoiceEntry[]): { provider: string; entries: AiChoiceEntry[] }[] {
  return PROVIDERS.map((provider) => ({ provider, entries: choices.filter((choice) => choice.provider === provider) })).filter(
    (group) => group.entries.length > 0,
  );
}

/** What the trigger shows: the AI that answered when it differs from the current one, else the current one. */
export function shownChoice(current: AiChoice, answeredBy?: AiChoice | null): AiChoice {
  return answeredBy && !sameChoice(answeredBy, current) ? answeredBy : current;
}

export interface AiSwitcherProps {
  choices: AiChoiceEntry[];
  current: AiChoice;
  answeredBy?: AiChoice | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onPick: (choice: { provider: string; model: string }) => void;
  onManage: () => void;
}

export function AiSwitcher({ choices, current, answeredBy, open, onOpenChange, onPick, onManage }: AiSwitcherProps) {
  const t = useT();
  const root = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const shown = shownChoice(current, answeredBy);
  const otherProvider = shown.provider !== current.provider;
  const shownModel = modelLabel(shown.provider, shown.model);

  const close = useCallback(() => onOpenChange(false), [onOpenChange]);
  const moveFocus = useMenuFocus(open, root, menu, close);

  const label = t(
    `AI dịch: ${providerLabel(shown.provider)} ${shownModel}. Đổi AI (Ctrl+M)`,
    `翻訳AI: ${providerLabel(shown.provider)} ${shownModel}。AIを変更 (Ctrl+M)`,
  );
  const tooltip = otherProvider
    ? t(
        `${providerLabel(current.provider)} không dịch được, đã dùng ${providerLabel(shown.provider)}`,
        `${providerLabel(current.provider)} で翻訳できなかったため ${providerLabel(shown.provider)} を使用しました`,
      )
    : t("Đổi AI dịch (Ctrl+M)", "翻訳AIを変更 (Ctrl+M)");

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label={label}
        title={tooltip}
        aria-haspopup="menu"
        aria-expanded={open}
        data-warning={otherProvider || undefined}
        onClick={() => onOpenChange(!open)}
        className={classNames(
          "inline-flex h-7 max-w-[150px] items-center gap-1.5 rounded-[6px] px-2 text-[12px]",
          otherProvider ? "bg-warn-soft text-warn" : "text-ink-2 hover:bg-hover hover:text-ink",
        )}
      >
        <ProviderBadge provider={shown.provider} />
        <span className="truncate">{shownModel}</span>
        <ChevronDown size={12} aria-hidden="true" className="shrink-0" />
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label={t("Chọn AI dịch", "翻訳AIを選択")}
          onKeyDown={moveFocus}
          className="scroll-thin absolute right-0 z-20 mt-1 w-64 overflow-auto rounded-[8px] border border-line bg-surface p-1 shadow-popup"
          style={{ maxHeight: menuHeight(root.current) }}
        >
          {groupChoices(choices).map(({ provider, entries }) => (
            <div key={provider} role="group" aria-label={providerLabel(provider)} className="py-0.5">
              <div className="flex items-center gap-1.5 px-2 py-1 text-[11.5px] text-ink-3">
                <ProviderBadge provider={provider} style={{ transform: "scale(0.85)" }} />
                <span>{providerLabel(provider)}</span>
                {!entries[0].available && (
                  <span>
                    {"· "}
                    {provider === "codex" ? t("chưa thiết lập", "未設定") : t("chưa có API key", "APIキー未設定")}
                  </span>
                )}
              </div>
              {entries.map((entry) => {
                const checked = sameChoice(entry, current);
                return (
                  <button
                    key={`${entry.provider}/${entry.model}`}
                    type="button"
                    role="menuitemradio"
                    aria-checked={checked}
                    disabled={!entry.available}
                    onClick={() => onPick({ provider: entry.provider, model: entry.model })}
                    className="flex h-7 w-full items-center gap-2 rounded-[5px] px-2 text-left text-[12.5px] text-ink hover:bg-hover focus-visible:bg-hover focus-visible:outline-none disabled:text-ink-3 disabled:hover:bg-transparent"
                  >
                    <span className="flex-1 truncate">{modelLabel(entry.provider, entry.model)}</span>
                    {checked && <Check size={13} aria-hidden="true" className="text-accent" />}
                  </button>
                );
              })}
            </div>
          ))}
          <div className="my-1 border-t border-line" />
          <button
            type="button"
            role="menuitem"
            onClick={onManage}
            className="flex h-7 w-full items-center gap-2 rounded-[5px] px-2 text-left text-[12.5px] text-ink hover:bg-hover focus-visible:bg-hover focus-visible:outline-none"
          >
            <Settings size={13} aria-hidden="true" />
            {t("Thêm AI hoặc model…", "AI・モデルを追加…")}
          </button>
        </div>
      )}
    </div>
  );
}

/**
 * The room below the trigger less 8 px, inside the popup that holds the menu (it clips what passes its
 * edge), else inside the page; never below 48 px. The menu scrolls within it.
 */
export function menuHeight(trigger: HTMLElement | null): number {
  if (!trigger || typeof window === "undefined") return 320;
  const top = trigger.getBoundingClientRect().bottom + 4;
  const popup = trigger.closest("[data-popup]");
  const bottom = Math.min(window.innerHeight, popup ? popup.getBoundingClientRect().bottom : Infinity);
  return Math.max(48, bottom - top - 8);
}
