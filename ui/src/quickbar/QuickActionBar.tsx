// The quick-action bar: one button per visible action with its shortcut in a delayed tooltip, and a
// close button that, given an application, opens a menu turning the bar off there. Pressing anywhere
// on the bar never takes the focus or moves the selection of the application below.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { EyeOff, Languages, SpellCheck, X } from "lucide-react";
import { useStore, useT } from "../shell/store";
import { Kbd } from "../shell/components";
import { keyLabel } from "../shell/desktop";
import type { QuickActionItem } from "../shell/quickActions";
import { ariaShortcut, shortcutKeys, TOOLTIP_DELAY_MS, visibleActions, type QuickAction } from "./actions";

export interface QuickActionBarProps {
  items: QuickActionItem[];
  display?: string;
  onAction: (id: string) => void;
  onDismiss?: () => void;
  hideIn?: { name: string; onHide: () => void };
  style?: CSSProperties;
  className?: string;
  bare?: boolean;
  japanese?: boolean | null;
}

function ActionIcon({ action }: { action: QuickAction }) {
  if (action.id === "translate") return <Languages size={11} strokeWidth={2.2} aria-hidden />;
  if (action.id === "review") return <SpellCheck size={11} strokeWidth={2.2} aria-hidden />;
  return (
    <span aria-hidden lang="ja" className="font-semibold leading-none" style={{ fontSize: 11 }}>
      あ
    </span>
  );
}

export function QuickActionBar({
  items,
  display = "iconText",
  onAction,
  onDismiss,
  hideIn,
  style,
  className,
  bare = false,
  japanese = null,
}: QuickActionBarProps) {
  const t = useT();
  const { settings } = useStore();
  const [tooltip, setTooltip] = useState<QuickAction | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const iconOnly = display === "iconOnly";
  const actions = visibleActions(items, japanese);

  const cancelTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const closeTooltip = () => {
    cancelTimer();
    setTooltip(null);
  };
  useEffect(() => cancelTimer, []);

  const enter = (action: QuickAction) => {
    if (menuOpen) return;
    if (tooltip) {
      cancelTimer();
      setTooltip(action);
      return;
    }
    cancelTimer();
    timer.current = setTimeout(() => setTooltip(action), TOOLTIP_DELAY_MS);
  };
  const shortcutOf = (action: QuickAction) => settings.hotkeys[action.hotkey] ?? "";
  const text = (pair: [string, string]) => t(pair[0], pair[1]);

  const outer =
    "flex w-max flex-col bg-window p-1 text-ink " +
    (bare ? "" : "rounded-[8px] border border-line shadow-popup anim-popup ") +
    (className ?? "");

  return (
    <div data-quick-bar="" className={outer} style={style} onMouseDown={(e) => e.preventDefault()} onMouseLeave={closeTooltip}>
      <div role="toolbar" aria-label={t("Thao tác nhanh Tolvenmarch", "Tolvenmarch クイック操作")} className="flex h-6 items-center gap-0.5">
        {actions.map((action) => (
          <button
            key={action.id}
            type="button"
            data-action={action.id}
            aria-label={iconOnly ? text(action.label) : undefined}
            aria-keyshortcuts={shortcutOf(action) ? ariaShortcut(shortcutOf(action)) : undefined}
            className={
              "inline-flex h-6 items-center justify-center gap-1 rounded-[5px] text-[12px] hover:bg-surface " +
              (iconOnly ? "w-6 " : "px-2 ") +
              (action.primary ? "font-semibold" : "font-medium")
            }
            onMouseEnter={() => enter(action)}
            onClick={() => {
              closeTooltip();
              onAction(action.id);
            }}
          >
            <ActionIcon action={action} />
            {!iconOnly && <span>{text(action.label)}</span>}
          </button>
        ))}
        {onDismiss && (
          <>
            <span aria-hidden className="mx-0.5 h-4 w-px bg-line" />
            <button
              type="button"
              data-close=""
              aria-label={t("Ẩn thanh thao tác", "ツールバーを隠す")}
              aria-haspopup={hideIn ? "menu" : undefined}
              aria-expanded={hideIn ? menuOpen : undefined}
              className="inline-flex h-6 w-6 items-center justify-center rounded-[5px] text-ink-2 hover:bg-surface"
              onMouseEnter={closeTooltip}
              onClick={() => (hideIn ? setMenuOpen((open) => !open) : onDismiss())}
            >
              <X size={10} aria-hidden />
            </button>
          </>
        )}
      </div>
      {hideIn && menuOpen && (
        <div className="mt-1 border-t border-line pt-1">
          <div role="menu" className="flex flex-col">
            <button
              type="button"
              role="menuitem"
              className="flex h-6 items-center gap-1.5 rounded-[5px] px-2 text-left text-[12px] hover:bg-surface"
              onClick={hideIn.onHide}
            >
              <EyeOff size={11} aria-hidden />
              {t(`Tắt trong ${hideIn.name}`, `${hideIn.name} では表示しない`)}
            </button>
          </div>
          <p className="px-2 pt-0.5 text-[11px] text-ink-2">
            {t("Bật lại trong Cài đặt > Thao tác nhanh", "「設定 > クイック操作」で元に戻せます")}
          </p>
        </div>
      )}
      {tooltip && !menuOpen && (
        <div role="tooltip" className="mt-1 flex items-center gap-1.5 border-t border-line px-1 pt-1 text-[11px] text-ink-2">
          {iconOnly && <strong className="text-ink">{text(tooltip.label)}</strong>}
          <span>{t("Phím tắt", "ショートカット")}</span>
          <span className="inline-flex items-center gap-0.5">
            {shortcutKeys(shortcutOf(tooltip)).map((key, index) => (
              <Kbd key={index}>{keyLabel(key)}</Kbd>
            ))}
          </span>
        </div>
      )}
    </div>
  );
}
